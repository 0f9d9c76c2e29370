#pragma once
// The scene's models: the lead model (VIEWER_STATE::model), whose motion
// list, song and motion choice the viewer shows, and its partners, loaded
// beside it. Every model has its own motions, its own streamed bake on its
// own helper thread and its own place on the floor; all play the chosen
// motion number at the one play time (a model without that motion, such as
// a stage, stands in its rest pose), and the clock waits for the slowest
// bake.
#include <string>
#include <vector>

#include "app/scene_model.h"
#include "app/viewer_state.h"

// The handles of the scene's models in order: the lead, then its partners.
std::vector<int> SceneModels(const VIEWER_STATE& v);
// The scene's models as files: the lead's, then each partner's.
std::vector<SCENE_MODEL> SceneModelFiles(const VIEWER_STATE& v);

// Stands a model at a place.
void PlaceModel(int model, const SCENE_PLACE& place);
// Moves model index (0: the lead) of the scene to a place.
void PlaceSceneModel(VIEWER_STATE& v, int index, const SCENE_PLACE& place);

// Loads a model into the scene beside the others, with its motions (empty:
// the numbered ones beside it), at its place, playing the chosen motion
// number. 0; -1 after one line naming it when it cannot be loaded or the
// scene is full; kLoadCancelled when the user stopped its load.
int AddSceneModel(VIEWER_STATE& v, const SCENE_MODEL& file);
// The start-up's further models, after the lead: each that loads joins the
// scene, one that does not is left out after its line (and marks
// v.scene_model_failed), as are those beyond the scene's limit (one line).
// When the lead did not load, the first that did leads. 0, or
// kLoadCancelled when the user stopped a load.
int LoadScenePartners(VIEWER_STATE& v, const std::vector<SCENE_MODEL>& models);
// Takes model index (0: the lead) out of the scene and frees it; when the
// lead goes, the first partner leads and the motion starts again.
void RemoveSceneModel(VIEWER_STATE& v, int index);
// Frees every partner: the lead alone is left.
void ClearScenePartners(VIEWER_STATE& v);

// Every model of the scene to the play time. 0, or -1 when no model plays
// a motion (a stage alone).
int SetSceneTime(const VIEWER_STATE& v, float time);

// Once a frame: services each partner's bake (the played set first).
void UpdatePartnerBakes(const VIEWER_STATE& v, int played_set, bool loop_start);
// The latest time every model's played motion is baked to; -1 when all are
// baked whole.
float SceneBakedTimeLimit(const VIEWER_STATE& v);
// How far the bakes of all models have come, 0 to 1; -1 when none runs.
float SceneBakeProgress(const VIEWER_STATE& v);
// Blocks (with the progress shown) until frame time of every partner's
// played motion is final (time < 0: whole). 0, kLoadCancelled after a
// stop, or -1 when a partner's bake failed.
int WaitForPartnerMotions(const VIEWER_STATE& v, float time);
