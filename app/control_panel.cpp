/*
 * Draws the overlay the right mouse button brings up: a backdrop model, a depth budget slider with
 * its labels and notes, and rows of buttons that switch reference marks, stereo method,
 * background, shadows, floor and dance camera, load a model or export. RunControlPanel runs every
 * widget once per frame in a fixed order; each widget reads the mouse from VIEWER_STATE and
 * reports a click only for the frame it happened in. Shared state lives in the single Panel()
 * record: the origin is copied from the chosen layout at the start of each frame, and every other
 * widget positions itself from it. One button latch serves all buttons, so a held press clicks
 * only once. InitPanelColours sets the colours and the background flag.
 */
#include "app/control_panel.h"

#include "app/dance_camera.h"
#include "app/motion_export.h"
#include "app/scene_look.h"
#include "app/video_export.h"
#include "app/viewer_actions.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/model_draw.h"
#include "runtime/model_system.h"
#include "runtime/animation_playback.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"
#include "platform/view3d.h"

namespace {

// Width of the slider track in pixels. DrawSlider's scale uses the same 400, and its red end cap
// starts at 390.
constexpr int kSliderWidth = 400;
constexpr int kLargeCameraButtonWidth = 170;
constexpr int kSmallCameraButtonWidth = 150;
constexpr int kLargeSceneButtonWidth = 126;
constexpr int kSmallSceneButtonWidth = 126;
// Three scene buttons of 126 plus two gaps of 11 add up to 400, the slider's width.
constexpr int kSceneButtonGap = 11;

// Positions of one screen size, relative to the origin.
struct PANEL_LAYOUT {
  // Copied into Panel() at the start of each frame; every other offset here is relative to it.
  int origin_x, origin_y;
  int column;  // x offset of labels and the slider
  int value_x, high_label_x;
  int notes_y, escape_y;
  int button_width;
  // Rows 0 to 4 are, in use, reference marks, stereo method, invert background, load model and
  // export. Tops and bottoms are offsets from origin_y, so row 0 starts 20 pixels above it.
  int button_tops[5], button_bottoms[5];
  int choice_top, choice_bottom;  // the export's choice, between the depth notes and Escape
};

// With origin (450, 500), the slider and labels start at x = 750 and the depth value at x = 1070.
// Row 0 spans y 480 to 530.
constexpr PANEL_LAYOUT kLargeLayout = {
    450, 500, 300, 620, 615, 80, 150, 200, {-20, 50, 120, 190, 260}, {30, 100, 170, 240, 310},
    50,  100};
constexpr PANEL_LAYOUT kSmallLayout = {
    350, 400, 180, 500, 495, 50, 100, 150, {-20, 30, 80, 130, 180}, {20, 70, 120, 170, 220},
    48,  88};

const PANEL_LAYOUT& LayoutFor(const VIEWER_STATE& v) {
  return v.small_layout ? kSmallLayout : kLargeLayout;
}

// Resets the draw area to the whole screen and aims the camera from (0, 5, -15) at (0, 5, 0)
// before the backdrop is drawn. If the draw fails, a message is written at (50, 440).
void DrawBackdrop(const VIEWER_STATE& v) {
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::SetCameraScreenCenter(static_cast<float>(v.screen_width / 2),
                              static_cast<float>(v.screen_height / 2));
  plat::SetCameraPositionAndTarget(VECTOR3F{0, 5, -15}, VECTOR3F{0, 5, 0});
  if (DrawModel(v.backdrop) == -1) {
    plat::DrawText(50, 440, plat::Msg(plat::kMsgDrawFailed), plat::MakeColor(255, 255, 255));
  }
}

void DrawLabels(const VIEWER_STATE& v, const STEREO_RIG& rig, const PANEL_LAYOUT& l) {
  const PANEL_STATE& p = Panel();
  const int x = p.origin_x, y = p.origin_y;
  plat::DrawText(x + l.column, y - 30, plat::Msg(plat::kMsgAngle), p.text_colour);
  plat::DrawTextF(x + l.value_x, y - 30, p.text_colour, "%.2f",
                  static_cast<double>(rig.depth_budget));
  plat::DrawText(x + l.column, y + 20, plat::Msg(plat::kMsgEasierOnTheEyes), p.text_colour);
  // The label ends with the slider at the latest: a longer translation moves
  // left instead of running past the panel's edge.
  const char* high = plat::Msg(plat::kMsgPopsOut);
  // For example, with high_label_x 615, column 300 and a label 100 pixels wide, the limit is x +
  // 600. The label then starts at x + 600 instead of x + 615.
  const int high_x =
      std::min(x + l.high_label_x, x + l.column + kSliderWidth - plat::TextWidth(high));
  plat::DrawText(high_x, y + 20, high, p.text_colour);
  (void)v;
}

// The two no-motion lines appear only when v.no_motion is set; the Escape note is always drawn.
void DrawNotes(const VIEWER_STATE& v, const PANEL_LAYOUT& l) {
  const PANEL_STATE& p = Panel();
  const int x = p.origin_x + l.column, y = p.origin_y;
  if (v.no_motion) {
    plat::DrawText(x, y + l.notes_y, plat::Msg(plat::kMsgNoPlayableMotion), p.text_colour);
    plat::DrawText(x, y + l.notes_y + 20, plat::Msg(plat::kMsgInitialPose), p.text_colour);
  }
  plat::DrawText(x, y + l.escape_y, plat::Msg(plat::kMsgEscapeQuits), p.text_colour);
}

// All rows share the same left edge (origin_x) and width; only the row's top and bottom come from
// the layout.
int PanelButton(const VIEWER_STATE& v, const PANEL_LAYOUT& l, int row, const char* label) {
  const PANEL_STATE& p = Panel();
  return DrawButton(v, p.origin_y + l.button_tops[row], p.origin_x, p.origin_x + l.button_width,
                    p.origin_y + l.button_bottoms[row], label);
}

// When the button turns marks on, it is redrawn with the "on" label in the same frame. That second
// call cannot click again, because the first call already set the shared latch.
void RunToggleButtons(const VIEWER_STATE& v, STEREO_RIG& rig, const PANEL_LAYOUT& l) {
  if (!rig.reference_marks) {
    if (PanelButton(v, l, 0, plat::Msg(plat::kMsgMarksOff))) {
      rig.reference_marks = 1;
      PanelButton(v, l, 0, plat::Msg(plat::kMsgMarksOn));
    }
  } else if (PanelButton(v, l, 0, plat::Msg(plat::kMsgMarksOn))) {
    rig.reference_marks = 0;
  }
  // Each click flips the method between 0 and 1.
  if (rig.method == 0) {
    if (PanelButton(v, l, 1, plat::Msg(plat::kMsgCrossEyed))) rig.method = 1;
  } else if (PanelButton(v, l, 1, plat::Msg(plat::kMsgParallel))) {
    rig.method = 0;
  }
}

// Clearing background_count drops any preset colour before the switch. Each click then alternates
// between white and black, and the flag follows.
void RunBackgroundButton(const VIEWER_STATE& v, const PANEL_LAYOUT& l) {
  if (!PanelButton(v, l, 2, plat::Msg(plat::kMsgInvertBackground))) return;
  PANEL_STATE& p = Panel();
  // Black or white replaces a chosen colour.
  SceneLook().background_count = 0;
  ApplySceneLook(SceneLook());
  if (!p.background_inverted) {
    plat::SetBackgroundColor(255, 255, 255);
    p.background_inverted = 1;
  } else {
    plat::SetBackgroundColor(0, 0, 0);
    p.background_inverted = 0;
  }
}

// Above the depth slider, in the right column: the shadows and the floor
// switched, and the background stepped through its colours.
void RunSceneButtons(const VIEWER_STATE& v, const PANEL_LAYOUT& l) {
  const PANEL_STATE& p = Panel();
  SCENE_LOOK& look = SceneLook();
  const int width = v.small_layout ? kSmallSceneButtonWidth : kLargeSceneButtonWidth;
  // Large layout: the top is 405 above the origin's 500, so y = 395, and the bottom is 435. The
  // lefts are 750, 887 and 1024, and the last button ends at 1150, the slider's right end.
  const int top = p.origin_y - (v.small_layout ? 85 : 105);
  const int bottom = top + (v.small_layout ? 30 : 40);
  int left = p.origin_x + l.column;
  const auto button = [&](const char* label) {
    const int clicked = DrawButton(v, top, left, left + width, bottom, label);
    left += width + kSceneButtonGap;
    return clicked != 0;
  };
  bool changed = false;
  if (button(plat::Msg(look.shadows ? plat::kMsgShadowsOn : plat::kMsgShadowsOff))) {
    look.shadows = look.shadows ? 0 : 1;
    changed = true;
  }
  if (button(plat::Msg(look.floor ? plat::kMsgFloorOn : plat::kMsgFloorOff))) {
    look.floor = look.floor ? 0 : 1;
    changed = true;
  }
  if (button(plat::Msg(plat::kMsgBackgroundColour))) {
    StepBackgroundPreset(look);
    // A count of zero after stepping means no preset is chosen. The background then falls back to
    // black or white, following the invert flag.
    if (look.background_count == 0) {
      const int c = p.background_inverted ? 255 : 0;
      plat::SetBackgroundColor(c, c, c);
    }
    changed = true;
  }
  // The look is applied once, however many of the three buttons changed it.
  if (changed) ApplySceneLook(look);
}

// In the right column's "Esc" row, at its right end, while the played
// motion has a camera: which camera the views follow; a click switches, as
// C does.
void RunDanceCameraButton(const VIEWER_STATE& v, const PANEL_LAYOUT& l) {
  if (!HasDanceCamera(v)) return;
  const PANEL_STATE& p = Panel();
  const int width = v.small_layout ? kSmallCameraButtonWidth : kLargeCameraButtonWidth;
  // The button's right edge lines up with the slider's right end.
  const int right = p.origin_x + l.column + kSliderWidth;
  const int top = p.origin_y + l.escape_y - (v.small_layout ? 7 : 10);
  const int bottom = top + (v.small_layout ? 30 : 35);
  const char* label = plat::Msg(ShowsDanceCamera(v) ? plat::kMsgDanceCamera : plat::kMsgFreeCamera);
  // This calls the same toggle that the C key uses.
  if (DrawButton(v, top, right - width, right, bottom, label)) ToggleDanceCamera();
}

// The export button and, in the labels' column between the depth notes and
// the Escape note (the timeline takes the bottom of that column), the choice
// between images and a video.
void RunExportButtons(VIEWER_STATE& v, const STEREO_RIG& rig, const PANEL_LAYOUT& l) {
  const PANEL_STATE& p = Panel();
  const int left = p.origin_x + l.column;
  const char* choice =
      plat::Msg(v.export_video ? plat::kMsgExportAsVideo : plat::kMsgExportAsImages);
  if (DrawButton(v, p.origin_y + l.choice_top, left, left + l.button_width,
                 p.origin_y + l.choice_bottom, choice)) {
    v.export_video = v.export_video ? 0 : 1;
  }
  // Remembered so that the play returns to its own paused or running state after the export.
  const bool was_paused = v.clock.paused;
  bool exported = false;
  // The song holds while an export runs, so that it does not run ahead.
  if (v.export_video) {
    if (PanelButton(v, l, 4, plat::Msg(plat::kMsgExportVideo))) {
      SetPlayClockPaused(v.clock, true, plat::GetTickCount());
      ExportMotionVideo(v, rig);
      exported = true;
    }
  } else if (PanelButton(v, l, 4, plat::Msg(plat::kMsgExportImages))) {
    SetPlayClockPaused(v.clock, true, plat::GetTickCount());
    ExportMotionImages(v, rig);
    exported = true;
  }
  if (exported) {
    // The play goes on where it was, without the export's time.
    SetPlayClockPaused(v.clock, was_paused, plat::GetTickCount());
    RebasePlayClock(v.clock, plat::GetTickCount());
    TakeClockTime(v);
  }
}

}  // namespace

