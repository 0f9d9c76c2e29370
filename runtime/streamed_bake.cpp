#include "runtime/streamed_bake.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include <xxhash.h>

#include "cache/bake_cache.h"
#include "convert/anim_set_storage.h"
#include "convert/convert_read_model.h"
#include "convert/key_sets.h"
#include "convert/model_base.h"
#include "runtime/animation_playback.h"
#include "runtime/instance_records.h"
#include "runtime/model_path.h"
#include "runtime/model_table.h"
#include "runtime/reader_chain.h"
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

class StreamJob;

// One motion of the streamed bake.
struct STREAMED_SET {
  std::unique_ptr<BEGUN_MOTION> motion;  // gone once the finished keys are in place
  StreamJob* job = nullptr;
  int32_t set_index = 0;
  int32_t loop = 0;
  uint32_t length = 0;
  ANIMSET_STORAGE streaming;  // over the stream's values, while it bakes
  ANIMSET_STORAGE finished;   // built by the helper when the motion is done
  std::atomic<int> stage{kQueued};
  std::atomic<float> fraction{0.0f};  // the bake's own measure, over all its passes
  int32_t frames_shown = 0;           // main thread: the frames playback sees
  bool started = false;               // under the job's turn_mutex: a helper took it
  bool failure_told = false;          // main thread
};

// The hook tests install (SetStreamBakeHook).
std::atomic<StreamBakeHook> g_hook{nullptr};
std::atomic<void*> g_hook_user{nullptr};
std::atomic<int> g_running_helpers{0};

int AskHook(int set_index, StreamBakePoint point) {
  const StreamBakeHook hook = g_hook.load(std::memory_order_acquire);
  return hook ? hook(g_hook_user.load(std::memory_order_acquire), set_index, point) : kStreamGoOn;
}

