#include "model/runtime/streamed_bake.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "cache/bake_cache.h"
#include "model/build/anim_set_storage.h"
#include "model/build/convert_read_model.h"
#include "model/build/key_sets.h"
#include "model/build/model_base.h"
#include "model/runtime/animation_playback.h"
#include "model/runtime/model_instance.h"
#include "model/runtime/model_loader.h"
#include "model/runtime/model_system.h"
#include "motion/motion_bake.h"
#include "platform/file.h"
#include "platform/load_phases.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

// Frames of the played motion baked before the load returns: playback
// between frames 0 and 1 reads both.
constexpr int32_t kFirstFrames = 2;
// How long the waits for the helper sleep between two looks.
constexpr auto kWaitStep = std::chrono::milliseconds(2);

enum SetStage : int { kQueued, kBaking, kFinished, kInPlace, kFailed };

// One motion of the streamed bake.
struct STREAMED_SET {
  std::unique_ptr<BEGUN_MOTION> motion;  // gone once the finished keys are in place
  int32_t set_index = 0;
  int32_t loop = 0;
  uint32_t length = 0;
  ANIMSET_STORAGE streaming;  // over the stream's values, while it bakes
  ANIMSET_STORAGE finished;   // built by the helper when the motion is done
  std::atomic<int> stage{kQueued};
  std::atomic<float> fraction{0.0f};  // the bake's own measure, over all its passes
  int32_t frames_shown = 0;           // main thread: the frames playback sees
};

class StreamJob : public MODEL_BASE_EXTRA {
 public:
  ~StreamJob() override {
    helper.request_stop();
    pause_cv.notify_all();
    if (helper.joinable()) helper.join();
    log.Drain();
  }

  READ_MODEL model;
  MODEL_RIG rig;
  MODEL_BASE* base = nullptr;
  std::deque<std::string> names;  // the names of sets added to the base after its load
  BAKE_CACHE cache;
  bool store = true;  // false once the cache folder could not be written
  std::vector<std::unique_ptr<STREAMED_SET>> sets;
  plat::LogQueue log;
  std::atomic<int32_t> priority{0};  // the played set's index in sets
  std::mutex pause_mutex;
  std::condition_variable_any pause_cv;
  bool paused = false;    // under pause_mutex
  std::stop_token token;  // the helper's own
  std::jthread helper;    // last: stopped and joined before the rest goes
};

// ------------------------------------------------------------ the helper

// The bake's progress hook on the helper: notes how far the motion has
// come, waits while the job is paused, and asks the bake to stop once the
// job is.
int HelperProgress(void* user, int motion_number, int, float fraction) {
  StreamJob& job = *static_cast<StreamJob*>(user);
  for (const auto& set : job.sets) {
    if (set->set_index == motion_number) set->fraction.store(fraction, std::memory_order_relaxed);
  }
  std::unique_lock<std::mutex> lock(job.pause_mutex);
  job.pause_cv.wait(lock, job.token, [&job] { return !job.paused; });
  return job.token.stop_requested() ? 1 : 0;
}

STREAMED_SET* NextSet(StreamJob& job) {
  const int32_t played = job.priority.load(std::memory_order_relaxed);
  if (played >= 0 && static_cast<size_t>(played) < job.sets.size() &&
      job.sets[static_cast<size_t>(played)]->stage.load(std::memory_order_acquire) == kQueued) {
    return job.sets[static_cast<size_t>(played)].get();
  }
  for (const auto& set : job.sets) {
    if (set->stage.load(std::memory_order_acquire) == kQueued) return set.get();
  }
  return nullptr;
}

// A finished set's read keys are in its storage (and the cache): the read
// model lets their arrays go.
void ReleaseReadKeys(READ_ANIMSET& set) {
  for (READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
    for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
      KeyFloats().swap(k->values);
      KeyFloats().swap(k->times);
    }
  }
}

