#include "motion/motion_prefetch.h"

#include <exception>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "motion/motion_cache.h"
#include "motion/motion_choice.h"
#include "motion/motion_files.h"
#include "platform/file.h"
#include "platform/log.h"

namespace {

// The first motion the search will bake: the first listed file, else number
// 000 under the second stem, else under the model's own. Its lines (a file
// that cannot be read) are left to the search, which reads it again.
bool ReadFirstMotion(const MODEL_LOAD_PARAM& param, std::vector<uint8_t>& image,
                     MOTION_FILE_OPTIONS& options) {
  const MODEL_LOAD_SETTINGS& s = param.settings;
  const float gravity = SettingsGravity(s);
  plat::LogQueue left_to_the_search;
  plat::LogQueueScope quiet(left_to_the_search);
  if (!s.motion_files.empty()) {
    const std::string& path = s.motion_files.front();
    if (plat::ReadWholeFile(path, image, plat::kMaxMotionFileBytes) != 0) return false;
    options = ListedMotionOptions(path, param, gravity);
    return true;
  }
  if (!s.second_motion_stem.empty() &&
      FindMotionFile(s.second_motion_dir, s.second_motion_stem, 0, gravity, image, options)) {
    return true;
  }
  return FindMotionFile(param.directory, param.file_name, 0, gravity, image, options) != 0;
}

}  // namespace

struct MotionPrefetch::Work {
  explicit Work(const MODEL_LOAD_PARAM& p) : param(p), cache(p) {}

  // The helper: the first motion's entry under the key with physics (the
  // model may have bodies: only the parse tells) and then without.
  void Run(const std::stop_token& stop) {
    plat::LogQueueScope scope(log);
    try {
      std::vector<uint8_t> image;
      MOTION_FILE_OPTIONS options;
      if (!ReadFirstMotion(param, image, options) || stop.stop_requested()) return;
      const PHYSICS_BAKE_INFO physics = MotionPhysics(options, SettingsGravity(param.settings));
      if (param.settings.physics_mode == 0) Look(cache.Key(image.data(), image.size(), &physics));
      if (!found && !stop.stop_requested()) Look(cache.Key(image.data(), image.size(), nullptr));
    } catch (const std::exception&) {
      // Out of memory: the search reads the entry itself, and says so.
      looked.clear();
      found = false;
    }
  }

  void Look(const BAKE_CACHE_KEY& key) {
    looked.push_back(key);
    found = cache.Load(key, motion) == 1;
  }

  void Finish() {
    if (helper.joinable()) {
      helper.request_stop();
      helper.join();
    }
    log.Drain();
  }

  const MODEL_LOAD_PARAM& param;
  MotionBakeCache cache;
  plat::LogQueue log;
  // Written by the helper, read once it has ended.
  std::vector<BAKE_CACHE_KEY> looked;
  bool found = false;  // motion holds the entry of looked.back()
  bool taken = false;
  BAKED_MOTION motion;
  std::jthread helper;  // last: it ends before the rest goes
};

MotionPrefetch::MotionPrefetch(const MODEL_LOAD_PARAM& param) {
  if (param.settings.bake_cache_dir.empty()) return;
  try {
    work_ = std::make_unique<Work>(param);
    Work& work = *work_;
    work.helper = std::jthread([&work](const std::stop_token& stop) { work.Run(stop); });
  } catch (const std::exception&) {
    work_.reset();  // no thread or no memory: the search reads as usual
  }
}

MotionPrefetch::~MotionPrefetch() {
  if (work_) work_->Finish();
}

MotionPrefetch::Found MotionPrefetch::Take(const BAKE_CACHE_KEY& key, BAKED_MOTION& motion) {
  if (!work_ || work_->taken) return Found::kNotLooked;
  Work& work = *work_;
  if (work.helper.joinable()) work.helper.join();
  work.log.Drain();
  for (const BAKE_CACHE_KEY& looked : work.looked) {
    if (looked != key) continue;
    if (!work.found || work.looked.back() != key) return Found::kNone;
    work.taken = true;
    motion = std::move(work.motion);
    return Found::kTaken;
  }
  return Found::kNotLooked;
}