// A function-local static: one panel per process, built on first use and shared by every caller.
PANEL_STATE& Panel() {
  static PANEL_STATE panel;
  return panel;
}

void InitPanelColours() {
  PANEL_STATE& p = Panel();
  p.text_colour = plat::MakeColor(230, 230, 230);
  p.slider_low_colour = plat::MakeColor(0, 0, 255);
  p.slider_high_colour = plat::MakeColor(255, 0, 0);
  p.button_hover_colour = plat::MakeColor(230, 230, 230);
  p.button_colour = plat::MakeColor(255, 255, 255);
  p.background_inverted = 0;
  // The flag and the colour agree from the start, also on a second run in
  // the same process.
  plat::SetBackgroundColor(0, 0, 0);
}

float DrawSlider(VIEWER_STATE& v, int y, int left, float low, float high, float value) {
  const PANEL_STATE& p = Panel();
  // Pixels per unit. For example, if high - low is 2, the scale is 200, and a press 100 pixels
  // right of left picks 0.5.
  const float scale = static_cast<float>(400.0 / static_cast<double>(high - low));
  plat::DrawBox(left, y, left + kSliderWidth, y + 10, p.text_colour, 0);
  plat::DrawBox(left, y, left + 10, y + 10, p.slider_low_colour, 1);
  plat::DrawBox(left + 390, y, left + kSliderWidth, y + 10, p.slider_high_colour, 1);
  // The hover area reaches 10 pixels above the track and 20 below it, the knob's height.
  const bool over = v.mouse_x > left && v.mouse_x < left + kSliderWidth && v.mouse_y > y - 10 &&
                    v.mouse_y < y + 20;
  // The slider follows a held press only while click_latch is 0, or 2 (which it sets itself). A
  // press whose latch holds another value does not move it.
  if (over && v.left_held && (v.click_latch == 0 || v.click_latch == 2)) {
    const float picked = static_cast<float>(v.mouse_x - left) / scale;
    if (picked >= 0) value = picked;
    v.click_latch = 2;
  }
  // The knob is 10 pixels wide, centred on the value's position.
  const int knob_left = static_cast<int>(static_cast<float>(left) + value * scale - 5.0f);
  const int knob_right = static_cast<int>(static_cast<float>(left) + value * scale + 5.0f);
  plat::DrawBox(knob_left, y - 10, knob_right, y + 20, p.text_colour, 1);
  return value;
}