// The keys of a motion whose bake is done: prepared, stored in the cache,
// copied for the model base.
int FinishSet(StreamJob& job, STREAMED_SET& set) {
  BEGUN_MOTION& m = *set.motion;
  READ_ANIMSET& read_set = *m.bake.AnimSet();
  read_set.streamed = 0;
  PrepareAnimSetKeys(job.model, read_set);
  if (m.store && job.store && StoreBakedMotion(job.cache, m.cache_key, job.model, read_set) < 0) {
    job.store = false;
  }
  if (BuildAnimSetStorage(*job.base, read_set, set.finished) != 0) return -1;
  ReleaseReadKeys(read_set);
  return 0;
}

void BakeSet(StreamJob& job, STREAMED_SET& set) {
  set.stage.store(kBaking, std::memory_order_release);
  BEGUN_MOTION& m = *set.motion;
  m.progress.hook = MODEL_LOAD_PROGRESS{HelperProgress, &job};
  m.progress.stopped = 0;
  int result = m.bake.Run();
  if (result == 0) result = m.bake.Finish();
  if (result == kLoadCancelled) return;  // stopped: the job is going
  if (result == 0) result = FinishSet(job, set);
  set.stage.store(result == 0 ? kFinished : kFailed, std::memory_order_release);
}

void RunHelper(StreamJob& job, std::stop_token token) {
  plat::LogQueueScope queue(job.log);
  job.token = token;
  while (!token.stop_requested()) {
    STREAMED_SET* set = NextSet(job);
    if (!set) return;
    BakeSet(job, *set);
  }
}

// ------------------------------------------------------------ main thread

// The base's jobs: the load's, and one for each dance added since.
std::vector<StreamJob*> FindJobs(MODEL_BASE* base) {
  std::vector<StreamJob*> jobs;
  if (!base) return jobs;
  for (const auto& extra : base->extras) {
    if (auto* job = dynamic_cast<StreamJob*>(extra.get())) jobs.push_back(job);
  }
  return jobs;
}

std::vector<StreamJob*> InstanceJobs(int model) {
  MODEL* instance = LookupModel(model);
  return instance ? FindJobs(instance->base) : std::vector<StreamJob*>{};
}

STREAMED_SET* FindSet(StreamJob& job, int set_index) {
  for (const auto& set : job.sets) {
    if (set->set_index == set_index) return set.get();
  }
  return nullptr;
}

STREAMED_SET* FindSet(const std::vector<StreamJob*>& jobs, int set_index) {
  for (StreamJob* job : jobs) {
    if (STREAMED_SET* set = FindSet(*job, set_index)) return set;
  }
  return nullptr;
}

// Playback sees the frames baked since the last look.
void ShowNewFrames(STREAMED_SET& set) {
  if (!set.motion) return;
  const int32_t frames = set.motion->stream.frames.load(std::memory_order_acquire);
  if (frames == set.frames_shown) return;
  UpdateStreamKeyCounts(set.streaming, set.motion->stream, frames);
  set.frames_shown = frames;
}

// The finished keys take the streamed ones' place in the base and in every
// instance playing them; what the stream needed goes.
void PutFinishedInPlace(StreamJob& job, STREAMED_SET& set) {
  MODEL_BASE& base = *job.base;
  InstallAnimSetStorage(base, set.set_index, set.finished);
  const ANIMSET_BASE& anim_set = base.anim_sets[static_cast<size_t>(set.set_index)];
  for (MODEL* m = base.first_instance; m; m = m->next_instance) RefreshAnimationSet(*m, anim_set);
  set.streaming = ANIMSET_STORAGE{};
  set.motion.reset();
  set.frames_shown = static_cast<int32_t>(set.length) + 1;
  set.stage.store(kInPlace, std::memory_order_relaxed);
}

