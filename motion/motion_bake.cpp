#include "motion/motion_bake.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "motion/bake_loop.h"
#include "motion/bake_motion.h"
#include "motion/bake_progress.h"
#include "motion/motion_cache.h"
#include "motion/motion_choice.h"
#include "motion/motion_files.h"
#include "motion/motion_prefetch.h"
#include "motion/physics_bake.h"
#include "platform/file.h"
#include "platform/log.h"

namespace {

class MotionSearch {
 public:
  MotionSearch(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig,
               std::vector<std::unique_ptr<BEGUN_MOTION>>* begun = nullptr, int first_number = 0)
      : param_(param),
        model_(model),
        rig_(rig),
        gravity_(SettingsGravity(param.settings)),
        first_number_(first_number),
        count_(first_number),
        begun_(begun) {}

  int Run() {
    const MODEL_LOAD_SETTINGS& s = param_.settings;
    progress_.hook = s.progress;
    if (!s.motion_files.empty()) {
      progress_.motion_count = static_cast<int>(s.motion_files.size());
      BakeListed();
    } else {
      if (!s.second_motion_stem.empty()) Search(s.second_motion_dir, s.second_motion_stem);
      if (!progress_.stopped) Search(param_.directory, param_.file_name);
    }
    return progress_.stopped ? kLoadCancelled : count_ - first_number_;
  }

 private:
  // One pass of the numbered search: 000, 001, ... until a number is
  // missing or a bake fails.
  void Search(const std::string& folder, const std::string& stem) {
    std::vector<uint8_t> image;
    MOTION_FILE_OPTIONS options;
    for (int number = 0;; ++number) {
      if (!FindMotionFile(folder, stem, number, gravity_, image, options)) return;
      const int result = Bake(image, options);
      image = {};  // the file image is released before the next one is read
      if (result != 0) return;
    }
  }

  // tandoria --motion: the listed files in order; the letters count when a
  // name follows the numbered pattern of the model's stem. A file that
  // cannot be read (one line in the log) or fails to bake ends the list.
  void BakeListed() {
    std::vector<uint8_t> image;
    for (const std::string& path : param_.settings.motion_files) {
      const int read = plat::ReadWholeFile(path, image, plat::kMaxMotionFileBytes);
      if (read != 0) {
        // A file over the limit was named by the read.
        if (read != plat::kFileTooLarge) {
          plat::LogAdd("モーションファイル %s が読み込めませんでした\n",
                       plat::FullPath(path).c_str());
        }
        return;
      }
      const MOTION_FILE_OPTIONS options = ListedMotionOptions(path, param_, gravity_);
      const int result = Bake(image, options);
      image = {};
      if (result != 0) return;
    }
  }

  // One motion. The rest-pose reset of the
  // bones' world matrices is the bake loop's set-up (bake_loop.h).
  int Bake(const std::vector<uint8_t>& image, const MOTION_FILE_OPTIONS& options) {
    PHYSICS_BAKE_INFO physics = MotionPhysics(options, gravity_);
    const bool with_physics = !rig_.bodies.empty() && param_.settings.physics_mode == 0;
    char set_name[32];
    std::snprintf(set_name, sizeof set_name, "Anim%03d", count_);
    progress_.motion_number = count_;
    const PHYSICS_BAKE_INFO* info = with_physics ? &physics : nullptr;
    // A motion the bake cache holds is read instead of baked; one baked
    // completely is stored. The key hashes the model and motion files: made
    // once per motion.
    const BAKE_CACHE_KEY key =
        cache_.Used() ? cache_.Key(image.data(), image.size(), info) : BAKE_CACHE_KEY{};
    const int read = ReadCached(key, set_name);
    if (read == 0 && begun_) {
      const int result = Begin(image, info, key, set_name, options.loop);
      if (result == 0) ++count_;
      return result;
    }
    const int result = read == 0 ? BakeMotion(model_, image.data(), image.size(), count_, set_name,
                                              &rig_, info, &progress_)
                                 : (read > 0 ? 0 : -1);
    if (result == 0 && read == 0) {
      cache_.Store(key, model_, *model_.anim_sets.last);
    }
    if (result == 0) ++count_;
    return result;
  }

  // The motion's keys from the bake cache: what the load's prefetch read
  // for it, else the entry read now. 1 read, 0 not held, -1 failure.
  int ReadCached(const BAKE_CACHE_KEY& key, const char* set_name) {
    if (!cache_.Used()) return 0;
    if (param_.motion_prefetch) {
      BAKED_MOTION motion;
      switch (param_.motion_prefetch->Take(key, motion)) {
        case MotionPrefetch::Found::kTaken:
          return cache_.Attach(key, motion, model_, set_name, count_);
        case MotionPrefetch::Found::kNone: return 0;
        case MotionPrefetch::Found::kNotLooked: break;
      }
    }
    return cache_.Read(key, model_, set_name, count_);
  }

  // A motion the cache does not hold, begun for a later bake with a stream.
  int Begin(const std::vector<uint8_t>& image, const PHYSICS_BAKE_INFO* info,
            const BAKE_CACHE_KEY& key, const char* set_name, int loop) {
    std::unique_ptr<BEGUN_MOTION> motion;
    try {
      motion = std::make_unique<BEGUN_MOTION>();
      begun_->reserve(begun_->size() + 1);
    } catch (const std::exception&) {
      plat::LogAdd("%sアニメーションセットの追加に失敗しました\n", RigMessagePrefix(rig_));
      return -1;
    }
    motion->progress.hook = progress_.hook;
    motion->progress.motion_number = count_;
    motion->progress.motion_count = progress_.motion_count;
    const int result = motion->bake.Begin(model_, image.data(), image.size(), count_, set_name,
                                          &rig_, info, &motion->progress, &motion->stream);
    if (result != 0) {
      if (result == kLoadCancelled) progress_.stopped = 1;
      return result;
    }
    motion->bake.AnimSet()->streamed = 1;
    motion->set_index = count_;
    motion->loop = loop;
    motion->store = param_.settings.bake_cache_dir.empty() ? 0 : 1;
    motion->cache_key = key;
    begun_->push_back(std::move(motion));
    return 0;
  }

  const MODEL_LOAD_PARAM& param_;
  READ_MODEL& model_;
  MODEL_RIG& rig_;
  const float gravity_;
  const int first_number_;  // the number of the first motion found
  int count_;               // the next motion's number ("Anim%03d")
  BAKE_PROGRESS progress_;  // the load's hook; stopped ends every search
  MotionBakeCache cache_{param_};
  std::vector<std::unique_ptr<BEGUN_MOTION>>* begun_;  // null: every motion is baked now
};

}  // namespace

int FindAndBakeMotions(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig) {
  return MotionSearch(param, model, rig).Run();
}

int FindAndBeginMotions(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig,
                        std::vector<std::unique_ptr<BEGUN_MOTION>>& begun, int first_number) {
  return MotionSearch(param, model, rig, &begun, first_number).Run();
}

int BakeStandaloneMotion(READ_MODEL& model, const uint8_t* image, size_t size) {
  return BakeMotion(model, image, size, 0, "Anim000", nullptr, nullptr);
}
