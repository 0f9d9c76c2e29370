#include "app/viewer.h"

#include "app/control_panel.h"
#include "app/viewer_actions.h"
#include "model/runtime/model_draw.h"
#include "model/runtime/model_instance.h"
#include "model/runtime/model_system.h"
#include "model/runtime/animation_playback.h"
#include "platform/draw2d.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"
#include "platform/view3d.h"

namespace {

constexpr const char* kTitle = "Tandoria ver1.2.0";
constexpr int kKeyEscape = 0x01;
constexpr int kStartWaitMs = 150;

// Sets up the window and the platform; -1 ends the program.
int StartPlatform(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  plat::SetHeadless(options.headless ? 1 : 0);
  plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
  int right = 0, bottom = 0;
  plat::GetDesktopRect(&right, &bottom);
  ChooseScreenSize(right, bottom, v);
  if (options.screen_width > 0) {
    v.screen_width = options.screen_width;
    v.screen_height = options.screen_height;
    v.small_layout = options.screen_width < 1600 ? 1 : 0;
  }
  plat::SetWindowTitle(kTitle);
  plat::SetWindowIconDefault();
  plat::SetScreenMode(v.screen_width, v.screen_height, 32, 60);
  plat::SetRunWhileInactive(1);
  if (plat::SetWindowed(1) != 0) return -1;
  if (plat::PlatformInit() == -1) return -1;
  plat::SetDrawToBackBuffer();
  plat::MoveMainWindow(0, 0, 1600, 900);
  return 0;
}

void StartUp(const VIEWER_OPTIONS& options, VIEWER_STATE& v, STEREO_RIG& rig) {
  // --motion: the listed files instead of the numbered motion search.
  GlobalLoadSettings().motion_files = options.motion_files;
  LoadStartModels(options, v);
  plat::SetLightEnable(1);
  ResetStereoRig(rig);
  InitPanelColours();
  v.attach_index = AttachAnimation(v.model, 0, -1, 0);
  v.total_time = GetAnimationLength(v.model, v.attach_index);
  plat::WaitMilliseconds(kStartWaitMs);
  v.play_time = 0.0f;
  v.last_tick = plat::GetTickCount();
  rig.parallax_angle = 0.1f;
  v.panel_shown = 0;
  rig.method = 0;
  rig.reference_marks = 0;
  // Command-line choices take effect after the plain start-up.
  if (options.marks) rig.reference_marks = 1;
  if (options.parallel) rig.method = 1;
  if (options.has_parallax) rig.parallax_angle = options.parallax;
  if (options.panel) v.panel_shown = 1;
  if (options.hold_time) v.play_time = options.time_frames;
}

}  // namespace

bool ViewerFrameMayRun(VIEWER_STATE& v, bool end_now) {
  if (plat::ProcessMessages() != 0) return false;
  if (plat::ClearDrawScreen() != 0) return false;
  if (plat::GetKeyStates(v.keys) != 0) return false;
  if (end_now) v.keys[kKeyEscape] = 1;
  return v.keys[kKeyEscape] == 0;
}

void ViewerRunFrame(const VIEWER_OPTIONS& options, VIEWER_STATE& v, STEREO_RIG& rig) {
  plat::GetMousePosition(&v.mouse_x, &v.mouse_y);
  v.right_held = plat::GetMouseButtons() & plat::kMouseRight;
  v.left_held = plat::GetMouseButtons() & plat::kMouseLeft;
  UpdatePanelToggle(v);
  DrawStereoPair(rig, v.screen_width, v.screen_height, v.model);
  if (v.panel_shown == 1) RunControlPanel(v, rig);
  UpdateStereoRigFromKeys(rig, v.keys);
  if (options.hold_time) {
    v.last_tick = plat::GetTickCount();
  } else {
    AdvancePlayTime(v, plat::GetTickCount());
  }
  v.no_motion = SetAnimationTime(v.model, v.attach_index, v.play_time) == -1 ? 1 : 0;
  plat::Present();
  ReleaseClickLatch(v);
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::SetCameraScreenCenter(static_cast<float>(v.screen_width / 2),
                              static_cast<float>(v.screen_height / 2));
}

namespace {

// The screenshot is taken right after the last frame's presentation, before
// the next frame's clear.
int SaveScreenshot(const VIEWER_OPTIONS& options, const VIEWER_STATE& v) {
  if (options.screenshot.empty()) return 0;
  if (plat::SaveDrawScreenBmp(0, 0, v.screen_width, v.screen_height, options.screenshot) == 0) {
    return 0;
  }
  plat::LogAdd("スクリーンショット %s を保存できませんでした\n", options.screenshot.c_str());
  return 1;
}

}  // namespace

int ViewerStartUp(const VIEWER_OPTIONS& options) {
  VIEWER_STATE& v = Viewer();
  STEREO_RIG& rig = Rig();
  v = VIEWER_STATE{};
  rig = STEREO_RIG{};
  Panel() = PANEL_STATE{};
  if (StartPlatform(options, v) != 0) return -1;
  StartUp(options, v, rig);
  return 0;
}

int RunViewer(const VIEWER_OPTIONS& options) {
  if (ViewerStartUp(options) != 0) return -1;
  VIEWER_STATE& v = Viewer();
  STEREO_RIG& rig = Rig();
  int result = 0;
  if (options.export_once) {
    ExportMotionImages(v, rig);
    result = SaveScreenshot(options, v);
  } else {
    long frames = 0;
    while (ViewerFrameMayRun(v, options.frames >= 0 && frames >= options.frames)) {
      ViewerRunFrame(options, v, rig);
      if (++frames == options.frames) result = SaveScreenshot(options, v);
    }
  }
  plat::PlatformShutdown();
  return result;
}