// Services the job; true while some motion is still baking.
bool ServiceJob(StreamJob& job, int played_set, bool loop_start) {
  job.log.Drain();
  bool baking = false;
  for (size_t i = 0; i < job.sets.size(); ++i) {
    STREAMED_SET& set = *job.sets[i];
    if (set.set_index == played_set) job.priority.store(static_cast<int32_t>(i));
    const int stage = set.stage.load(std::memory_order_acquire);
    if (stage == kInPlace) continue;
    ShowNewFrames(set);
    if (stage == kFinished && (!set.loop || loop_start || set.set_index != played_set)) {
      PutFinishedInPlace(job, set);
    } else if (stage == kQueued || stage == kBaking) {
      baking = true;
    }
  }
  return baking;
}

bool AllInPlace(const StreamJob& job) {
  for (const auto& set : job.sets) {
    const int stage = set->stage.load(std::memory_order_acquire);
    if (stage != kInPlace && stage != kFailed) return false;
  }
  return true;
}

// ------------------------------------------------------------ the load

// The streamed sets' keys as far as they go, in the base.
int PutStreamsInPlace(StreamJob& job) {
  for (const auto& set : job.sets) {
    BEGUN_MOTION& m = *set->motion;
    if (BuildStreamAnimSetStorage(*job.base, *m.bake.AnimSet(), m.stream, set->streaming) != 0) {
      return -1;
    }
    InstallAnimSetStorage(*job.base, set->set_index, set->streaming);
  }
  return 0;
}

// Waits until the played motion (set 0), when it is streamed, has its first
// frames or is done.
int WaitForFirstFrames(StreamJob& job, const MODEL_LOAD_PROGRESS& hook) {
  STREAMED_SET* first = FindSet(job, 0);
  if (!first) return 0;
  const BAKE_STREAM& stream = first->motion->stream;
  const int32_t wanted = std::min<int32_t>(kFirstFrames, static_cast<int32_t>(stream.length) + 1);
  for (;;) {
    if (stream.frames.load(std::memory_order_acquire) >= wanted) return 0;
    if (first->stage.load(std::memory_order_acquire) >= kFinished) return 0;
    if (hook.report && hook.report(hook.user, 0, -1, 0.0f)) return kLoadCancelled;
    std::this_thread::sleep_for(kWaitStep);
  }
}

void StartHelper(StreamJob& job) {
  job.helper = std::jthread([&job](std::stop_token token) { RunHelper(job, token); });
}

// Takes the begun motions over as the job's sets.
void TakeBegunMotions(StreamJob& job, std::vector<std::unique_ptr<BEGUN_MOTION>>& begun) {
  for (auto& motion : begun) {
    auto set = std::make_unique<STREAMED_SET>();
    set->set_index = motion->set_index;
    set->loop = motion->loop;
    set->length = motion->bake.Length();
    set->motion = std::move(motion);
    job.sets.push_back(std::move(set));
  }
  begun.clear();
}

void UseCache(StreamJob& job, const MODEL_LOAD_SETTINGS& settings) {
  job.cache.folder = settings.bake_cache_dir;
  if (settings.bake_cache_cap > 0)
    job.cache.cap_bytes = static_cast<uint64_t>(settings.bake_cache_cap);
}

// ------------------------------------------------------------ an added dance

// The readers' tail while a dance is added to a model: it keeps the read
// model and rig in the job and begins the dance, numbered after the base's
// sets, instead of converting.
struct DANCE_CAPTURE {
  StreamJob* job = nullptr;
  int first_number = 0;
  bool taken = false;     // a reader took the file
  bool no_bones = false;  // and it is a model without bones (MQO)
  int added = 0;
  std::vector<std::unique_ptr<BEGUN_MOTION>> begun;
};
DANCE_CAPTURE* g_capture = nullptr;  // main thread: the dance being added

int CaptureTail(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig) {
  DANCE_CAPTURE& c = *g_capture;
  c.taken = true;
  if (rig.motions != kRigSearchMotions) {
    c.no_bones = true;
    return -1;
  }
  c.job->model = std::move(model);
  c.job->rig = std::move(rig);
  model = READ_MODEL{};
  rig = MODEL_RIG{};
  c.added = FindAndBeginMotions(param, c.job->model, c.job->rig, c.begun, c.first_number);
  return c.added > 0 ? 0 : -1;
}

