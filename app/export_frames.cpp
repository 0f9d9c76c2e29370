/*
 * Exports the dance frame by frame: it picks the range of whole play-time frames, moves the scene
 * to each frame's time and draws it with the rig and light the views would show, and reports
 * progress as it goes. SetExportTime comes first in each draw call, since it resets the draw area,
 * clears the screen and sets the scene's time. One VIEW_DEPTH carries the eye pair's smoothing
 * across the run, and ExportStep gives it the play time between frames. ExportAntiAliasing
 * multisamples the drawing only for its own lifetime, and ExportProgress writes to a terminal, a
 * pipe or the window.
 */
#include "app/export_frames.h"

#include "app/dance_camera.h"
#include "app/view_depth.h"
#include "app/dance_light.h"
#include "app/scene_models.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "runtime/animation_playback.h"
#include "platform/draw2d.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/number_text.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/view3d.h"

namespace {

constexpr int kProgressX = 10;
// Play time counts frames at 30 per second; ExportStep divides by this to hand the smoothing
// seconds.
constexpr float kPlayFramesPerSecond = 30.0f;
constexpr int kProgressLift = 30;
// A terminal's line is rewritten at most this often.
constexpr auto kTerminalInterval = std::chrono::milliseconds(100);
// The time left is guessed once this many frames were done.
constexpr int kFramesBeforeGuess = 5;

void SetExportTime(VIEWER_STATE& v) {
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::SetCameraScreenCenter(static_cast<float>(v.screen_width / 2),
                              static_cast<float>(v.screen_height / 2));
  plat::ClearDrawScreen();
  SetSceneTime(v, v.play_time);
  v.shown_time = v.play_time;
}

// The play time between the export's frames, in seconds.
float ExportStep(const VIEW_DEPTH& depth, const VIEWER_STATE& v) {
  // A negative depth.time means no frame came before, so the step is 0.
  if (depth.time < 0.0f) return 0.0f;
  return (v.play_time - depth.time) / kPlayFramesPerSecond;
}

}  // namespace

int ExportFrameCount(float total_time) {
  // Zero, negative or NaN totals give frame 0 alone; a total of 95.5 gives frames 0 to 95, so 96.
  if (!(total_time > 0.0f)) return 1;
  // Whole frames 0 .. floor(total), counted in integers: a float count stops
  // growing at 2^24. A time beyond an int's range is cut to the most frames.
  const double last = std::floor(static_cast<double>(total_time));
  // The +1 below cannot overflow once the last frame stays under INT_MAX - 1.
  if (last >= static_cast<double>(INT_MAX - 1)) return INT_MAX;
  return static_cast<int>(last) + 1;
}

std::string ReadableSize(int64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Example: 1234567 bytes becomes 1234.567 KB, then 1.234567 MB, printed "1.2 MB"; 12345678
  // prints "12 MB". Units stop at TB.
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  // A dot before the decimal under any locale, as every number we print.
  if (unit == 0) return std::to_string(bytes) + " " + kUnits[0];
  return plat::FixedText(value, value < 10.0 ? 1 : 0) + " " + kUnits[unit];
}

std::string ReadableDuration(double seconds) {
  // Negative or NaN seconds show as 0:00; 125 gives "2:05" and 3725 gives "1:02:05".
  const long total = seconds > 0.0 ? std::lround(seconds) : 0;
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

int ChooseExportFrames(float total_time, int asked_first, int asked_last, EXPORT_FRAMES& frames) {
  const int last_frame = ExportFrameCount(total_time) - 1;
  // A negative asked bound means none was asked, and a last beyond the final frame is cut to it.
  // With a total of 95.5 and 100 asked as first, first 100 > last 95, so the line shows "100:" and
  // 95, and the call returns -1.
  frames.first = asked_first < 0 ? 0 : asked_first;
  frames.last = asked_last < 0 || asked_last > last_frame ? last_frame : asked_last;
  if (frames.first <= frames.last) return 0;
  const std::string first = asked_first < 0 ? "" : std::to_string(asked_first);
  const std::string last = asked_last < 0 ? "" : std::to_string(asked_last);
  char line[512];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportRangeEmpty),
                (first + ":" + last).c_str(), last_frame);
  TellUser(line);
  return -1;
}

