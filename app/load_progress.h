#pragma once
// What the viewer shows while a model load, or a wait for a motion's bake,
// takes long (seconds for a large model with a long motion): a progress
// bar on the drawing screen (window) or a line on standard error
// (headless), and the way to stop it.
#include <cstdint>
#include <string>

#include "readmodel/load_param.h"

// Loads a model with the load settings' progress hook in place (the hook
// hears the load's motion steps, not the bake on its helper thread). With
// a window, once the load has taken half a second (a shorter one leaves
// the window as it was), the drawing screen shows the motion number and
// percentage at most 20 times a second, and less often when a picture is
// slow to make (no more than a twentieth of the time goes to them; no wait
// for the vertical blank); window events keep flowing 20 times a second.
// Headless, a load that runs past a second is told on standard error (one
// line rewritten in place on a terminal, else a line a second) and the
// line ends with a newline. Closing the window or holding Escape stops the
// load. What LoadModel returns: the handle, -1, or kLoadCancelled after a
// stop.
int LoadModelWithProgress(const std::string& path);

// Waits, with the same progress shown, until the streamed bake of the
// model instance has put every motion in place (an export and a pose dump
// need the whole motion). 0 at once when nothing is being baked; 0 when
// all is in place, kLoadCancelled after a stop.
int WaitForBakeWithProgress(int model);
// The same for one motion: waits until frame time of the set is final
// (time < 0: the whole set in place), the set baked first. 0, kLoadCancelled
// after a stop, -1 when the set's bake failed before that frame.
int WaitForMotionWithProgress(int model, int set_index, float time);

// One load's or wait's reports.
struct LOAD_PROGRESS_STATE {
  uint32_t start = 0;
  uint32_t last_check = 0;
  uint32_t last_line = 0;
  uint32_t next_picture = 0;  // window: no picture before this tick
  // The cheapest picture so far in ms, the first left out (it sets up the
  // font and the shaders); the most for none yet.
  uint32_t picture_cost = UINT32_MAX;
  int pictures = 0;
  bool headless = false;
  bool terminal = false;   // headless standard error is a terminal: one line, rewritten
  bool line_open = false;  // a rewritten line waits for its newline
  int shown_motion = -1;   // the motion of the last line
  int shown_percent = -1;  // and its percentage
  int ended_motion = -1;   // the motion whose last line was shown
};

// The progress hook in the load settings, and the window's vertical-blank
// wait off, for one load or wait; both put back when it ends. Hook() is
// what the load settings hear.
class LoadProgressScope {
 public:
  LoadProgressScope();
  ~LoadProgressScope();
  LoadProgressScope(const LoadProgressScope&) = delete;
  LoadProgressScope& operator=(const LoadProgressScope&) = delete;
  MODEL_LOAD_PROGRESS Hook();

 private:
  LOAD_PROGRESS_STATE state_;
  int vsync_;
};
