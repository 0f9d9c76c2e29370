#pragma once
// The player's part of the viewer: the remembered settings at the start and
// the end of a run, and in each frame the play keys, the files dropped on
// the window and the key list.
#include "app/settings_file.h"
#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// Reads the settings file into v.settings (a windowed run only: a batch run
// stays the same whatever a user has set) and remembers its path.
void LoadRememberedSettings(VIEWER_STATE& v);
// Puts the loaded settings into force (after the plain start-up, before the
// command line's choices).
void ApplyRememberedSettings(VIEWER_STATE& v, STEREO_RIG& rig);
// Notes what the run starts with (after the command line's choices).
void NoteStartSettings(VIEWER_STATE& v, const STEREO_RIG& rig);
// Writes the settings the user changed during the run into the file, when
// anything changed. 0, or -1 when the file could not be written.
int SaveRememberedSettings(VIEWER_STATE& v, const STEREO_RIG& rig);

// The settings as the viewer has them now.
VIEWER_SETTINGS CurrentSettings(const VIEWER_STATE& v, const STEREO_RIG& rig);
// The remembered settings with what changed between start and now put in:
// a setting given on the command line is remembered only when the user
// changes it.
VIEWER_SETTINGS SettingsToRemember(const VIEWER_SETTINGS& remembered,
                                   const VIEWER_SETTINGS& at_start, const VIEWER_SETTINGS& now);

// The frame's keys (clock_held: --time holds the clock, only the other keys
// act) and dropped files; before the frame draws.
void RunPlayerInput(VIEWER_STATE& v, bool clock_held);
// The panel's timeline when the panel is shown, and the key list over
// everything; right after the panel.
void RunPlayerOverlay(VIEWER_STATE& v);
