#include "convert/convert_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "math/frame_decompose.h"
#include "convert/anim_set_storage.h"
#include "convert/key_sets.h"
#include "convert/model_base.h"
#include "readmodel/load_param.h"
#include "platform/codepage.h"
#include "platform/load_phases.h"
#include "platform/log.h"
#include "platform/texture.h"
#include "platform/thread_pool.h"

namespace convert {

namespace {

int TakeKeySet(READ_KEYSET& src, KEYSET_BASE& dst, std::vector<KeyFloats>& arrays, int32_t& bytes);
READ_ANIM* FirstCopiedAnim(const READ_ANIMSET& set);
int TextureIndex(const READ_TEXTURE* t);
void CopyLayers(const std::vector<READ_TEXTURE*>& src, int32_t& count, MATERIAL_LAYER* dst);

// The key set's record, its times and values moved out of the read model
// into the model base's arrays (they are not copied: a long dance's keys
// fill many megabytes of fresh memory).
int TakeKeySet(READ_KEYSET& src, KEYSET_BASE& dst, std::vector<KeyFloats>& arrays, int32_t& bytes) {
  if (DescribeReadKeySet(src, dst, CONVERT_ERROR) != 0) return -1;
  dst.values = arrays.emplace_back(std::move(src.values)).data();
  dst.times = dst.time_type == kTimeTypeExplicit ? arrays.emplace_back(std::move(src.times)).data()
                                                 : nullptr;
  bytes += KeySetBaseBytes(dst);
  return 0;
}

// The animations of a set that the conversion copies: none of a set whose
// bake is still running (the stream's keys are put in after the conversion).
READ_ANIM* FirstCopiedAnim(const READ_ANIMSET& set) {
  return set.streamed ? nullptr : set.first_anim;
}

int TextureIndex(const READ_TEXTURE* t) { return t ? t->index : -1; }

void CopyLayers(const std::vector<READ_TEXTURE*>& src, int32_t& count, MATERIAL_LAYER* dst) {
  count = 0;
  for (const READ_TEXTURE* t : src) {
    if (count == kMaterialMaxLayers) break;
    MATERIAL_LAYER& layer = dst[count++];
    layer.blend = 0;
    layer.reserved = 0;
    layer.texture = TextureIndex(t);
    layer.texture_blend = t ? t->blend : 0;
  }
}

}  // namespace

void CopyNames(CONVERT_STATE& conv) {
  conv.base->name = conv.rm.file_name;
  conv.base->file_name = conv.rm.file_path;
  conv.base->directory = conv.directory;
  conv.base->pmx_family = conv.rm.pmx_family;
}

int CopyAnimations(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  size_t anims = 0, keysets = 0;
  for (READ_ANIMSET* s = conv.rm.anim_sets.first; s; s = s->next) {
    for (READ_ANIM* a = FirstCopiedAnim(*s); a; a = a->next_in_set) {
      ++anims;
      for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) ++keysets;
    }
  }
  try {
    // Room for dances added to the model on screen later: the sets made
    // here never move.
    b.anim_sets.reserve(static_cast<size_t>(conv.rm.anim_sets.count) + kSpareAnimSets);
    b.anim_sets.resize(static_cast<size_t>(conv.rm.anim_sets.count));
    b.anims.resize(anims);
    b.keysets.resize(keysets);
    b.key_arrays.reserve(2 * keysets);
    b.anim_lookup.assign(b.anim_sets.size() * b.frames.size(), nullptr);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  size_t set_i = 0, anim_i = 0, key_i = 0;
  int64_t key_bytes = 0;
  for (READ_ANIMSET* s = conv.rm.anim_sets.first; s; s = s->next, ++set_i) {
    ANIMSET_BASE& sb = b.anim_sets[set_i];
    sb.name = StoreModelBaseString(b, s->name);
    sb.index = static_cast<int32_t>(set_i);
    sb.max_time = s->total_time;
    sb.set_values[0] = s->set_values[0];
    sb.set_values[1] = s->set_values[1];
    sb.anims = FirstCopiedAnim(*s) ? &b.anims[anim_i] : nullptr;
    for (READ_ANIM* a = FirstCopiedAnim(*s); a; a = a->next_in_set, ++anim_i) {
      ANIM_BASE& ab = b.anims[anim_i];
      ab.anim_set = &sb;
      ab.target_frame_index = a->target_frame_index;
      if (InRange(a->target_frame_index, b.frames.size())) {
        ab.target_frame = &b.frames[static_cast<size_t>(a->target_frame_index)];
        b.anim_lookup[set_i * b.frames.size() + static_cast<size_t>(a->target_frame_index)] = &ab;
      }
      ab.max_time = a->max_time;
      ab.rotation_order = a->rotation_order;
      ab.keysets = a->first_keyset ? &b.keysets[key_i] : nullptr;
      for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim, ++key_i) {
        if (TakeKeySet(*k, b.keysets[key_i], b.key_arrays, sb.key_data_bytes) != 0) return -1;
        ++ab.keyset_count;
      }
      ++sb.anim_count;
    }
    key_bytes += sb.key_data_bytes;
  }
  b.key_data_bytes = static_cast<int32_t>(key_bytes);
  return 0;
}

