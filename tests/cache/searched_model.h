#pragma once
// A read model as a load leaves it just before the conversion: the reader's
// model and rig, then the motion search (bake, or bake cache) with the given
// settings. And a comparison of two read models' animation sets, bit for
// bit, that names the first difference.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/key_sets.h"
#include "readmodel/read_model.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_reader.h"
#include "motion/motion_bake.h"
#include "motion/motion_prefetch.h"
#include "platform/file.h"
#include "tools/fixtures/file_image.h"

struct SearchedModel {
  std::unique_ptr<fixtures::FileImage> image;
  std::unique_ptr<PMX_READ_STATE> pmx;
  std::unique_ptr<PMD_READ_STATE> pmd;
  READ_MODEL* model = nullptr;
  int motions = -1;  // what the search returned
};

// Reads the model file's bytes (PMD when the path ends in .pmd) with
// stem as its file name, then runs the motion search with settings. With
// prefetch, the first motion's cache entry is read on a helper thread while
// the model is read, as a load from a file does.
inline std::unique_ptr<SearchedModel> SearchMotions(const std::vector<uint8_t>& bytes,
                                                    const std::string& path,
                                                    const std::string& stem,
                                                    const MODEL_LOAD_SETTINGS& settings,
                                                    bool prefetch = false) {
  auto s = std::make_unique<SearchedModel>();
  s->image = std::make_unique<fixtures::FileImage>(bytes, path);
  s->image->param.settings = settings;
  s->image->param.file_name = stem;
  std::optional<MotionPrefetch> reading;
  if (prefetch) {
    reading.emplace(s->image->param);
    s->image->param.motion_prefetch = &*reading;
  }
  MODEL_RIG* rig = nullptr;
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pmd") == 0) {
    s->pmd = std::make_unique<PMD_READ_STATE>();
    if (ReadPmdModel(s->image->param, *s->pmd) != 0) return nullptr;
    s->model = &s->pmd->model;
    rig = &s->pmd->rig;
  } else {
    s->pmx = std::make_unique<PMX_READ_STATE>();
    if (ReadPmxModel(s->image->param, *s->pmx) != 0) return nullptr;
    s->model = &s->pmx->model;
    rig = &s->pmx->rig;
  }
  s->motions = FindAndBakeMotions(s->image->param, *s->model, *rig);
  s->image->param.motion_prefetch = nullptr;
  return s;
}

// The first difference between the two models' animation sets (and the
// counts the motions raise), or empty when they are equal bit for bit.
// Compared as the conversion gets them: their key sets prepared (a set
// read from the cache is prepared already and left as it is).
inline std::string AnimationDifference(READ_MODEL& a, READ_MODEL& b) {
  PrepareKeySets(a);
  PrepareKeySets(b);
  const auto floats = [](const KeyFloats& x, const KeyFloats& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
  };
  const auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  if (a.key_data_bytes != b.key_data_bytes) return "key_data_bytes";
  if (a.string_bytes != b.string_bytes) return "string_bytes";
  if (a.frames.count != b.frames.count) return "frame count";
  for (const READ_FRAME *fa = a.frames.first, *fb = b.frames.first; fa && fb;
       fa = fa->next, fb = fb->next) {
    if (std::strcmp(fa->name, fb->name) != 0 || fa->index != fb->index) return "frame names";
  }
  if (a.anim_sets.count != b.anim_sets.count || a.anims.count != b.anims.count) return "counts";
  const READ_ANIMSET* sb = b.anim_sets.first;
  for (const READ_ANIMSET* sa = a.anim_sets.first; sa; sa = sa->next, sb = sb->next) {
    const std::string set = std::string("set ") + sa->name + ": ";
    if (std::strcmp(sa->name, sb->name) != 0 || !same(sa->start_time, sb->start_time) ||
        !same(sa->total_time, sb->total_time) || sa->set_values[0] != sb->set_values[0] ||
        sa->set_values[1] != sb->set_values[1] || sa->anim_count != sb->anim_count) {
      return set + "fields";
    }
    const READ_ANIM* ab = sb->first_anim;
    for (const READ_ANIM* aa = sa->first_anim; aa; aa = aa->next_in_set, ab = ab->next_in_set) {
      const std::string anim = set + "anim " + aa->target_name + ": ";
      if (std::strcmp(aa->target_name, ab->target_name) != 0 ||
          aa->target_frame_index != ab->target_frame_index || !same(aa->max_time, ab->max_time) ||
          aa->rotation_order != ab->rotation_order || aa->keyset_count != ab->keyset_count) {
        return anim + "fields";
      }
      const READ_KEYSET* kb = ab->first_keyset;
      for (const READ_KEYSET* ka = aa->first_keyset; ka; ka = ka->next_in_anim) {
        if (ka->key_type != kb->key_type || ka->data_type != kb->data_type ||
            ka->time_type != kb->time_type || ka->target_index != kb->target_index ||
            !same(ka->total_time, kb->total_time) || ka->key_count != kb->key_count ||
            !same(ka->step, kb->step) || !same(ka->start_time, kb->start_time)) {
          return anim + "key set fields";
        }
        if (!floats(ka->times, kb->times)) return anim + "key times";
        if (!floats(ka->values, kb->values)) return anim + "key values";
        kb = kb->next_in_anim;
      }
    }
  }
  return std::string();
}