// A job's sets are baked one at a time, each on a helper thread of its own
// that is started when the set's turn first comes. The turn goes to the
// played set whenever it is not baked yet: the set that had it stands still
// at its next progress report (its thread waits, its bake intact) and
// takes up where it was once its turn comes back.
class StreamJob : public MODEL_BASE_EXTRA {
 public:
  ~StreamJob() override {
    {
      std::lock_guard<std::mutex> lock(turn_mutex);
      stop.request_stop();
    }
    turn_cv.notify_all();
    for (std::jthread& helper : helpers) {
      if (helper.joinable()) helper.join();
    }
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
  std::atomic<int32_t> priority{0};  // the played set's index in sets; -1: none
  std::mutex turn_mutex;
  std::condition_variable_any turn_cv;
  bool paused = false;                // under turn_mutex: another model loads
  bool held = false;                  // under turn_mutex: another job bakes the played set
  STREAMED_SET* turn = nullptr;       // under turn_mutex: the set whose bake may run
  std::stop_source stop;              // every helper's
  std::vector<std::jthread> helpers;  // under turn_mutex; joined before the rest goes
};

// ------------------------------------------------------------ the turn

bool StillToBake(const STREAMED_SET& set) {
  const int stage = set.stage.load(std::memory_order_acquire);
  return stage == kQueued || stage == kBaking;
}

// The played set when its bake is not done.
STREAMED_SET* PlayedSetToBake(StreamJob& job) {
  const int32_t played = job.priority.load(std::memory_order_relaxed);
  if (played < 0 || static_cast<size_t>(played) >= job.sets.size()) return nullptr;
  STREAMED_SET* set = job.sets[static_cast<size_t>(played)].get();
  return StillToBake(*set) ? set : nullptr;
}

// Under turn_mutex: the set to bake next: the played one, else one that was
// set aside, else the first that waits.
STREAMED_SET* ChooseNextSet(StreamJob& job) {
  if (STREAMED_SET* played = PlayedSetToBake(job)) return played;
  for (const auto& set : job.sets) {
    if (set->started && StillToBake(*set)) return set.get();
  }
  for (const auto& set : job.sets) {
    if (!set->started && StillToBake(*set)) return set.get();
  }
  return nullptr;
}

void RunHelper(StreamJob& job, STREAMED_SET& set);

// Under turn_mutex: the turn goes to set (null: to none); a set no helper
// has taken gets one.
void GiveTurn(StreamJob& job, STREAMED_SET* set) {
  job.turn = set;
  if (set && !set->started && !job.stop.stop_requested()) {
    set->started = true;
    try {
      job.helpers.emplace_back([&job, set] { RunHelper(job, *set); });
    } catch (const std::exception&) {  // no thread: the set cannot be baked
      plat::LogAdd(plat::Msg(plat::kMsgBakeFailed), set->motion->bake.AnimSet()->name);
      set->stage.store(kFailed, std::memory_order_release);
      job.turn = nullptr;
    }
  }
  job.turn_cv.notify_all();
}

// On the helper of set: the played set takes the turn when it needs it, and
// the helper waits while the set has no turn or the job is paused or held.
// False once the job stops.
bool WaitForTurn(StreamJob& job, STREAMED_SET& set) {
  std::unique_lock<std::mutex> lock(job.turn_mutex);
  STREAMED_SET* played = PlayedSetToBake(job);
  if (played && played != &set && job.turn == &set) GiveTurn(job, played);
  job.turn_cv.wait(lock, job.stop.get_token(),
                   [&] { return job.turn == &set && !job.paused && !job.held; });
  return !job.stop.stop_requested();
}

// The bake's progress hook on the helper: notes how far the motion has
// come, gives the turn up when asked, and asks the bake to stop once the
// job is.
int HelperProgress(void* user, int, int, float fraction) {
  STREAMED_SET& set = *static_cast<STREAMED_SET*>(user);
  set.fraction.store(fraction, std::memory_order_relaxed);
  return WaitForTurn(*set.job, set) ? 0 : 1;
}

// The test hook's answer at a point of the helper's work: 0 go on, -1 the
// set fails, kLoadCancelled the job stops.
int HelperPoint(StreamJob& job, STREAMED_SET& set, StreamBakePoint point) {
  const int answer = AskHook(set.set_index, point);
  if (answer == kStreamFail) return -1;
  if (answer == kStreamStop) job.stop.request_stop();
  return WaitForTurn(job, set) ? 0 : kLoadCancelled;
}

// ------------------------------------------------------------ the helper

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

// The store's stop check: the job's stop (and the test hook's).
bool StoreStopAsked(void* user) {
  STREAMED_SET& set = *static_cast<STREAMED_SET*>(user);
  if (AskHook(set.set_index, kStreamAtStoreStep) == kStreamStop) set.job->stop.request_stop();
  return set.job->stop.stop_requested();
}

// Stores the finished keys in the cache; kLoadCancelled when the job stopped
// during the store (which then left nothing behind).
int StoreSet(StreamJob& job, STREAMED_SET& set, const READ_ANIMSET& read_set) {
  BEGUN_MOTION& m = *set.motion;
  if (!m.store || !job.store) return 0;
  const int stored = StoreBakedMotion(job.cache, m.cache_key, job.model, read_set,
                                      cache_folder::StopCheck{StoreStopAsked, &set});
  if (stored == kBakeCacheStoreStopped) return kLoadCancelled;
  if (stored < 0) job.store = false;
  return 0;
}

// The keys of a motion whose bake is done: prepared, stored in the cache,
// copied for the model base, with a stop check between the steps. 0, -1,
// or kLoadCancelled.
int FinishSet(StreamJob& job, STREAMED_SET& set) {
  BEGUN_MOTION& m = *set.motion;
  READ_ANIMSET& read_set = *m.bake.AnimSet();
  read_set.streamed = 0;
  int result = HelperPoint(job, set, kStreamAtPrepare);
  if (result != 0) return result;
  PrepareAnimSetKeys(job.model, read_set);
  if ((result = HelperPoint(job, set, kStreamAtStore)) != 0) return result;
  if ((result = StoreSet(job, set, read_set)) != 0) return result;
  if ((result = HelperPoint(job, set, kStreamAtBuild)) != 0) return result;
  if (BuildAnimSetStorage(*job.base, read_set, set.finished) != 0) return -1;
  ReleaseReadKeys(read_set);
  return 0;
}

int RunBake(StreamJob& job, STREAMED_SET& set) {
  BEGUN_MOTION& m = *set.motion;
  m.progress.hook = MODEL_LOAD_PROGRESS{HelperProgress, &set};
  m.progress.stopped = 0;
  int result = HelperPoint(job, set, kStreamAtBake);
  if (result == 0) result = m.bake.Run();
  if (result == 0) result = m.bake.Finish();
  if (result == 0) result = FinishSet(job, set);
  return result;
}

// Bakes the set; a failure (an exception included) is one line and the
// set's stage, and the helper goes on.
void BakeSet(StreamJob& job, STREAMED_SET& set) {
  set.stage.store(kBaking, std::memory_order_release);
  int result = -1;
  try {
    result = RunBake(job, set);
  } catch (const std::exception&) {
    result = -1;
  }
  if (result == kLoadCancelled) return;  // stopped: the job is going
  if (result != 0) {
    plat::LogAdd(plat::Msg(plat::kMsgBakeFailed), set.motion->bake.AnimSet()->name);
  }
  set.stage.store(result == 0 ? kFinished : kFailed, std::memory_order_release);
}

void RunHelper(StreamJob& job, STREAMED_SET& set) {
  g_running_helpers.fetch_add(1);
  {
    plat::LogQueueScope queue(job.log);
    if (WaitForTurn(job, set)) {
      BakeSet(job, set);
      std::lock_guard<std::mutex> lock(job.turn_mutex);
      if (job.turn == &set && !job.stop.stop_requested()) GiveTurn(job, ChooseNextSet(job));
    }
  }
  g_running_helpers.fetch_sub(1);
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
  ANIMSET_BASE& anim_set = base.anim_sets[static_cast<size_t>(set.set_index)];
  anim_set.streaming = 0;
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
  int32_t priority = -1;
  for (size_t i = 0; i < job.sets.size(); ++i) {
    STREAMED_SET& set = *job.sets[i];
    if (set.set_index == played_set) priority = static_cast<int32_t>(i);
    const int stage = set.stage.load(std::memory_order_acquire);
    if (stage == kInPlace) continue;
    ShowNewFrames(set);
    if (stage == kFinished && (!set.loop || loop_start || set.set_index != played_set)) {
      PutFinishedInPlace(job, set);
    } else if (stage == kQueued || stage == kBaking) {
      baking = true;
    }
  }
  job.priority.store(priority);
  return baking;
}

// The job waits while another job of the base bakes the played set.
void HoldJob(StreamJob& job, bool held) {
  {
    std::lock_guard<std::mutex> lock(job.turn_mutex);
    if (job.held == held) return;
    job.held = held;
  }
  job.turn_cv.notify_all();
}

// The played set takes the helpers of the base: the jobs that do not bake
// it wait until it is baked.
void GivePlayedSetTheHelpers(const std::vector<StreamJob*>& jobs) {
  StreamJob* baking_played = nullptr;
  for (StreamJob* job : jobs) {
    if (PlayedSetToBake(*job)) baking_played = job;
  }
  for (StreamJob* job : jobs) HoldJob(*job, baking_played && job != baking_played);
}

bool AllInPlace(const StreamJob& job) {
  for (const auto& set : job.sets) {
    const int stage = set->stage.load(std::memory_order_acquire);
    if (stage != kInPlace && stage != kFailed) return false;
  }
  return true;
}

// No set has work left on the helper (a finished looping set may still
// wait for its loop to start again).
bool AllWorkDone(const StreamJob& job) {
  for (const auto& set : job.sets) {
    if (StillToBake(*set)) return false;
  }
  return true;
}

// ------------------------------------------------------------ the load

// A set whose stream could not be put in place: one line, and it fails
// (its motion stays without keys).
void FailSetUp(STREAMED_SET& set) {
  plat::LogAdd(plat::Msg(plat::kMsgBakeFailed), set.motion->bake.AnimSet()->name);
  set.streaming = ANIMSET_STORAGE{};
  set.stage.store(kFailed, std::memory_order_release);
}

// A set's stream laid out over the bake's values; false when it cannot be
// (memory ran out, or a test's hook said so).
bool LayOutStreamKeys(StreamJob& job, STREAMED_SET& set) {
  BEGUN_MOTION& m = *set.motion;
  try {
    return AskHook(set.set_index, kStreamAtSetUp) == kStreamGoOn &&
           BuildStreamAnimSetStorage(*job.base, *m.bake.AnimSet(), m.stream, set.streaming) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The streamed sets' keys as far as they go, in the base; a set whose
// stream cannot be laid out fails alone.
void PutStreamsInPlace(StreamJob& job) {
  for (const auto& set : job.sets) {
    if (!LayOutStreamKeys(job, *set)) {
      FailSetUp(*set);
      continue;
    }
    InstallAnimSetStorage(*job.base, set->set_index, set->streaming);
    job.base->anim_sets[static_cast<size_t>(set->set_index)].streaming = 1;
  }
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
    if (job.stop.stop_requested()) return 0;  // stopped from the helper (a test's hook)
    if (hook.report && hook.report(hook.user, 0, -1, 0.0f)) return kLoadCancelled;
    std::this_thread::sleep_for(kWaitStep);
  }
}

void StartHelper(StreamJob& job) {
  std::lock_guard<std::mutex> lock(job.turn_mutex);
  GiveTurn(job, ChooseNextSet(job));
}

// Takes the begun motions over as the job's sets.
void TakeBegunMotions(StreamJob& job, std::vector<std::unique_ptr<BEGUN_MOTION>>& begun) {
  for (auto& motion : begun) {
    auto set = std::make_unique<STREAMED_SET>();
    set->job = &job;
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

// The content of the model file the base was loaded from: a dance added
// later reads the file again, and its bones must be the ones on screen.
class LoadedFile : public MODEL_BASE_EXTRA {
 public:
  XXH128_hash_t hash{};
};

void NoteLoadedFile(MODEL_BASE& base, const MODEL_LOAD_PARAM& param) {
  if (!param.file_image) return;
  auto file = std::make_unique<LoadedFile>();
  file->hash = XXH3_128bits(param.file_image, param.file_size);
  base.extras.push_back(std::move(file));
}

// False (after one line) when the base was loaded from other bytes than
// image holds: the file changed on disk since.
bool SameFileAsLoaded(const MODEL_BASE& base, const std::string& path,
                      const std::vector<uint8_t>& image) {
  for (const auto& extra : base.extras) {
    const auto* file = dynamic_cast<const LoadedFile*>(extra.get());
    if (!file) continue;
    if (XXH128_isEqual(file->hash, XXH3_128bits(image.data(), image.size()))) return true;
    plat::LogAdd(plat::Msg(plat::kMsgModelChanged), plat::FullPath(path).c_str());
    return false;
  }
  return true;  // a base loaded without its file noted (not through the streamed bake)
}

// The readers' tail while a dance is added to a model: it keeps the read
// model and rig in the job and begins the dance, numbered after the base's
// sets, instead of converting.
struct DANCE_CAPTURE {
  StreamJob* job = nullptr;
  int first_number = 0;
  bool taken = false;     // a reader took the file
  bool no_bones = false;  // and it is a model without bones (MQO)
  bool changed = false;   // the file is not the one the model was loaded from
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
  if (!SameFileAsLoaded(*capture.job->base, model_path, image)) {
    capture.changed = true;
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
// When they cannot be, the set fails (one line) and stays without keys.
void PutReadDanceInPlace(StreamJob& job, MODEL_BASE& base, int set_index) {
  const READ_ANIMSET* read_set = job.model.anim_sets.last;
  auto set = std::make_unique<STREAMED_SET>();
  set->job = &job;
  set->set_index = set_index;
  if (!read_set || BuildAnimSetStorage(base, *read_set, set->finished) != 0) {
    plat::LogAdd(plat::Msg(plat::kMsgBakeFailed), read_set ? read_set->name : "");
    set->stage.store(kFailed, std::memory_order_relaxed);
  } else {
    InstallAnimSetStorage(base, set_index, set->finished);
    set->stage.store(kInPlace, std::memory_order_relaxed);
  }
  job.sets.push_back(std::move(set));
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
  if (handle >= 0) NoteLoadedFile(*LookupModelBase(handle), param);
  if (handle < 0 || begun.empty()) return handle;
  job->base = LookupModelBase(handle);
  UseCache(*job, param.settings);
  TakeBegunMotions(*job, begun);
  PutStreamsInPlace(*job);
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

namespace {

int AddDance(int model, const std::string& model_path, const std::string& dance_path) {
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
    if (capture.changed) {
      // said already
    } else if (!capture.taken) {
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
  if (job->sets.empty()) {
    PutReadDanceInPlace(*job, base, set_index);
  } else {
    PutStreamsInPlace(*job);
  }
  StreamJob& running = *job;
  base.extras.push_back(std::move(job));
  StartHelper(running);
  return set_index;
}

}  // namespace

int AddStreamedMotion(int model, const std::string& model_path, const std::string& dance_path) {
  try {
    return AddDance(model, model_path, dance_path);
  } catch (const std::exception&) {  // memory ran out, or a thread could not start
    plat::LogAdd(plat::Msg(plat::kMsgBakeFailed), plat::FullPath(dance_path).c_str());
    return -1;
  }
}

int UpdateModelBake(int model, int played_set, bool loop_start) {
  MODEL* instance = LookupModel(model);
  if (!instance) return -1;
  bool baking = false;
  const std::vector<StreamJob*> jobs = FindJobs(instance->base);
  for (StreamJob* job : jobs) {
    if (ServiceJob(*job, played_set, loop_start)) baking = true;
  }
  GivePlayedSetTheHelpers(jobs);
  return baking ? 1 : 0;
}

float GetBakedTimeLimit(int model, int set_index) {
  STREAMED_SET* set = FindSet(InstanceJobs(model), set_index);
  if (!set) return -1.0f;
  const int stage = set->stage.load(std::memory_order_acquire);
  if (stage != kQueued && stage != kBaking && stage != kFailed) return -1.0f;
  if (set->frames_shown > static_cast<int32_t>(set->length)) return -1.0f;
  return set->frames_shown > 0 ? static_cast<float>(set->frames_shown - 1) : 0.0f;
}

int GetMotionBakeState(int model, int set_index) {
  const STREAMED_SET* set = FindSet(InstanceJobs(model), set_index);
  if (!set) return kMotionBakeDone;
  switch (set->stage.load(std::memory_order_acquire)) {
    case kFailed: return kMotionBakeFailed;
    case kInPlace: return kMotionBakeDone;
    default: return kMotionBakeRunning;
  }
}

float GetModelBakeProgress(int model) {
  const std::vector<StreamJob*> jobs = InstanceJobs(model);
  bool all_done = true;
  size_t sets = 0;
  for (StreamJob* job : jobs) {
    all_done = all_done && AllWorkDone(*job);
    sets += job->sets.size();
  }
  if (all_done || sets == 0) return -1.0f;
  double done = 0.0;
  for (StreamJob* job : jobs) {
    for (const auto& set : job->sets) {
      done += StillToBake(*set) ? static_cast<double>(set->fraction.load(std::memory_order_relaxed))
                                : 1.0;
    }
  }
  return static_cast<float>(done / static_cast<double>(sets));
}

namespace {

// Services every job of the base with set_index played (-1: none), and
// puts finished keys in place; true when all are in place (or failed).
bool ServiceForWait(const std::vector<StreamJob*>& jobs, int set_index) {
  bool all_in_place = true;
  for (StreamJob* job : jobs) {
    ServiceJob(*job, set_index, true);
    all_in_place = all_in_place && AllInPlace(*job);
  }
  GivePlayedSetTheHelpers(jobs);
  return all_in_place;
}

// Whether frame time of the set is final: 1 yes, 0 not yet, -1 never (its
// bake failed before it).
int FrameIsFinal(const STREAMED_SET& set, float time) {
  const int stage = set.stage.load(std::memory_order_acquire);
  if (stage == kInPlace) return 1;
  const bool whole = time < 0.0f || set.loop;
  const float last_needed = whole ? static_cast<float>(set.length) : std::ceil(time);
  const bool shown = static_cast<float>(set.frames_shown - 1) >= last_needed;
  if (stage == kFailed) return !whole && shown ? 1 : -1;
  return !whole && shown ? 1 : 0;
}

}  // namespace

int WaitForMotionFrame(int model, int set_index, float time, MODEL_LOAD_PROGRESS hook) {
  MODEL* instance = LookupModel(model);
  if (!instance) return -1;
  const std::vector<StreamJob*> jobs = FindJobs(instance->base);
  for (;;) {
    ServiceForWait(jobs, set_index);
    const STREAMED_SET* set = FindSet(jobs, set_index);
    const int final_frame = set ? FrameIsFinal(*set, time) : 1;
    if (final_frame > 0 && hook.report) hook.report(hook.user, 0, -1, 1.0f);
    if (final_frame != 0) return final_frame > 0 ? 0 : -1;
    if (hook.report && hook.report(hook.user, 0, -1, GetModelBakeProgress(model))) {
      return kLoadCancelled;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

int WaitForModelBake(int model, MODEL_LOAD_PROGRESS hook) {
  MODEL* instance = LookupModel(model);
  if (!instance) return -1;
  const std::vector<StreamJob*> jobs = FindJobs(instance->base);
  for (;;) {
    if (ServiceForWait(jobs, -1)) {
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
      std::lock_guard<std::mutex> lock(job->turn_mutex);
      job->paused = paused;
    }
    job->turn_cv.notify_all();
  }
}

void SetStreamBakeHook(StreamBakeHook hook, void* user) {
  g_hook_user.store(user, std::memory_order_release);
  g_hook.store(hook, std::memory_order_release);
}

int RunningStreamHelpers() { return g_running_helpers.load(); }