// The model file read again, by the reader that takes it.
bool ReadForDance(const std::string& model_path, MODEL_LOAD_PARAM& param, DANCE_CAPTURE& capture) {
  std::vector<uint8_t> image;
  const int read = plat::ReadWholeFile(model_path, image, plat::kMaxModelFileBytes);
  if (read != 0) {
    // A file over the limit was named by the read.
    if (read != plat::kFileTooLarge) {
      plat::LogAdd(plat::Msg(plat::kMsgModelUnreadable), plat::FullPath(model_path).c_str());
    }
    return false;
  }
  param.file_size = image.size();
  image.push_back(0);
  param.file_image = image.data();
  g_capture = &capture;
  int result = -1;
  for (const ModelReaderFn* reader = ModelReaderChain(); *reader && !capture.taken; ++reader) {
    result = (*reader)(param, CaptureTail);
  }
  g_capture = nullptr;
  param.file_image = nullptr;
  return result == 0;
}

// A dance the cache held is complete in the read model: its keys go in
// place at once.
int PutReadDanceInPlace(StreamJob& job, MODEL_BASE& base, int set_index) {
  const READ_ANIMSET* read_set = job.model.anim_sets.last;
  ANIMSET_STORAGE storage;
  if (!read_set || BuildAnimSetStorage(base, *read_set, storage) != 0) return -1;
  auto set = std::make_unique<STREAMED_SET>();
  set->set_index = set_index;
  set->finished = std::move(storage);
  InstallAnimSetStorage(base, set_index, set->finished);
  set->stage.store(kInPlace, std::memory_order_relaxed);
  job.sets.push_back(std::move(set));
  return 0;
}

}  // namespace

int LoadWithStreamedBake(const MODEL_LOAD_PARAM& param, READ_MODEL& read_model,
                         MODEL_RIG& read_rig) {
  auto job = std::make_unique<StreamJob>();
  job->model = std::move(read_model);
  job->rig = std::move(read_rig);
  read_model = READ_MODEL{};
  read_rig = MODEL_RIG{};
  std::vector<std::unique_ptr<BEGUN_MOTION>> begun;
  {
    plat::LoadPhaseScope phase(plat::kPhaseMotion);
    if (FindAndBeginMotions(param, job->model, job->rig, begun) == kLoadCancelled) {
      return kLoadCancelled;
    }
  }
  int handle = -1;
  {
    plat::LoadPhaseScope phase(plat::kPhaseConversion);
    handle = ConvertReadModel(param.settings, job->model, param.directory.c_str());
  }
  if (handle < 0 || begun.empty()) return handle;
  job->base = LookupModelBase(handle);
  UseCache(*job, param.settings);
  TakeBegunMotions(*job, begun);
  if (PutStreamsInPlace(*job) != 0) {
    ReleaseModelBase(handle);
    return -1;
  }
  StreamJob& running = *job;
  job->base->extras.push_back(std::move(job));
  StartHelper(running);
  const int waited = WaitForFirstFrames(running, param.settings.progress);
  if (waited != 0) {
    ReleaseModelBase(handle);
    return waited;
  }
  for (const auto& set : running.sets) ShowNewFrames(*set);
  return handle;
}

