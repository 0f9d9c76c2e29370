#pragma once
// What the viewer does with models, shared by the start-up, the frame loop
// and the control panel: choosing and loading models. The export of the
// motion as images is in motion_export.h.
#include <cstddef>
#include <string>
#include <vector>

#include "app/stereo_rig.h"
#include "app/viewed_model.h"
#include "app/viewer_state.h"

// Shows the model file dialog (never in headless runs), opening in folder
// when one is given. Non-zero when a file was chosen; path is cleared first.
int ChooseModelFile(std::string* path, const std::string& folder = {});
// The same in the dialog's last folder, which the choice then updates.
int ChooseModelFileFor(VIEWER_STATE& v, std::string* path);

// How the start-up's model came to be.
enum StartModelResult {
  kStartModelLoaded = 0,
  kStartModelNotChosen = 1,
  kStartModelFailed = -1,
  kStartModelStopped = -2,  // the user stopped the load: v.load_stopped is set
};

// Loads the models given on the command line (a scene file's, which are
// put into options first, with its song and view), or the one chosen in the
// dialog, with their motions and songs, and the panel's backdrop (not after
// a stopped load).
StartModelResult LoadStartModels(VIEWER_OPTIONS& options, VIEWER_STATE& v);

// The viewer's own demo model, or "" when it is not installed.
std::string FindDemoModel();

// Loads a model in place of the viewed one, baking the listed motion files
// (empty: the numbered ones beside the model). Once it has loaded, the
// previous model goes with its motions and GPU buffers, and the first
// motion starts: 0. When it fails, the previous model stays on screen and
// plays on, and the screen says what failed and why: -1. A load the user
// stops sets v.load_stopped (the program then ends): kLoadCancelled.
int ReplaceViewedModel(VIEWER_STATE& v, const std::string& path,
                       const std::vector<std::string>& motion_files);
// The same with the numbered motions (a model dropped on the window).
void LoadAnotherModel(VIEWER_STATE& v, const std::string& path);
// Bakes dropped dances onto the model on screen as new motions (with the
// song beside each), in the background: the model plays on what it plays
// until the first dance's first frames are baked, then that dance starts.
// A dance that cannot be added gets its lines on the screen. 0, or -1 when
// none was added.
int AddDroppedDances(VIEWER_STATE& v, const std::vector<std::string>& dances);
// Chooses another model in the dialog and loads it as above; a cancelled
// dialog restarts the current motion.
void ReloadModel(VIEWER_STATE& v);
