#pragma once
// The motions of a model that are baked after its load, on a helper thread
// (a streamed bake): the load returns once the model can be drawn and the
// first frames of the first motion are baked; the bake goes on motion after
// motion (the played one first), and playback shows only frames that are
// baked. A finished motion's keys are prepared, stored in the bake cache
// and put in place of the streamed ones by the main thread. The helper
// belongs to the model base: releasing the base (another model, the end of
// the program) stops it within a tenth of a second.
//
// Everything here but StartStreamedBake runs on the main thread.
#include <string>

#include "readmodel/load_param.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"

// The load's tail with a streamed bake (the load settings' stream_bake):
// takes the read model and rig over (leaving both empty), finds the
// motions, reads those the bake cache holds and begins the others, converts
// the model, puts the streamed sets' keys in place, hands the begun motions
// to a helper thread owned by the model base, and waits until the played
// motion (set 0) has its first frames or is done. The model base handle,
// -1 (one line), or kLoadCancelled when the progress hook asked to stop.
int LoadWithStreamedBake(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig);

// Bakes a dance onto the model on screen, which goes on playing what it
// plays: the model's file is read again (nothing of it is converted), the
// dance's structure is made and its keys put in place as a new animation
// set of the instance's base, and the dance is baked on a helper thread of
// its own (or read from the bake cache). The new set's index; -1 after one
// line when the model file cannot be read, has no bones, the dance cannot
// be baked, or the base has no room for another set.
int AddStreamedMotion(int model, const std::string& model_path, const std::string& dance_path);

// Once a frame, for the model instance's base: writes the helper's queued
// lines to the log, lets playback see the frames baked since, and puts the
// finished motions' keys in place — a looping motion's (whose first play
// shows its first physics pass) only when loop_start says the played set
// starts again, or when it is not the played set. 1 while some motion is
// still baking, 0 when none is, -1 for an invalid handle.
int UpdateModelBake(int model, int played_set, bool loop_start);

// The latest time (frames) of the set that playback may show: the last
// frame baked so far; -1 when every frame is (or the set is not streamed).
// A set whose bake failed stops at the last frame it has (0 when none).
float GetBakedTimeLimit(int model, int set_index);

// Where the bake of one set stands: running (queued or baking, or finished
// and waiting for its loop to start again), done (in place, or a set that
// is not streamed) or failed (its line was logged; its keys go no further
// than what was baked before the failure).
enum MotionBakeState { kMotionBakeFailed = -1, kMotionBakeDone = 0, kMotionBakeRunning = 1 };
int GetMotionBakeState(int model, int set_index);

// Blocks until frame time of the set is final, asking hook (when set)
// between short waits: for a plain motion once the stream has baked it, for
// a looping one (whose stream shows the first physics pass) once the
// finished keys are in place; time < 0 waits for the whole set in place.
// The set takes the helper first. 0 when it is; kLoadCancelled when the
// hook stopped the wait; -1 for an invalid handle or a set whose bake
// failed before that frame.
int WaitForMotionFrame(int model, int set_index, float time, MODEL_LOAD_PROGRESS hook);

// How far the streamed bake of the instance's base has come over all its
// motions, 0 to 1; -1 when nothing is being baked.
float GetModelBakeProgress(int model);

// Blocks until every motion of the instance's base is finished and in
// place, asking hook (when set) between short waits; a non-zero answer
// ends the wait. 0 when all are in place, kLoadCancelled when the hook
// stopped it, -1 for an invalid handle.
int WaitForModelBake(int model, MODEL_LOAD_PROGRESS hook);

// Holds the helper of the instance's base still (while another model
// loads) or lets it go on.
void PauseModelBake(int model, bool paused);

// Tests: the points of a set's bake where the hook is asked. kStreamAtSetUp
// runs on the thread that begins the set (before its stream is put in
// place); the others on the helper: before the bake runs, before each step
// that follows it (key preparation, the cache store, the keys for the
// model base) and at each stop check inside the store.
enum StreamBakePoint {
  kStreamAtSetUp,
  kStreamAtBake,
  kStreamAtPrepare,
  kStreamAtStore,
  kStreamAtStoreStep,
  kStreamAtBuild,
};
// What the hook answers: go on, fail the set there (as a failed step
// would), or stop the job there (as a stop asked at that moment would). It
// may also block or throw.
enum StreamHookAnswer { kStreamGoOn = 0, kStreamFail = 1, kStreamStop = 2 };
using StreamBakeHook = int (*)(void* user, int set_index, StreamBakePoint point);
// Installs the hook (null: none) for every job from now on.
void SetStreamBakeHook(StreamBakeHook hook, void* user);
// The helper threads running now, over all jobs.
int RunningStreamHelpers();
