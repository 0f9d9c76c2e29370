#pragma once
// What the viewer does with models and pictures, shared by the start-up, the
// frame loop and the control panel: choosing and loading models, and the
// export of the motion as numbered images.
#include <string>

#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// Shows the model file dialog (never in headless runs). Non-zero when a file
// was chosen; path is cleared first.
int ChooseModelFile(std::string* path);

// Loads the model given on the command line or chosen in the dialog, and the
// panel's backdrop.
void LoadStartModels(const VIEWER_OPTIONS& options, VIEWER_STATE& v);

// Chooses another model, keeps the old one loaded, restarts the motion.
void ReloadModel(VIEWER_STATE& v);

// Writes one image per motion frame to "media/picture/%06d.bmp". Returns the
// number of images written.
int ExportMotionImages(VIEWER_STATE& v, const STEREO_RIG& rig);
