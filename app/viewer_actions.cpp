#include "app/viewer_actions.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/dance_song.h"
#include "app/load_progress.h"
#include "app/motion_choice.h"
#include "app/scene_models.h"
#include "app/scene_open.h"
#include "convert/model_base.h"
#include "runtime/animation_playback.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "motion/vmd_file.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/log.h"
#include "platform/media_path.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/process_memory.h"
#include "platform/timer.h"

namespace {

constexpr const char* kBackdropMedia = "window/1.mqo";

void RestartMotion(VIEWER_STATE& v) {
  v.motion_names =
      MotionNames(v.path, GlobalLoadSettings().motion_files, ModelMotionCount(v.model));
  ChooseMotion(v, 0);
}

}  // namespace

int ChooseModelFile(std::string* path, const std::string& folder) {
  if (!path) return 0;
  path->clear();
  plat::FILE_DIALOG_REQUEST request;
  request.folder = folder;
  request.title = plat::Msg(plat::kMsgDialogTitle);
  request.filter_name = plat::Msg(plat::kMsgModelFilter);
  request.patterns = "*.pmd;*.pmx";
  request.more_filters = {{plat::Msg(plat::kMsgMqoFilter), "*.mqo"},
                          {plat::Msg(plat::kMsgAllFiles), "*"}};
  return plat::ShowOpenFileDialog(request, *path);
}

int ChooseModelFileFor(VIEWER_STATE& v, std::string* path) {
  const int chosen = ChooseModelFile(path, v.settings.dialog_folder);
  if (chosen && path) {
    const size_t slash = path->find_last_of('/');
    if (slash != std::string::npos && slash > 0) v.settings.dialog_folder = path->substr(0, slash);
  }
  return chosen;
}

std::string FindDemoModel() { return plat::FindMediaFile("demo/demo.pmx"); }

StartModelResult LoadStartModels(VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  const size_t log_mark = plat::LogLines().size();
  const bool scene_failed = OpenSceneOptions(options) != 0;
  v.scene_path = options.scene_path;
  // --motion: the listed files instead of the numbered motion search.
  GlobalLoadSettings().motion_files = options.motion_files;
  v.motion_files = options.motion_files;
  GiveSongs(options.audio_files, static_cast<double>(options.audio_offset_ms) / 1000.0);
  int chosen = 0;
  if (scene_failed) {
    chosen = 1;  // the scene's line says why nothing loads
  } else if (!options.model_path.empty()) {
    v.path = options.model_path;
    chosen = 1;
  } else {
    chosen = ChooseModelFileFor(v, &v.path);
  }
  if (chosen && !scene_failed) {
    v.model = LoadViewedModel(v.path);
    if (v.model == kLoadCancelled) {
      // The program ends: nothing more to load or say.
      v.model = -1;
      v.load_stopped = 1;
      return kStartModelStopped;
    }
  } else if (!chosen) {
    // Lands on the hidden drawing screen; the first frame's clear removes it.
    plat::DrawText(100, 100, plat::Msg(plat::kMsgDialogCancelled), plat::MakeColor(255, 0, 0));
    v.model = -1;
  }
  if (v.model >= 0) {
    v.place = options.place;
    PlaceModel(v.model, v.place);
  } else if (chosen && !options.more_models.empty()) {
    v.scene_model_failed = 1;
  }
  if (chosen && LoadScenePartners(v, options.more_models) == kLoadCancelled) {
    v.load_stopped = 1;
    return kStartModelStopped;
  }
  const std::string backdrop = plat::FindMediaFile(kBackdropMedia);
  v.backdrop = backdrop.empty() ? -1 : LoadModel(backdrop);
  if (v.model == -1) {
    ShowLoadFailure(log_mark);
  } else if (v.scene_model_failed) {
    ShowLogLinesSince(log_mark);  // the models left out of the scene
  }
  // A cancelled dialog leaves the user with an empty window: say what to do.
  if (!chosen) plat::ConsolePrintf("%s\n", plat::Msg(plat::kMsgPanelHint));
  SetModelScale(v.backdrop, VECTOR3F{0.1f, 0.05f, 0.05f});
  SetModelPosition(v.backdrop, VECTOR3F{0.0f, 0.0f, -5.0f});
  v.no_motion = 0;
  if (!chosen) return kStartModelNotChosen;
  return v.model == -1 ? kStartModelFailed : kStartModelLoaded;
}

int ReplaceViewedModel(VIEWER_STATE& v, const std::string& path,
                       const std::vector<std::string>& motion_files) {
  const size_t log_mark = plat::LogLines().size();
  GlobalLoadSettings().motion_files = motion_files;
  // The model on screen stops baking while the new one loads, and goes on
  // when that fails.
  PauseModelBake(v.model, true);
  const int loaded = LoadViewedModel(path);
  if (loaded < 0) PauseModelBake(v.model, false);
  // The start-up's failure note and hint, or an earlier failure, are out of
  // date either way.
  plat::ConsoleClear();
  if (loaded == kLoadCancelled) {
    // Stopping a load quits, as Escape does: the frame loop ends next.
    v.load_stopped = 1;
    return kLoadCancelled;
  }
  if (loaded < 0) {
    // The model on screen stays and plays on.
    ShowLoadFailure(log_mark);
    return -1;
  }
  // The previous scene goes with its motions and buffers.
  ClearScenePartners(v);
  DetachAnimation(v.model, v.attach_index);
  DeleteModel(v.model);
  plat::ReturnFreedMemory();
  v.model = loaded;
  v.place = SCENE_PLACE{};
  v.path = path;
  v.motion_files = motion_files;
  v.pending_motion = -1;
  v.added_dances.clear();
  ForgetNamedSongs();
  RestartMotion(v);
  return 0;
}

int AddDroppedDances(VIEWER_STATE& v, const std::vector<std::string>& dances) {
  const size_t log_mark = plat::LogLines().size();
  int first = -1;
  for (const std::string& dance : dances) {
    const int index = AddStreamedMotion(v.model, v.path, dance);
    if (index < 0) continue;
    if (first < 0) first = index;
    v.motion_names.push_back(MotionFileName(dance));
    v.added_dances[index] = dance;
  }
  ShowLogLinesSince(log_mark);
  if (first < 0) return -1;
  v.pending_motion = first;
  return 0;
}

void LoadAnotherModel(VIEWER_STATE& v, const std::string& path) { ReplaceViewedModel(v, path, {}); }

void ReloadModel(VIEWER_STATE& v) {
  std::string path;
  if (ChooseModelFileFor(v, &path)) {
    LoadAnotherModel(v, path);
    return;
  }
  plat::DrawText(100, 100, plat::Msg(plat::kMsgDialogCancelled), plat::MakeColor(255, 0, 0));
  DetachAnimation(v.model, v.attach_index);
  RestartMotion(v);
}
