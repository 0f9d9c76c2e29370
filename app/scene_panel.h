#pragma once
// The panel's list of the scene's models, in the top left corner while the
// panel is shown: a row per model (a click chooses it), buttons that add a
// model from the file dialog, remove the chosen one and save the scene to a
// file, and buttons that move and turn the chosen model on the floor.
#include "app/stereo_rig.h"
#include "app/viewer_state.h"

struct SCENE_PANEL_STATE {
  int chosen = 0;  // the model the remove and place buttons act on (0: the lead)
};
SCENE_PANEL_STATE& ScenePanel();

// A click on a place button moves the chosen model this far (model units)
// or turns it this many degrees.
constexpr float kPlaceStep = 2.0f;
constexpr float kTurnStep = 15.0f;

void RunScenePanel(VIEWER_STATE& v, const STEREO_RIG& rig);
// Whether the pointer is over the list while the panel is shown: a model
// dropped there joins the scene.
bool OverSceneList(const VIEWER_STATE& v);
