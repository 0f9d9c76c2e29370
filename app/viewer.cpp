#include "app/viewer.h"

#include <algorithm>

#include "app/bake_status.h"
#include "app/control_panel.h"
#include "app/load_progress.h"
#include "app/dance_camera.h"
#include "app/dance_light.h"
#include "app/dance_song.h"
#include "app/motion_choice.h"
#include "app/motion_export.h"
#include "app/morph_dump.h"
#include "app/player.h"
#include "app/pose_dump.h"
#include "app/scene_models.h"
#include "app/scene_panel.h"
#include "app/video_export.h"
#include "app/view_depth.h"
#include "app/viewer_actions.h"
#include "cache/bake_cache.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/animation_playback.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/gpu.h"
#include "platform/input.h"
#include "platform/load_phases.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"
#include "platform/view3d.h"

namespace {

constexpr const char* kTitle = "Tandoria ver1.2.0";
constexpr int kKeyEscape = 0x01;

// A run that needs the first motion before its first frame waits for its
// bake, with its progress: an export and a pose or morph dump of a running
// clock need the whole motion, a held time only that frame final (but the
// dumps at it the whole motion); any other run plays while the motion bakes.
bool NeedsFirstMotion(const VIEWER_OPTIONS& options) {
  return options.export_once || options.hold_time || !options.dump_pose.empty() ||
         !options.dump_morphs.empty();
}

// Waits for the start-up model's bake as the run needs it; false when the
// user stopped it (the run then ends like a quit) or the bake failed (one
// line; the run then fails).
bool WaitForFirstMotion(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  if (v.model < 0 || !NeedsFirstMotion(options)) return true;
  const bool held = options.hold_time && !options.export_once;
  // A dump waits for the finished keys in place, so that its numbers do not
  // hang on how far the bake had come: the streamed frames can differ from
  // the finished keys in the last digits.
  const bool dumps = !options.dump_pose.empty() || !options.dump_morphs.empty();
  const float time = held && !dumps ? options.time_frames : -1.0f;
  int waited = WaitForMotionWithProgress(v.model, 0, time);
  if (waited == 0) waited = WaitForPartnerMotions(v, time);
  if (waited == 0) return true;
  if (waited == -1) {
    const std::vector<std::string> names =
        MotionNames(v.path, v.motion_files, ModelMotionCount(v.model));
    plat::LogAdd(plat::Msg(plat::kMsgBakeFailed), names.empty() ? "" : names[0].c_str());
    v.start_bake_failed = 1;
    return false;
  }
  plat::LogAdd(plat::Msg(plat::kMsgLoadCancelled), plat::FullPath(v.path).c_str());
  v.load_stopped = 1;
  return false;
}

// Sets up the window and the platform; -1 ends the program.
int StartPlatform(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  plat::SetHeadless(options.headless ? 1 : 0);
  plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
  int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
  plat::GetUsableDesktopArea(&area_x, &area_y, &area_width, &area_height);
  ChooseScreenSize(area_width, area_height, v);
  if (options.screen_width > 0) {
    v.screen_width = options.screen_width;
    v.screen_height = options.screen_height;
    v.small_layout = options.screen_width < 1600 ? 1 : 0;
  }
  plat::SetWindowTitle(kTitle);
  plat::SetWindowIconDefault();
  plat::SetScreenMode(v.screen_width, v.screen_height, 32, 60);
  plat::SetRunWhileInactive(1);
  // The screen is made multisampled unless the command line says no; a
  // user's remembered "off" is read later and makes it again.
  plat::SetDrawScreenSamples(options.anti_aliasing == 0 ? 0 : kAntiAliasSamples);
  if (plat::SetWindowed(1) != 0) return -1;
  if (plat::PlatformInit() == -1) return -1;
  plat::SetDrawToBackBuffer();
  // The window opens at the screen's own size in the usable area's corner:
  // a larger window would be cut off by a smaller desktop.
  plat::MoveMainWindow(area_x, area_y, v.screen_width, v.screen_height);
  return 0;
}

// The command line's scene choices over the remembered ones, then the look
// goes into force.
void ApplySceneOptions(const VIEWER_OPTIONS& options) {
  SCENE_LOOK& look = SceneLook();
  if (options.shadows >= 0) look.shadows = options.shadows;
  if (options.floor >= 0) look.floor = options.floor;
  if (options.background.background_count != 0) {
    look.background_count = options.background.background_count;
    std::copy(options.background.background, options.background.background + 6, look.background);
  }
  ApplySceneLook(look);
}

// Before the first picture, one eye of the scene is drawn small to the
// hidden back buffer, so that the GL driver compiles the shader variants the
// first picture needs now instead of in the first frame (whose clear removes
// this drawing); a small picture needs the same variants and little
// drawing. The start waits no longer than that.
constexpr int kWarmUpWidth = 160, kWarmUpHeight = 90;

void WarmUpDrawing(const VIEWER_STATE& v, const STEREO_RIG& rig) {
  plat::LoadPhaseScope phase(plat::kPhaseStartWait);
  if (v.model < 0) return;
  const std::vector<int> models = SceneModels(v);
  const EYE_PAIR eyes = ChooseStereoEyes(rig, kWarmUpWidth, kWarmUpHeight, models);
  const FrameShadows shadows(models);
  DrawStereoEye(rig, eyes, kLeftHalf, kWarmUpWidth, kWarmUpHeight, models);
  plat::FinishGpu();
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::SetCameraScreenCenter(static_cast<float>(v.screen_width / 2),
                              static_cast<float>(v.screen_height / 2));
}

void StartUp(const VIEWER_OPTIONS& given, VIEWER_STATE& v, STEREO_RIG& rig) {
  // A scene file named as the model gives the models, the song and the view.
  VIEWER_OPTIONS options = given;
  v.export_folder = options.export_dir;
  v.export_png = options.export_png ? 1 : 0;
  v.export_video = options.export_video ? 1 : 0;
  v.export_half = options.export_half ? 1 : 0;
  v.export_first = options.export_first;
  v.export_last = options.export_last;
  v.export_crf = options.export_crf;
  // A batch run looks the same whatever a user has set.
  if (!options.headless) LoadRememberedSettings(v);
  GlobalLoadSettings().bake_cache_dir = options.bake_cache ? DefaultBakeCacheFolder() : "";
  GlobalLoadSettings().stream_bake = 1;
  if (LoadStartModels(options, v) == kStartModelStopped) return;  // the program ends
  if (!WaitForFirstMotion(options, v)) return;
  plat::SetLightEnable(1);
  ResetStereoRig(rig);
  InitPanelColours();
  v.motion_names = MotionNames(v.path, v.motion_files, ModelMotionCount(v.model));
  ChooseMotion(v, 0);
  WarmUpDrawing(v, rig);
  RestartPlayTime(v, plat::GetTickCount());
  rig.depth_budget = kDefaultDepthBudget;
  v.panel_shown = 0;
  rig.method = 0;
  rig.reference_marks = 0;
  SceneLook() = SCENE_LOOK{};
  if (!v.settings_path.empty()) ApplyRememberedSettings(v, rig);
  ApplySceneOptions(options);
  // Command-line choices take effect after the plain start-up.
  if (options.marks) rig.reference_marks = 1;
  if (options.parallel) rig.method = 1;
  if (options.cross_eyed) rig.method = 0;
  if (options.has_depth) rig.depth_budget = options.depth_budget;
  if (options.anti_aliasing < 0 && !v.settings_path.empty() && !v.settings.anti_aliasing)
    plat::SetDrawScreenSamples(0);
  if (options.panel) v.panel_shown = 1;
  // A camera motion read for its camera alone; a bad one leaves the camera.
  if (!options.camera_file.empty()) LoadDanceCamera(options.camera_file);
  DanceLight() = DANCE_LIGHT_STATE{};
  if (!options.light_file.empty()) LoadDanceLight(options.light_file);
  if (options.hold_time) {
    // The clock stands at the asked-for time, which the first frame shows.
    SeekPlayClock(v.clock, options.time_frames, v.clock.last_tick);
    SetPlayClockPaused(v.clock, true, v.clock.last_tick);
    TakeClockTime(v);
    SetSceneTime(v, v.play_time);
  }
  NoteStartSettings(v, rig);
}

// The pair on the screen, its eye pair smoothed over the real time between
// frames.
void DrawScreenPair(VIEWER_STATE& v, const STEREO_RIG& shown) {
  const uint32_t now = plat::GetTickCount();
  const float step = v.depth_tick ? static_cast<float>(now - v.depth_tick) / 1000.0f : 0.0f;
  v.depth_tick = now;
  const EYE_PAIR eyes =
      NextEyePair(v.screen_depth, v, shown, v.screen_width / 2, v.screen_height, step);
  DrawStereoPair(shown, eyes, v.screen_width, v.screen_height, SceneModels(v));
}

}  // namespace

