#pragma once
// The viewer's state for the whole run and the small rules that move it
// (screen size, play clock, click latch); no drawing and no model calls.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/play_clock.h"
#include "app/player_keys.h"
#include "app/scene_model.h"
#include "app/scene_look.h"
#include "app/settings_file.h"
#include "app/stereo_rig.h"

// A model of the scene besides the lead one (VIEWER_STATE::model): it plays
// the lead's motion number at the lead's time, and stands at its place.
struct SCENE_PARTNER {
  int model = -1;
  int attach_index = -1;
  SCENE_MODEL file;  // its file, motions and place
};

// The viewer's values for the whole run.
struct VIEWER_STATE {
  int screen_width = 1600;
  int screen_height = 900;
  int small_layout = 0;
  int model = -1;
  int backdrop = -1;
  int attach_index = -1;
  // The clock owns the play time; total_time and play_time are its length
  // and its time as the frame sets them on the model (the export moves
  // play_time through the motion on its own).
  PLAY_CLOCK clock;
  float total_time = -1.0f;
  float play_time = 0.0f;
  float shown_time = 0.0f;  // the play time the current frame draws
  // The eye pair's smoothing on the screen, and the tick of its last frame.
  VIEW_DEPTH screen_depth;
  uint32_t depth_tick = 0;
  int panel_shown = 0;
  int no_motion = 0;
  int mouse_x = 0, mouse_y = 0;
  int left_held = 0, right_held = 0;
  int click_latch = 0;  // 0 free, 1 right click toggled the panel, 2 slider drag
  char keys[256] = {};
  std::string path;           // the chosen model file (UTF-8)
  std::string export_folder;  // empty: media/picture in the current directory
  int export_png = 0;         // 1: the export writes PNG images
  int export_video = 0;       // 1: the export writes an MP4 video instead of images
  int export_half = 0;        // 1: the video's eyes are squeezed to half width each
  int export_first = -1;      // the first frame to export; -1: from the start
  int export_last = -1;       // the last frame to export; -1: to the end
  int export_crf = -1;        // the video's x264 CRF; -1: the default
  int load_stopped = 0;       // the user stopped a load: the program ends, as with Escape
  int start_bake_failed = 0;  // the motion a batch run needs could not be baked
  // The player.
  int motion_index = 0;                     // the attached animation set
  int bake_loops_seen = 0;                  // the clock's loops when the bake was last serviced
  int pending_motion = -1;                  // a motion to show once its first frames are baked
  std::set<int> failed_motions;             // animation sets whose bake failed (told on screen)
  std::map<int, std::string> added_dances;  // animation set -> the dance file dropped for it
  // The motion files the model on screen was loaded with, in order (--motion
  // or a drop); empty: the numbered motions beside it.
  std::vector<std::string> motion_files;
  SCENE_PLACE place;                      // where the lead model stands
  std::vector<SCENE_PARTNER> partners;    // the scene's other models, in order
  int scene_model_failed = 0;             // a model of the scene did not load (a batch run fails)
  std::string scene_path;                 // the scene file opened or saved last (absolute)
  float bake_progress = -1.0f;            // the streamed bake, 0 to 1; -1 when none runs
  std::vector<std::string> motion_names;  // one per animation set of the model
  PLAYER_KEYS player_keys;
  int help_shown = 0;  // the key list is drawn over the views
  // The settings in force (the song's volume and the dialog's folder are
  // used from here; the rig and the panel hold the others), as the file
  // gave them, and as the run started (with the command line's choices).
  VIEWER_SETTINGS settings;
  VIEWER_SETTINGS remembered_settings;
  VIEWER_SETTINGS start_settings;
  std::string settings_path;  // empty: nothing is remembered
};

// What the command line asks for; the defaults are the plain program.
struct VIEWER_OPTIONS {
  std::string model_path;  // open this instead of asking
  bool headless = false;
  long frames = -1;        // run this many frames, then end; -1 = no limit
  std::string screenshot;  // save the drawing screen after the last frame
  int screen_width = 0;    // 0 = the desktop rule
  int screen_height = 0;
  bool marks = false;
  bool parallel = false;
  int anti_aliasing = -1;  // --antialias on (1) or off (0); -1: as remembered
  bool has_depth = false;  // --depth or --parallax
  float depth_budget = 2.0f;
  bool hold_time = false;  // --time: the play clock stands at time_frames
  float time_frames = 0.0f;
  bool panel = false;
  bool export_once = false;   // export the motion as images, then end
  std::string export_dir;     // empty: media/picture in the current directory
  bool export_png = false;    // PNG frames instead of BMP
  bool export_video = false;  // an MP4 video instead of images
  bool export_half = false;   // --sbs half
  int export_first = -1;      // --export-range A:B; -1 = open end
  int export_last = -1;
  int export_crf = -1;                    // --export-quality; -1 = the default
  std::string dump_pose;                  // after the last frame, write the bone positions as CSV
  std::string dump_morphs;                // after the last frame, write the morph weights as CSV
  bool demo = false;                      // open the viewer's own demo model
  std::vector<std::string> motion_files;  // --motion, in order
  SCENE_PLACE place;                      // --place after the first model
  std::vector<SCENE_MODEL> more_models;   // --model, with their --motion and --place
  std::string scene_path;                 // the scene file the models came from (absolute)
  bool cross_eyed = false;                // the scene asks for cross-eyed viewing
  std::vector<std::string> audio_files;   // --audio, in order
  float audio_offset_ms = 0.0f;           // --audio-offset
  std::string camera_file;                // --camera
  // The scene: --light, --shadows and --floor (-1: as remembered), and
  // --background (background_count 0: as remembered).
  std::string light_file;
  int shadows = -1;
  int floor = -1;
  SCENE_LOOK background;
  // Baked motions kept in the bake cache; the command line turns it on
  // unless --no-cache, so that a viewer run from a test stays without it.
  bool bake_cache = false;
};

// The screen size rule: 1600x900 when the usable desktop area is at least
// 1600 wide and 900 high, else 1280x720 with the small layout (a window
// larger than the desktop would cut the picture off).
void ChooseScreenSize(int usable_width, int usable_height, VIEWER_STATE& state);

// Starts the attached motion at frame 0 on the clock (total_time is its
// length) and takes the clock's time as the play time.
void RestartPlayTime(VIEWER_STATE& state, uint32_t now);
// Takes the clock's time as the play time.
void TakeClockTime(VIEWER_STATE& state);

// Updates the click latch and the panel toggle from this frame's buttons.
void UpdatePanelToggle(VIEWER_STATE& state);
void ReleaseClickLatch(VIEWER_STATE& state);

// The state of the running viewer (one per process).
VIEWER_STATE& Viewer();
STEREO_RIG& Rig();
