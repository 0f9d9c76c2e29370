#pragma once
// Where a model load spends its time, for the load benchmark: the load's
// steps mark themselves with a LoadPhaseScope; while counting is switched
// on, each scope on the counting thread adds its own wall time and the
// process's CPU time (every thread: helper threads and the GL driver's
// included) to its phase, not the time of scopes nested inside it. Scopes on
// other threads count nothing. Switched off (the default), a scope costs one
// flag test.
#include <cstdint>

namespace plat {

enum LoadPhase {
  kPhasePlatformStart,  // the platform set up: window or offscreen GL context
  kPhaseFileRead,       // the model file read into memory
  kPhaseParse,          // the reader turning it into a read model
  kPhaseMotion,         // motion search and bake
  kPhaseTextureLookup,  // texture paths resolved and texture files read
  kPhaseDecode,         // texture images decoded
  kPhaseUpload,         // textures made on the GPU
  kPhaseConversion,     // the rest of the conversion into a model base
  kPhaseBuffers,        // vertex buffers and the model instance
  kPhaseFirstFrame,     // the first picture drawn and finished
  kPhaseStartWait,      // the start-up's shader warm-up before the first picture
  kPhaseCount
};

struct LOAD_PHASE_TIMES {
  double wall_ms[kPhaseCount] = {};
  double cpu_ms[kPhaseCount] = {};
};

// Switches counting on (from the calling thread) or off; both reset the sums.
void EnableLoadPhases(bool on);
LOAD_PHASE_TIMES GetLoadPhases();
const char* LoadPhaseName(int phase);

// The whole-process benchmark's view of one viewer run: when the
// environment names a file in TANDORIA_LOAD_PHASES, StartLoadPhaseFile
// switches counting on, and WriteLoadPhaseFile writes there one line
// "NAME WALL_MS CPU_MS" a phase (names with spaces as underscores), then
// "main_entry_ns N" (CLOCK_MONOTONIC when counting began, for the process's
// start before main) and "end_ns N". Both do nothing without the variable.
void StartLoadPhaseFile();
// True while counting is on.
bool LoadPhasesEnabled();
void WriteLoadPhaseFile();

class LoadPhaseScope {
 public:
  explicit LoadPhaseScope(LoadPhase phase);
  ~LoadPhaseScope();
  LoadPhaseScope(const LoadPhaseScope&) = delete;
  LoadPhaseScope& operator=(const LoadPhaseScope&) = delete;

 private:
  void Charge();
  LoadPhase phase_;
  bool active_ = false;
  LoadPhaseScope* outer_ = nullptr;
  int64_t wall_start_ = 0;
  int64_t cpu_start_ = 0;
};

}  // namespace plat