// The label is centred horizontally and set 10 pixels above the vertical middle. A click counts on
// the first frame of a press over the button. The shared latch then blocks every button until the
// mouse hovers some button with the left button released. A release away from all buttons leaves
// the latch set until then.
int DrawButton(const VIEWER_STATE& v, int top, int left, int right, int bottom, const char* label) {
  PANEL_STATE& p = Panel();
  const int w = plat::TextWidth(label);
  const int text_x = left + (right - left) / 2 - w / 2;
  const int text_y = top + (bottom - top) / 2 - 10;
  const bool over =
      left <= v.mouse_x && v.mouse_x <= right && top <= v.mouse_y && v.mouse_y <= bottom;
  const unsigned colour = over ? p.button_hover_colour : p.button_colour;
  plat::DrawBox(left, top, right, bottom, colour, 0);
  plat::DrawTextF(text_x, text_y, colour, "%s", label);
  if (!over) return 0;
  if (v.left_held) {
    if (p.button_latch == 0) {
      p.button_latch = 1;
      return 1;
    }
    return 0;
  }
  if (p.button_latch == 1) p.button_latch = 0;
  return 0;
}

// The origin must be copied into Panel() before the labels, slider and buttons read it. The
// slider's return value becomes the rig's depth budget for this frame.
void RunControlPanel(VIEWER_STATE& v, STEREO_RIG& rig) {
  DrawBackdrop(v);
  const PANEL_LAYOUT& l = LayoutFor(v);
  PANEL_STATE& p = Panel();
  p.origin_x = l.origin_x;
  p.origin_y = l.origin_y;
  DrawLabels(v, rig, l);
  rig.depth_budget =
      DrawSlider(v, p.origin_y, p.origin_x + l.column, 0.0f, kMaxDepthBudget, rig.depth_budget);
  DrawNotes(v, l);
  RunToggleButtons(v, rig, l);
  RunBackgroundButton(v, l);
  if (PanelButton(v, l, 3, plat::Msg(plat::kMsgLoadModel))) ReloadModel(v);
  RunExportButtons(v, rig, l);
  RunDanceCameraButton(v, l);
  RunSceneButtons(v, l);
}