int AddStreamedMotion(int model, const std::string& model_path, const std::string& dance_path) {
  MODEL* instance = LookupModel(model);
  if (!instance || !instance->base) return -1;
  MODEL_BASE& base = *instance->base;
  auto job = std::make_unique<StreamJob>();
  job->base = &base;
  DANCE_CAPTURE capture;
  capture.job = job.get();
  capture.first_number = static_cast<int>(base.anim_sets.size());
  MODEL_LOAD_PARAM param;
  param.settings = GlobalLoadSettings();
  param.settings.motion_files = {dance_path};
  param.settings.progress = MODEL_LOAD_PROGRESS{};
  param.path = model_path;
  SplitModelPath(model_path, param.directory, param.file_name);
  if (!ReadForDance(model_path, param, capture) || capture.added != 1) {
    if (!capture.taken) {
      plat::LogAdd(plat::Msg(plat::kMsgNotAModel), plat::FullPath(model_path).c_str());
    } else if (capture.no_bones) {
      plat::LogAdd(plat::Msg(plat::kMsgDanceNeedsBones), plat::FullPath(dance_path).c_str());
    }
    return -1;
  }
  const READ_ANIMSET* read_set = job->model.anim_sets.last;
  job->names.push_back(read_set->name);
  const int set_index = AddAnimSetSlot(base, job->names.back().c_str(), read_set->total_time);
  if (set_index != capture.first_number) {
    plat::LogAdd(plat::Msg(plat::kMsgTooManyMotions), plat::FullPath(dance_path).c_str());
    return -1;
  }
  UseCache(*job, param.settings);
  TakeBegunMotions(*job, capture.begun);
  const int placed =
      job->sets.empty() ? PutReadDanceInPlace(*job, base, set_index) : PutStreamsInPlace(*job);
  StreamJob& running = *job;
  base.extras.push_back(std::move(job));
  if (placed != 0) return set_index;  // the set stays without keys (the line is logged)
  if (running.sets.front()->motion) StartHelper(running);
  return set_index;
}

int UpdateModelBake(int model, int played_set, bool loop_start) {
  MODEL* instance = LookupModel(model);
  if (!instance) return -1;
  bool baking = false;
  for (StreamJob* job : FindJobs(instance->base)) {
    if (ServiceJob(*job, played_set, loop_start)) baking = true;
  }
  return baking ? 1 : 0;
}

float GetBakedTimeLimit(int model, int set_index) {
  STREAMED_SET* set = FindSet(InstanceJobs(model), set_index);
  if (!set) return -1.0f;
  const int stage = set->stage.load(std::memory_order_acquire);
  if (stage != kQueued && stage != kBaking) return -1.0f;
  if (set->frames_shown > static_cast<int32_t>(set->length)) return -1.0f;
  return set->frames_shown > 0 ? static_cast<float>(set->frames_shown - 1) : 0.0f;
}

float GetModelBakeProgress(int model) {
  const std::vector<StreamJob*> jobs = InstanceJobs(model);
  bool all_in_place = true;
  size_t sets = 0;
  for (StreamJob* job : jobs) {
    all_in_place = all_in_place && AllInPlace(*job);
    sets += job->sets.size();
  }
  if (all_in_place || sets == 0) return -1.0f;
  double done = 0.0;
  for (StreamJob* job : jobs) {
    for (const auto& set : job->sets) {
      const int stage = set->stage.load(std::memory_order_acquire);
      done += stage != kQueued && stage != kBaking
                  ? 1.0
                  : static_cast<double>(set->fraction.load(std::memory_order_relaxed));
    }
  }
  return static_cast<float>(done / static_cast<double>(sets));
}

int WaitForModelBake(int model, MODEL_LOAD_PROGRESS hook) {
  MODEL* instance = LookupModel(model);
  if (!instance) return -1;
  const std::vector<StreamJob*> jobs = FindJobs(instance->base);
  for (;;) {
    bool all_in_place = true;
    for (StreamJob* job : jobs) {
      ServiceJob(*job, -1, true);
      all_in_place = all_in_place && AllInPlace(*job);
    }
    if (all_in_place) {
      if (hook.report) hook.report(hook.user, 0, -1, 1.0f);
      return 0;
    }
    if (hook.report && hook.report(hook.user, 0, -1, GetModelBakeProgress(model))) {
      return kLoadCancelled;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

void PauseModelBake(int model, bool paused) {
  for (StreamJob* job : InstanceJobs(model)) {
    {
      std::lock_guard<std::mutex> lock(job->pause_mutex);
      job->paused = paused;
    }
    job->pause_cv.notify_all();
  }
}
