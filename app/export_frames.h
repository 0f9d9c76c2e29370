#pragma once
// What the image and the video export share: which frames they cover, how
// a frame is drawn, and the progress the user sees.
#include <chrono>
#include <cstdint>
#include <string>

#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// The number of frames a whole export covers: play times 0, 1, 2, ... up to
// the total time (one when there is no motion).
int ExportFrameCount(float total_time);
// A byte count for people: "812 KB", "4.3 MB", "23.1 GB".
std::string ReadableSize(int64_t bytes);
// A duration for people: "0:42", "12:05", "1:02:03".
std::string ReadableDuration(double seconds);

// The frames of one export, first to last, both included.
struct EXPORT_FRAMES {
  int first = 0;
  int last = 0;
  int Count() const { return last - first + 1; }
};
// The motion's frames cut to the asked range (-1: an open end). 0, or -1
// with one line for the user when the range holds none of them.
int ChooseExportFrames(float total_time, int asked_first, int asked_last, EXPORT_FRAMES& frames);

// Sets the time and draws both views of one export frame, its eye pair
// smoothed along the export's frames.
void DrawExportFrame(VIEWER_STATE& v, const STEREO_RIG& rig, VIEW_DEPTH& depth);
// Sets the time and chooses the eye pair of one export frame whose eyes are
// drawn one by one across the whole screen.
EYE_PAIR ExportEyePair(VIEWER_STATE& v, const STEREO_RIG& rig, VIEW_DEPTH& depth);
// Sets the time and draws one eye's view across the whole screen.
void DrawExportEye(VIEWER_STATE& v, const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half);

// Multisampling while an export runs: exports are always anti-aliased,
// whatever the screen uses; the screen's own setting comes back after.
class ExportAntiAliasing {
 public:
  ExportAntiAliasing();
  ~ExportAntiAliasing();
  ExportAntiAliasing(const ExportAntiAliasing&) = delete;
  ExportAntiAliasing& operator=(const ExportAntiAliasing&) = delete;

 private:
  int screen_samples_;
};

// A line for the user: the error log (standard error) and, with a window,
// the on-screen console.
void TellUser(const std::string& line);

// Time spent in each step of an export, in seconds. The encoder's steps run
// on their own thread, beside the drawing.
struct EXPORT_TIMES {
  double total = 0.0;
  double draw = 0.0;    // drawing the views (finished, when measured apart)
  double read = 0.0;    // reading the pictures back from the GPU
  double encode = 0.0;  // turning pictures into file bytes
  double write = 0.0;   // writing the files
  double wait = 0.0;    // the drawing waiting for the encoder
};

// "frame n of N ... time left" over the picture (windowed) or on standard
// error (headless: a rewritten line on a terminal, else a line every tenth).
class ExportProgress {
 public:
  ExportProgress(int total, std::string where);
  void Show(const VIEWER_STATE& v, int done);
  // Ends the terminal's rewritten line.
  void End();

 private:
  std::string Line(int done) const;
  int total_;
  std::string where_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_shown_{};
  int last_tenth_ = 0;
  bool terminal_line_ = false;
};
