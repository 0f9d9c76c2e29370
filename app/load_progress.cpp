#include "app/load_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "readmodel/load_param.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "platform/draw2d.h"
#include "platform/input.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"
#include "platform/view3d.h"

namespace {

constexpr uint32_t kCheckIntervalMs = 50;  // events and keys 20 times a second, pictures at most
// A picture may take at most a twentieth of the bake's time: a software
// renderer needs over 10 ms for one, a graphics card well under 1.
constexpr uint32_t kPictureCostFactor = 20;
constexpr uint32_t kHeadlessDelayMs = 1000;  // shorter bakes print nothing
// A load or wait shorter than this leaves the window as it was (the model
// on screen, when another one loads), rather than flashing a bar.
constexpr uint32_t kWindowDelayMs = 500;
constexpr uint32_t kLogLineIntervalMs = 1000;  // standard error that is no terminal
constexpr int kKeyEscape = 0x01;
constexpr int kBarHeight = 24;
constexpr int kMargin = 16;

// Closing the window (kept by the platform for the frame loop too) or a
// held Escape.
bool StopAsked() {
  if (plat::ProcessMessages() != 0) return true;
  char keys[256];
  return plat::GetKeyStates(keys) == 0 && keys[kKeyEscape] != 0;
}

void DrawProgressBar(const char* text, float fraction) {
  const int w = plat::GetScreenWidth(), h = plat::GetScreenHeight();
  plat::SetDrawArea(0, 0, w, h);
  plat::ClearDrawScreen();
  const int bar_width = w / 2;
  const int x = (w - bar_width) / 2, y = h / 2;
  const int text_y = y - plat::kFontSize - kMargin;
  // A dark panel under it all: the background may be light or dark.
  plat::DrawBox(x - kMargin, text_y - kMargin, x + bar_width + kMargin, y + kBarHeight + kMargin,
                plat::MakeColor(32, 32, 32), 1);
  plat::DrawText(x, text_y, text, plat::MakeColor(255, 255, 255));
  plat::DrawBox(x, y, x + bar_width, y + kBarHeight, plat::MakeColor(255, 255, 255), 0);
  const int filled = static_cast<int>(static_cast<float>(bar_width - 4) * fraction);
  if (filled > 0) {
    plat::DrawBox(x + 2, y + 2, x + 2 + filled, y + kBarHeight - 2, plat::MakeColor(80, 160, 255),
                  1);
  }
  plat::Present();
}

void EndLine(LOAD_PROGRESS_STATE& s) {
  if (!s.line_open) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  s.line_open = false;
}

// On a terminal the line of a motion is rewritten in place and ends with
// the motion; elsewhere (a log file, a pipe) every report is a line.
void PrintProgressLine(LOAD_PROGRESS_STATE& s, const char* text, bool motion_done, uint32_t now) {
  if (s.terminal) {
    std::fprintf(stderr, "\r%s\033[K%s", text, motion_done ? "\n" : "");
    s.line_open = !motion_done;
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
  s.last_line = now;
}

// Headless: nothing for the first second; then the line at every check on a
// terminal, else once a second; and the end of every motion that was shown,
// once (a wait hears "done" until every key is in place).
void ShowHeadless(LOAD_PROGRESS_STATE& s, int motion_number, int percent, const char* text,
                  float fraction, uint32_t now) {
  if (now - s.start < kHeadlessDelayMs) return;
  const bool shown = s.shown_motion == motion_number;
  if (fraction >= 1.0f) {
    if (shown && s.ended_motion != motion_number) {
      PrintProgressLine(s, text, true, now);
      s.ended_motion = motion_number;
    }
    return;
  }
  if (s.ended_motion == motion_number) return;
  if (shown && percent == s.shown_percent) return;
  if (!s.terminal && shown && now - s.last_line < kLogLineIntervalMs) return;
  PrintProgressLine(s, text, false, now);
  s.shown_motion = motion_number;
  s.shown_percent = percent;
}

int ReportProgress(void* user, int motion_number, int /*motion_count*/, float fraction) {
  LOAD_PROGRESS_STATE& s = *static_cast<LOAD_PROGRESS_STATE*>(user);
  const uint32_t now = plat::GetTickCount();
  // The end of a motion is always shown: the last picture or line says 100%.
  if (now - s.last_check < kCheckIntervalMs && fraction < 1.0f) return 0;
  s.last_check = now;
  if (StopAsked()) {
    EndLine(s);  // the loader's line follows on a line of its own
    return 1;
  }
  const int percent = static_cast<int>(fraction * 100.0f);
  char text[256];
  std::snprintf(text, sizeof text, plat::Msg(plat::kMsgBakeProgress), motion_number, percent);
  if (s.headless) {
    ShowHeadless(s, motion_number, percent, text, fraction, now);
  } else if (now - s.start >= kWindowDelayMs &&
             (fraction >= 1.0f || static_cast<int32_t>(now - s.next_picture) >= 0)) {
    DrawProgressBar(text, fraction);
    const uint32_t after = plat::GetTickCount();
    if (s.pictures++ > 0) s.picture_cost = std::min(s.picture_cost, after - now);
    const uint32_t cost = s.picture_cost == UINT32_MAX ? 0 : s.picture_cost;
    s.next_picture = after + std::max(kCheckIntervalMs, kPictureCostFactor * cost);
  }
  return 0;
}

}  // namespace

LoadProgressScope::LoadProgressScope() : vsync_(plat::GetWaitVSync()) {
  state_.start = state_.last_check = state_.next_picture = plat::GetTickCount();
  state_.headless = plat::IsHeadless() != 0;
  state_.terminal = state_.headless && isatty(STDERR_FILENO);
  GlobalLoadSettings().progress = Hook();
  // A picture must not wait up to a refresh interval of the bake's time.
  if (!state_.headless) plat::SetWaitVSync(0);
}

MODEL_LOAD_PROGRESS LoadProgressScope::Hook() {
  return MODEL_LOAD_PROGRESS{ReportProgress, &state_};
}

LoadProgressScope::~LoadProgressScope() {
  GlobalLoadSettings().progress = MODEL_LOAD_PROGRESS{};
  if (!state_.headless) plat::SetWaitVSync(vsync_);
  EndLine(state_);
}

int LoadModelWithProgress(const std::string& path) {
  LoadProgressScope scope;
  return LoadModel(path);
}

namespace {

// Runs a wait for the bake with its progress shown; with nothing left to
// bake it runs without (the finished keys go in place at once).
template <class Wait>
int WithBakeProgress(int model, Wait wait) {
  if (GetModelBakeProgress(model) < 0.0f) return wait(MODEL_LOAD_PROGRESS{});
  LoadProgressScope scope;
  return wait(scope.Hook());
}

}  // namespace

int WaitForBakeWithProgress(int model) {
  return WithBakeProgress(
      model, [model](MODEL_LOAD_PROGRESS hook) { return WaitForModelBake(model, hook); });
}

int WaitForMotionWithProgress(int model, int set_index, float time) {
  return WithBakeProgress(model, [=](MODEL_LOAD_PROGRESS hook) {
    return WaitForMotionFrame(model, set_index, time, hook);
  });
}