// The textures are made in read-model order, with the messages in that
// order; only their decoding moves to a helper thread.
int CopyTextures(CONVERT_STATE& conv) {
  struct TextureJob {
    READ_TEXTURE* read = nullptr;
    TEXTURE_READ_REPORT report;
    TEXTURE_IMAGES images;
    size_t ticket = 0;
  };
  std::vector<TextureJob> jobs;
  for (READ_TEXTURE* t = conv.rm.textures.first; t; t = t->next)
    jobs.push_back(TextureJob{t, {}, {}, 0});
  int max_w = 0, max_h = 0;
  plat::GetMaxTextureSize(&max_w, &max_h);
  // Two helpers, two textures ahead: the next two decode while the one
  // before them is uploaded, so that the load waits for the decoding about
  // half as long on two cores. (The uploads keep the textures' order.)
  constexpr size_t kAhead = 2;
  plat::ThreadPool pool(
      static_cast<int>(kAhead));  // after jobs: its end waits for tasks that still use them
  // Reads the files of a texture here and hands its decoding to the pool.
  auto start = [&](size_t i) {
    TEXTURE_BASE& tb = conv.base->textures[i];
    const READ_TEXTURE* t = jobs[i].read;
    tb.name = StoreModelBaseString(*conv.base, t->name);
    tb.address_u = t->address_u;
    tb.address_v = t->address_v;
    tb.filter_mode = t->filter_mode;
    tb.bump = t->bump;
    tb.bump_scale = t->bump_scale;
    tb.turn = t->toon;
    tb.zero_alpha_opaque = t->opaque_if_no_alpha;
    tb.texture = -1;
    std::string color, alpha;
    if (t->color_file) color = JoinTexturePath(conv.directory, t->color_file);
    if (t->alpha_file) alpha = JoinTexturePath(conv.directory, t->alpha_file);
    ReadMaterialTextureFiles(tb, t->color_file ? color.c_str() : nullptr,
                             t->alpha_file ? alpha.c_str() : nullptr, conv.reader, jobs[i].report);
    TextureJob* job = &jobs[i];
    jobs[i].ticket = pool.Submit([job, &tb, max_w, max_h] {
      PrepareTextureImages(tb, tb.bump, tb.bump_scale, tb.turn, tb.zero_alpha_opaque, max_w, max_h,
                           job->images);
    });
  };
  for (size_t i = 0; i < kAhead && i < jobs.size(); ++i) start(i);
  for (size_t i = 0; i < jobs.size(); ++i) {
    {
      plat::LoadPhaseScope phase(plat::kPhaseDecode);
      pool.Wait(jobs[i].ticket);
    }
    if (i + kAhead < jobs.size()) start(i + kAhead);
    TEXTURE_BASE& tb = conv.base->textures[i];
    if (FinishMaterialTexture(tb, jobs[i].report, jobs[i].images) != 0) {
      const READ_TEXTURE* t = jobs[i].read;
      plat::LogAdd(CONVERT_ERROR "テクスチャ %s の読み込みに失敗しました\n",
                   plat::Cp932ToUtf8(t->name ? t->name : "").c_str());
      return -1;
    }
    jobs[i].images = TEXTURE_IMAGES{};
    plat::GetTextureSize(tb.texture, &tb.width, &tb.height);
  }
  return 0;
}

void CopyMaterials(CONVERT_STATE& conv) {
  size_t i = 0;
  for (READ_MATERIAL* m = conv.rm.materials.first; m; m = m->next, ++i) {
    MATERIAL_BASE& mb = conv.base->materials[i];
    mb.name = StoreModelBaseString(*conv.base, m->name);
    mb.material_type = m->material_type;
    mb.diffuse = m->diffuse;
    mb.ambient = m->ambient;
    mb.specular = m->specular;
    mb.emissive = m->emissive;
    mb.power = m->power;
    CopyLayers(m->diffuse_layers, mb.diffuse_layer_count, mb.diffuse_layers);
    CopyLayers(m->specular_layers, mb.specular_layer_count, mb.specular_layers);
    CopyLayers(m->normal_layers, mb.normal_layer_count, mb.normal_layers);
    mb.toon_diffuse_texture = m->toon_texture ? m->toon_texture->index : m->toon_number;
    mb.toon_specular_texture =
        m->second_toon_texture ? m->second_toon_texture->index : m->second_toon_number;
    mb.sphere_texture = TextureIndex(m->sphere_texture);
    mb.toon_diffuse_blend = m->toon_diffuse_blend;
    mb.toon_specular_blend = m->toon_specular_blend;
    mb.sphere_blend = m->sphere_blend;
    // The readers store the pixel width as the read "width" and the model-unit
    // width as the read "dot width" (PMD: 1.1 and 0.01); the model base holds
    // them the other way round, as the drawing reads them.
    mb.outline_width = m->outline_dot_width;
    mb.outline_dot_width = m->outline_width;
    mb.outline_color = m->outline_color;
    mb.blend_mode = m->blend_mode;
    mb.blend_param = m->blend_param;
    mb.shadow_flags = m->shadow_flags;
  }
}

}  // namespace convert