// The export draws what the views show: the dance's camera when they follow
// it, at the exported time.
void DrawExportFrame(VIEWER_STATE& v, const STEREO_RIG& rig, VIEW_DEPTH& depth) {
  SetExportTime(v);
  ApplyDanceLight(v, v.play_time);
  const STEREO_RIG shown = ShownStereoRig(v, rig, v.play_time);
  const EYE_PAIR eyes =
      NextEyePair(depth, v, shown, v.screen_width / 2, v.screen_height, ExportStep(depth, v));
  DrawStereoPair(shown, eyes, v.screen_width, v.screen_height, SceneModels(v));
}

// Measures the pair once per frame without drawing; DrawExportEye then draws each half with it, so
// both eyes share one pair and the smoothing steps once.
EYE_PAIR ExportEyePair(VIEWER_STATE& v, const STEREO_RIG& rig, VIEW_DEPTH& depth) {
  SetExportTime(v);
  const STEREO_RIG shown = ShownStereoRig(v, rig, v.play_time);
  return NextEyePair(depth, v, shown, v.screen_width, v.screen_height, ExportStep(depth, v));
}

void DrawExportEye(VIEWER_STATE& v, const STEREO_RIG& rig, const EYE_PAIR& eyes, ViewHalf half) {
  SetExportTime(v);
  ApplyDanceLight(v, v.play_time);
  DrawStereoEye(ShownStereoRig(v, rig, v.play_time), eyes, half, v.screen_width, v.screen_height,
                SceneModels(v));
}

// Multisampling is switched on only when the screen had none, and the destructor switches it off
// only then, so a screen already multisampled keeps its own setting.
ExportAntiAliasing::ExportAntiAliasing() : screen_samples_(plat::GetDrawScreenSamples()) {
  if (screen_samples_ == 0) plat::SetDrawScreenSamples(kAntiAliasSamples);
}

ExportAntiAliasing::~ExportAntiAliasing() {
  if (screen_samples_ == 0) plat::SetDrawScreenSamples(0);
}

void TellUser(const std::string& line) {
  plat::LogAdd("%s", line.c_str());
  if (!plat::IsHeadless()) plat::ConsolePrintf("%s", line.c_str());
}

ExportProgress::ExportProgress(int total, std::string where)
    : total_(total), where_(std::move(where)), start_(std::chrono::steady_clock::now()) {}

std::string ExportProgress::Line(int done) const {
  char line[1024];
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // No time left is guessed for the first 5 frames or once done. Example: 20 s for 10 of 100
  // frames leaves 20/10*90 = 180 s, shown "3:00".
  if (done < kFramesBeforeGuess || done >= total_) {
    std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportProgress), done, total_,
                  where_.c_str());
  } else {
    const double left = elapsed / done * (total_ - done);
    std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportProgressLeft), done, total_,
                  where_.c_str(), ReadableDuration(left).c_str());
  }
  return line;
}

void ExportProgress::Show(const VIEWER_STATE& v, int done) {
  if (plat::IsHeadless()) {
    const auto now = std::chrono::steady_clock::now();
    if (isatty(STDERR_FILENO)) {
      // The terminal line is rewritten in place at most every 100 ms, but the last frame always
      // shows.
      if (done < total_ && now - last_shown_ < kTerminalInterval) return;
      last_shown_ = now;
      std::fprintf(stderr, "\r%s\033[K", Line(done).c_str());
      terminal_line_ = true;
    } else {
      // Output that is not a terminal gets one line per tenth done: 25 of 250 frames is tenth 1. A
      // total of 0 counts as tenth 10.
      const int tenth = total_ > 0 ? done * 10 / total_ : 10;
      if (tenth == last_tenth_) return;
      last_tenth_ = tenth;
      std::fprintf(stderr, "%s\n", Line(done).c_str());
    }
    std::fflush(stderr);
    return;
  }
  const std::string line = Line(done);
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  const int y = v.screen_height - kProgressLift;
  // A black box runs from just above the text to the screen's bottom, with the text's margin on
  // both sides.
  plat::DrawBox(0, y - 4, plat::TextWidth(line.c_str()) + 2 * kProgressX, v.screen_height,
                plat::MakeColor(0, 0, 0), 1);
  plat::DrawText(kProgressX, y, line.c_str(), plat::MakeColor(255, 255, 255));
  plat::Present();
  // Keeps the window alive; a close request is kept for the frame loop.
  plat::ProcessMessages();
}

void ExportProgress::End() {
  // Closes the rewritten terminal line so later output starts on a line of its own.
  if (terminal_line_) std::fputc('\n', stderr);
  terminal_line_ = false;
}
