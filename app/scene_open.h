#pragma once
// Scene files in the viewer: opening one named as the MODEL, and saving
// the scene on screen from the panel.
#include <string>

#include "app/scene_file.h"
#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// When options.model_path names a scene file, puts the scene into the
// options: its models, their motions and places, and, where the command
// line gave none, its song and offset, its camera, its depth budget and its
// viewing method. Models given with --model follow the scene's. 0 when
// the file is no scene file or was read; -1 after its one line, with no
// model left in the options.
int OpenSceneOptions(VIEWER_OPTIONS& options);
// The scene on screen as a scene file: every model with its motions and
// place, the song the user named (a song found beside the dance is found
// again), its offset, the camera motion given, the depth budget and the
// viewing method. Paths are absolute.
SCENE_FILE CurrentSceneFile(const VIEWER_STATE& v, const STEREO_RIG& rig);
// Asks for a file name in the save dialog (in the folder of the scene
// opened or saved last, else the dialog's last folder) and writes the
// scene there, the file ending added when the name has none. 0 when it was
// saved, 1 when the dialog was cancelled, -1 after one line on the screen.
int SaveSceneFromDialog(VIEWER_STATE& v, const STEREO_RIG& rig);
