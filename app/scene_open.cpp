/*
 * Turns a scene file named as the model into viewer options, and builds a scene file from the
 * viewer's state for saving. OpenSceneOptions reads the file, puts its first model in the lead's
 * options and the rest, followed by those from --model, in more_models, and fills the song,
 * camera, depth budget and method only where the options have none. CurrentSceneFile goes the
 * other way with absolute paths. SaveSceneFromDialog writes that file and keeps its path in
 * v.scene_path, which then picks the folder of the next save dialog.
 */
#include "app/scene_open.h"

#include <string>
#include <vector>

#include "app/dance_camera.h"
#include "app/dance_song.h"
#include "app/scene_models.h"
#include "app/viewed_model.h"
#include "runtime/animation_playback.h"
#include "runtime/model_path.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

// The scene's models lead; those given with --model follow.
void TakeSceneModels(const SCENE_FILE& scene, VIEWER_OPTIONS& options) {
  // For example, two scene models and one --model give a lead from the scene's first, then the
  // scene's second and the --model one in more_models.
  std::vector<SCENE_MODEL> models = scene.models;
  models.insert(models.end(), options.more_models.begin(), options.more_models.end());
  options.model_path.clear();
  options.more_models.clear();
  if (models.empty()) return;
  options.model_path = models.front().path;
  // Motion files given on the command line are kept over the scene's.
  if (options.motion_files.empty()) options.motion_files = models.front().motion_files;
  options.place = models.front().place;
  options.more_models.assign(models.begin() + 1, models.end());
}

// The song, camera and view where the command line gave none.
void TakeSceneLook(const SCENE_FILE& scene, VIEWER_OPTIONS& options) {
  // The song and its offset are taken together, and only when no audio file was given.
  if (options.audio_files.empty() && !scene.song.empty()) {
    options.audio_files = {scene.song};
    options.audio_offset_ms = scene.song_offset_ms;
  }
  if (options.camera_file.empty()) options.camera_file = scene.camera;
  if (!options.has_depth && scene.has_depth_budget) {
    options.has_depth = true;
    options.depth_budget = scene.depth_budget;
  }
  if (!options.parallel && scene.has_method) {
    // A method other than 0 or 1 sets neither flag.
    options.parallel = scene.method == 1;
    options.cross_eyed = scene.method == 0;
  }
}

SCENE_MODEL AbsoluteModel(SCENE_MODEL model) {
  model.path = plat::FullPath(model.path);
  for (std::string& motion : model.motion_files) motion = plat::FullPath(motion);
  return model;
}

// The file the user chose, with the scene's ending when it has none.
std::string WithSceneEnding(std::string path) {
  // A dot before the last slash belongs to a folder, so "a.b/scene" gets the ending while
  // "a/scene.txt" is kept as it is.
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    path += kSceneFileExtension;
  }
  return path;
}

}  // namespace

int OpenSceneOptions(VIEWER_OPTIONS& options) {
  // A path that is no scene file leaves the options untouched and returns 0.
  if (options.model_path.empty() || !LooksLikeSceneFile(options.model_path)) return 0;
  SCENE_FILE scene;
  const bool read = ReadSceneFile(options.model_path, scene) == 0;
  if (read && scene.models.empty()) {
    plat::LogAdd(plat::Msg(plat::kMsgSceneEmpty), plat::FullPath(options.model_path).c_str());
  }
  // Both a failed read and an empty scene clear every model from the options.
  if (!read || scene.models.empty()) {
    options.model_path.clear();
    options.more_models.clear();
    return -1;
  }
  options.scene_path = plat::FullPath(options.model_path);
  TakeSceneModels(scene, options);
  TakeSceneLook(scene, options);
  return 0;
}

SCENE_FILE CurrentSceneFile(const VIEWER_STATE& v, const STEREO_RIG& rig) {
  SCENE_FILE scene;
  for (const SCENE_MODEL& model : SceneModelFiles(v)) {
    scene.models.push_back(AbsoluteModel(model));
  }
  // The song is the one of the lead's current animation set, and it is written only when the user
  // named it.
  const MOTION_SONG song = SongOfMotion(v, GetAnimationSetIndex(v.model, v.attach_index));
  if (song.named && !song.path.empty()) scene.song = plat::FullPath(song.path);
  scene.song_offset_ms = static_cast<float>(DanceSong().given_offset_seconds * 1000.0);
  if (!DanceCamera().given_path.empty()) scene.camera = plat::FullPath(DanceCamera().given_path);
  // The depth budget and method are always marked as present, so opening the file sets them
  // wherever the command line gave none.
  scene.has_depth_budget = true;
  scene.depth_budget = rig.depth_budget;
  scene.has_method = true;
  scene.method = rig.method;
  return scene;
}

int SaveSceneFromDialog(VIEWER_STATE& v, const STEREO_RIG& rig) {
  plat::FILE_DIALOG_REQUEST request;
  request.title = plat::Msg(plat::kMsgSaveSceneTitle);
  request.filter_name = plat::Msg(plat::kMsgSceneFilter);
  request.patterns = std::string("*") + kSceneFileExtension;
  std::string folder, stem;
  // With a scene opened or saved before, the dialog starts at its folder and name; otherwise it
  // starts at the lead's file stem in the dialog's last folder.
  SplitModelPath(v.scene_path.empty() ? v.path : v.scene_path, folder, stem);
  request.folder = v.scene_path.empty() ? v.settings.dialog_folder : folder;
  request.file_name = stem + kSceneFileExtension;
  std::string path;
  if (!plat::ShowSaveFileDialog(request, path)) return 1;
  path = WithSceneEnding(plat::FullPath(path));
  // The mark lets ShowLogLinesSince show only the lines this write added.
  const size_t log_mark = plat::LogLines().size();
  if (WriteSceneFile(path, CurrentSceneFile(v, rig)) != 0) {
    ShowLogLinesSince(log_mark);
    return -1;
  }
  // Only a successful write changes the remembered path.
  v.scene_path = path;
  return 0;
}
