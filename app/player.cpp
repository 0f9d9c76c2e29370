/*
 * Carries the viewer's remembered settings through a run and handles each frame's player input.
 * Settings are loaded into v.settings, copied as the remembered base, and put into force on the
 * rig, panel and scene look; after the command line, a snapshot notes the start. At save time only
 * settings that differ between that start and now are folded into the remembered base. Each frame,
 * the play keys act on the real clock or on a throwaway copy, their requests are carried out, the
 * scene is moved to a clock time that changed, and dropped files are taken in.
 */
#include "app/player.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/file_drop.h"
#include "app/key_help.h"
#include "app/motion_choice.h"
#include "app/scene_look.h"
#include "app/timeline.h"
#include "app/scene_models.h"
#include "app/scene_panel.h"
#include "runtime/animation_playback.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"

namespace {

// DirectInput scan codes of the shift keys.
constexpr int kKeyLeftShift = 0x2A;
constexpr int kKeyRightShift = 0x36;

// Any nonzero value counts as inverted: the panel stores it as 1 and the background turns white; 0
// gives black.
void ApplyBackground(int inverted) {
  Panel().background_inverted = inverted ? 1 : 0;
  if (inverted) {
    plat::SetBackgroundColor(255, 255, 255);
  } else {
    plat::SetBackgroundColor(0, 0, 0);
  }
}

// Each setting that changed since the start replaces the remembered one.
template <typename T>
void TakeChange(T& remembered, const T& at_start, const T& now) {
  if (!(now == at_start)) remembered = now;
}

// Full screen is toggled against the platform's current state, and the key list flips between 0
// and 1, so one request per frame switches each at most once.
void ActOnKeyRequests(VIEWER_STATE& v, const PLAYER_KEY_REQUESTS& requests) {
  if (requests.motion_step != 0) StepMotion(v, requests.motion_step);
  if (requests.full_screen) plat::SetFullScreen(plat::IsFullScreen() ? 0 : 1);
  if (requests.help) v.help_shown = v.help_shown ? 0 : 1;
}

}  // namespace

// The defaults are set first, so a missing or ignored file leaves default settings; the copy taken
// at the end is the base that saving compares against.
void LoadRememberedSettings(VIEWER_STATE& v) {
  v.settings = VIEWER_SETTINGS{};
  v.settings_path = SettingsFilePath();
  // A file that could not be read, or was damaged and could not be moved
  // aside, is never replaced: nothing is remembered this run.
  if (LoadSettingsFile(v.settings_path, v.settings) == kSettingsIgnored) v.settings_path.clear();
  v.remembered_settings = v.settings;
}

// CurrentSettings reads back exactly these places, the rig fields, the panel's background flag and
// SceneLook(), so what is applied here is what a later comparison sees.
void ApplyRememberedSettings(VIEWER_STATE& v, STEREO_RIG& rig) {
  const VIEWER_SETTINGS& s = v.settings;
  rig.method = s.method;
  rig.depth_budget = s.depth_budget;
  rig.reference_marks = s.reference_marks;
  ApplyBackground(s.background_inverted);
  SceneLook() = s.look;
  ApplySceneLook(s.look);
}

void NoteStartSettings(VIEWER_STATE& v, const STEREO_RIG& rig) {
  v.start_settings = CurrentSettings(v, rig);
}

// Fields that the rig, panel and look do not hold, such as music_volume and dialog_folder, come
// from v.settings unchanged.
VIEWER_SETTINGS CurrentSettings(const VIEWER_STATE& v, const STEREO_RIG& rig) {
  VIEWER_SETTINGS s = v.settings;
  s.method = rig.method;
  s.depth_budget = rig.depth_budget;
  s.reference_marks = rig.reference_marks;
  s.background_inverted = Panel().background_inverted;
  s.look = SceneLook();
  return s;
}

// Example: remembered method A, command line starts with B, user leaves B: now equals at_start, so
// A stays remembered; if the user switches to C, C is kept.
VIEWER_SETTINGS SettingsToRemember(const VIEWER_SETTINGS& remembered,
                                   const VIEWER_SETTINGS& at_start, const VIEWER_SETTINGS& now) {
  VIEWER_SETTINGS s = remembered;
  TakeChange(s.method, at_start.method, now.method);
  TakeChange(s.depth_budget, at_start.depth_budget, now.depth_budget);
  TakeChange(s.reference_marks, at_start.reference_marks, now.reference_marks);
  TakeChange(s.background_inverted, at_start.background_inverted, now.background_inverted);
  TakeChange(s.music_volume, at_start.music_volume, now.music_volume);
  TakeChange(s.dialog_folder, at_start.dialog_folder, now.dialog_folder);
  TakeChange(s.look.shadows, at_start.look.shadows, now.look.shadows);
  TakeChange(s.look.floor, at_start.look.floor, now.look.floor);
  // The background is taken as a whole: a different count or any of its six entries copies all six
  // and the count.
  if (!(now.look.background_count == at_start.look.background_count &&
        std::equal(now.look.background, now.look.background + 6, at_start.look.background))) {
    s.look.background_count = now.look.background_count;
    std::copy(now.look.background, now.look.background + 6, s.look.background);
  }
  return s;
}

// An empty path means the file was ignored at load, so nothing is written; an unchanged result
// also skips the write.
int SaveRememberedSettings(VIEWER_STATE& v, const STEREO_RIG& rig) {
  if (v.settings_path.empty()) return 0;
  const VIEWER_SETTINGS keep =
      SettingsToRemember(v.remembered_settings, v.start_settings, CurrentSettings(v, rig));
  if (keep == v.remembered_settings) return 0;
  return SaveSettingsFile(v.settings_path, keep);
}

void RunPlayerInput(VIEWER_STATE& v, bool clock_held) {
  // A held clock lets the keys act on a copy that nothing reads.
  PLAY_CLOCK held_clock = v.clock;
  held_clock.source = nullptr;
  PLAY_CLOCK& clock = clock_held ? held_clock : v.clock;
  const PLAYER_KEY_REQUESTS requests =
      RunPlayerKeys(v.player_keys, v.keys, clock, plat::GetTickCount());
  ActOnKeyRequests(v, requests);
  // A moved clock shows in this frame already.
  if (PlayClockFrame(v.clock) != v.play_time) {
    TakeClockTime(v);
    SetSceneTime(v, v.play_time);
  }
  std::vector<std::string> dropped;
  // Shift held, or the drop on the panel's model list: the model joins the
  // scene instead of replacing it.
  const bool join = v.keys[kKeyLeftShift] || v.keys[kKeyRightShift] || OverSceneList(v);
  if (plat::TakeDroppedFiles(dropped)) TakeDroppedSet(v, dropped, join);
}

void RunPlayerOverlay(VIEWER_STATE& v) {
  if (v.panel_shown == 1) RunTimeline(v, Panel().origin_x, Panel().origin_y);
  if (v.help_shown) DrawKeyHelp(v.screen_width, v.screen_height);
}
