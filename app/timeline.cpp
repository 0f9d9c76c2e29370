#include "app/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/bake_status.h"
#include "app/control_panel.h"
#include "app/scene_models.h"
#include "runtime/animation_playback.h"
#include "platform/draw2d.h"
#include "platform/messages.h"
#include "platform/timer.h"

namespace {

constexpr int kTrackHeight = 10;
constexpr int kKnobHalfWidth = 5;
constexpr int kGrabMargin = 10;  // the track takes clicks this far above and below it
constexpr int kRowGap = 10;      // between the button and the motion line
// The click latch while the timeline's knob is dragged: neither the panel
// toggle (which waits for 0) nor the depth slider (0 or 2) reacts to it.
constexpr int kTimelineDragLatch = 3;

constexpr TIMELINE_LAYOUT kLarge = {300, 190, 222, 250, 290, 110, 400};
constexpr TIMELINE_LAYOUT kSmall = {180, 128, 156, 178, 212, 100, 400};

bool OverTrack(const VIEWER_STATE& v, const TIMELINE_LAYOUT& l) {
  return v.mouse_x >= l.left && v.mouse_x <= l.left + l.width &&
         v.mouse_y >= l.track_y - kGrabMargin &&
         v.mouse_y <= l.track_y + kTrackHeight + kGrabMargin;
}

// Starts a drag with a press on the track, keeps it while the left button
// is held (wherever the mouse goes) and seeks to the mouse each frame.
void RunScrub(VIEWER_STATE& v, const TIMELINE_LAYOUT& l) {
  if (!v.left_held) return;
  const bool dragging = v.click_latch == kTimelineDragLatch;
  if (!dragging && !(v.click_latch == 0 && OverTrack(v, l))) return;
  v.click_latch = kTimelineDragLatch;
  // No button clicks while the knob is dragged over one.
  Panel().button_latch = 1;
  SeekPlayClock(v.clock, TimelineTimeAt(l, v.total_time, v.mouse_x), plat::GetTickCount());
  TakeClockTime(v);
  SetSceneTime(v, v.play_time);
}

void DrawTrack(const VIEWER_STATE& v, const TIMELINE_LAYOUT& l) {
  const PANEL_STATE& p = Panel();
  plat::DrawBox(l.left, l.track_y, l.left + l.width, l.track_y + kTrackHeight, p.text_colour, 0);
  const double fraction = std::clamp(v.clock.time / v.total_time, 0.0, 1.0);
  const int knob_x = l.left + static_cast<int>(fraction * l.width);
  // The played part, inside the frame.
  plat::DrawBox(l.left + 2, l.track_y + 2, knob_x, l.track_y + kTrackHeight - 2,
                plat::MakeColor(80, 160, 255), 1);
  plat::DrawBox(knob_x - kKnobHalfWidth, l.track_y - kGrabMargin, knob_x + kKnobHalfWidth,
                l.track_y + kTrackHeight + kGrabMargin, p.text_colour, 1);
}

void DrawTimes(const VIEWER_STATE& v, const TIMELINE_LAYOUT& l) {
  char text[128];
  std::snprintf(text, sizeof text, plat::Msg(plat::kMsgTimelineTime),
                FormatPlayTime(v.clock.time).c_str(), FormatPlayTime(v.total_time).c_str(),
                static_cast<int>(v.clock.time), static_cast<int>(v.total_time));
  plat::DrawText(l.left, l.time_y, text, Panel().text_colour);
}

void RunPlayButton(VIEWER_STATE& v, const TIMELINE_LAYOUT& l) {
  const char* label = plat::Msg(v.clock.paused ? plat::kMsgPlay : plat::kMsgPause);
  if (DrawButton(v, l.button_top, l.left, l.left + l.button_width, l.button_bottom, label)) {
    TogglePlayClockPause(v.clock, plat::GetTickCount());
  }
}

void DrawMotionLine(const VIEWER_STATE& v, const TIMELINE_LAYOUT& l) {
  const int count = static_cast<int>(v.motion_names.size());
  if (count < 2 || v.motion_index < 0 || v.motion_index >= count) return;
  char text[512];
  std::snprintf(text, sizeof text, plat::Msg(plat::kMsgMotionOf), v.motion_index + 1, count,
                ShownMotionName(v, v.motion_index).c_str());
  const int x = l.left + l.button_width + kRowGap;
  const int y = l.button_top + (l.button_bottom - l.button_top) / 2 - 10;
  plat::DrawText(x, y, FitText(text, l.left + l.width - x), Panel().text_colour);
}

}  // namespace

TIMELINE_LAYOUT TimelineLayout(const VIEWER_STATE& v, int origin_x, int origin_y) {
  TIMELINE_LAYOUT l = v.small_layout ? kSmall : kLarge;
  l.left += origin_x;
  l.time_y += origin_y;
  l.track_y += origin_y;
  l.button_top += origin_y;
  l.button_bottom += origin_y;
  return l;
}

std::string FormatPlayTime(double frames) {
  const double seconds = frames > 0.0 ? frames / 30.0 : 0.0;
  const long whole = static_cast<long>(std::floor(std::min(seconds, 1e9)));
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string FitText(const std::string& text, int width) {
  if (plat::TextWidth(text) <= width) return text;
  static const std::string kEllipsis = "\u2026";
  std::string cut = text;
  while (!cut.empty()) {
    // Drop one UTF-8 character: bytes up to and including its lead byte.
    unsigned char dropped = 0;
    do {
      dropped = static_cast<unsigned char>(cut.back());
      cut.pop_back();
    } while (!cut.empty() && (dropped & 0xC0) == 0x80);
    if (plat::TextWidth(cut + kEllipsis) <= width) return cut + kEllipsis;
  }
  return kEllipsis;
}

double TimelineTimeAt(const TIMELINE_LAYOUT& layout, float length, int mouse_x) {
  if (!(length > 0.0f) || layout.width <= 0) return 0.0;
  const double fraction =
      std::clamp(static_cast<double>(mouse_x - layout.left) / layout.width, 0.0, 1.0);
  return fraction * length;
}

void RunTimeline(VIEWER_STATE& v, int origin_x, int origin_y) {
  if (!(v.total_time > 0.0f)) return;
  const TIMELINE_LAYOUT l = TimelineLayout(v, origin_x, origin_y);
  RunScrub(v, l);
  DrawTimes(v, l);
  DrawTrack(v, l);
  RunPlayButton(v, l);
  DrawMotionLine(v, l);
}
