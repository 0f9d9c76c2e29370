#pragma once
// What the viewer does with models, shared by the start-up, the frame loop
// and the control panel: choosing and loading models. The export of the
// motion as images is in motion_export.h.
#include <string>

#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// Shows the model file dialog (never in headless runs). Non-zero when a file
// was chosen; path is cleared first.
int ChooseModelFile(std::string* path);

// Loads a model file to be viewed, showing the progress of its motion bake
// (load_progress.h). A motion file given as the model has nothing to show:
// it is refused with a line on standard error and on screen that says how to
// give it. The handle, -1, or kLoadCancelled when the user stopped the bake.
int LoadViewedModel(const std::string& path);

// How the start-up's model came to be.
enum StartModelResult {
  kStartModelLoaded = 0,
  kStartModelNotChosen = 1,
  kStartModelFailed = -1,
  kStartModelStopped = -2,  // the user stopped the load: v.load_stopped is set
};

// Loads the model given on the command line, or the one chosen
// in the dialog, and the panel's backdrop (not after a stopped load).
StartModelResult LoadStartModels(const VIEWER_OPTIONS& options, VIEWER_STATE& v);

// The viewer's own demo model, or "" when it is not installed.
std::string FindDemoModel();

// Chooses another model, keeps the old one loaded, restarts the motion. A
// load the user stops sets v.load_stopped: the program then ends.
void ReloadModel(VIEWER_STATE& v);
// The same for a path already known (a file dropped on the window).
void LoadAnotherModel(VIEWER_STATE& v, const std::string& path);