bool ViewerFrameMayRun(VIEWER_STATE& v, bool end_now) {
  if (v.load_stopped) return false;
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
  RunPlayerInput(v, options.hold_time);
  v.shown_time = v.play_time;
  ApplyDanceLight(v, v.play_time);
  DrawScreenPair(v, ShownStereoRig(v, rig, v.play_time));
  if (v.panel_shown == 1) {
    RunControlPanel(v, rig);
    RunScenePanel(v, rig);
  }
  RunPlayerOverlay(v);
  DrawBakeNote(v);
  // The free camera's keys work while the free camera is shown.
  UpdateDanceCameraKey(v.keys);
  if (!ShowsDanceCamera(v)) UpdateStereoRigFromKeys(rig, v.keys);
  UpdateDanceSong(options, v);
  ServiceModelBake(v);
  // --time holds the clock where it was put.
  if (!options.hold_time) AdvancePlayClock(v.clock, plat::GetTickCount());
  TakeClockTime(v);
  v.no_motion = SetSceneTime(v, v.play_time) == -1 ? 1 : 0;
  plat::Present();
  ReleaseClickLatch(v);
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::SetCameraScreenCenter(static_cast<float>(v.screen_width / 2),
                              static_cast<float>(v.screen_height / 2));
}

namespace {

// The screenshot is taken right after the last frame's presentation, before
// the next frame's clear.
// PNG when the name ends in .png, else BMP. 0, or 1 when it was not saved.
int SaveScreenshot(const VIEWER_OPTIONS& options, const VIEWER_STATE& v) {
  if (options.screenshot.empty()) return 0;
  if (plat::SaveDrawScreen(0, 0, v.screen_width, v.screen_height, options.screenshot) == 0) {
    return 0;
  }
  plat::LogAdd(plat::Msg(plat::kMsgScreenshotFailed), options.screenshot.c_str());
  return 1;
}

// What the last frame showed, in numbers: the bone positions at its time.
int DumpPose(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  if (options.dump_pose.empty()) return 0;
  SetSceneTime(v, v.shown_time);
  return WritePoseCsv(SceneModels(v), options.dump_pose) == 0 ? 0 : 1;
}

// The morph weights of the last frame's time.
int DumpMorphs(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  if (options.dump_morphs.empty()) return 0;
  SetSceneTime(v, v.shown_time);
  return WriteMorphCsv(SceneModels(v), options.dump_morphs) == 0 ? 0 : 1;
}

// The files asked for after the last frame; 0 when all were written.
int WriteLastFrameFiles(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  const int shot = SaveScreenshot(options, v);
  const int pose = DumpPose(options, v);
  const int morphs = DumpMorphs(options, v);
  return shot != 0 || pose != 0 || morphs != 0 ? 1 : 0;
}

// The first frame, counted as the load's last phase (finished on the GPU
// when counted, so that the count holds the drawing).
void RunFirstFrame(const VIEWER_OPTIONS& options, VIEWER_STATE& v, STEREO_RIG& rig) {
  {
    plat::LoadPhaseScope phase(plat::kPhaseFirstFrame);
    ViewerRunFrame(options, v, rig);
    if (plat::LoadPhasesEnabled()) plat::FinishGpu();
  }
  plat::WriteLoadPhaseFile();
}

int RunFrames(const VIEWER_OPTIONS& options, VIEWER_STATE& v, STEREO_RIG& rig) {
  int result = 0;
  long frames = 0;
  while (ViewerFrameMayRun(v, options.frames >= 0 && frames >= options.frames)) {
    if (frames == 0) {
      RunFirstFrame(options, v, rig);
    } else {
      ViewerRunFrame(options, v, rig);
    }
    if (++frames == options.frames) result = WriteLastFrameFiles(options, v);
  }
  return result;
}

}  // namespace

int ViewerStartUp(const VIEWER_OPTIONS& options) {
  VIEWER_STATE& v = Viewer();
  STEREO_RIG& rig = Rig();
  v = VIEWER_STATE{};
  rig = STEREO_RIG{};
  Panel() = PANEL_STATE{};
  DanceCamera() = DANCE_CAMERA_STATE{};
  StopDanceSong();
  plat::ConsoleClear();
  {
    plat::LoadPhaseScope phase(plat::kPhasePlatformStart);
    if (StartPlatform(options, v) != 0) return -1;
  }
  StartUp(options, v, rig);
  return 0;
}

int RunViewer(const VIEWER_OPTIONS& options) {
  if (ViewerStartUp(options) != 0) return -1;
  VIEWER_STATE& v = Viewer();
  STEREO_RIG& rig = Rig();
  int result = 0;
  if (v.load_stopped) {
    // The user stopped the start-up's load: a quit, not a failure.
  } else if (v.start_bake_failed) {
    result = 1;  // the motion the run needs could not be baked (the line is logged)
  } else if (plat::IsHeadless() && v.model == -1) {
    // A batch run whose model did not load has failed: nothing is drawn,
    // saved or exported (the loader has said why).
    result = 1;
  } else if (options.export_once) {
    const int exported = v.export_video ? ExportMotionVideo(v, rig) : ExportMotionImages(v, rig);
    result = exported == 0 ? 0 : 1;
    if (WriteLastFrameFiles(options, v) != 0) result = 1;
  } else {
    result = RunFrames(options, v, rig);
  }
  // A model of several that did not load fails a batch run once the others
  // have done its work (its line was logged).
  if (plat::IsHeadless() && v.scene_model_failed) result = 1;
  SaveRememberedSettings(v, rig);
  StopDanceSong();
  plat::PlatformShutdown();
  return result;
}
