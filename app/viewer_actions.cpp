#include "app/viewer_actions.h"

#include <cstdio>
#include <string>

#include "app/load_progress.h"
#include "model/build/model_base.h"
#include "model/runtime/animation_playback.h"
#include "model/runtime/model_instance.h"
#include "model/runtime/model_system.h"
#include "motion/vmd_file.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/log.h"
#include "platform/media_path.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/timer.h"

namespace {

constexpr const char* kBackdropMedia = "window/1.mqo";

// The bytes a motion file's signature needs.
constexpr size_t kSignatureBytes = 32;

bool StartsLikeMotionFile(const std::string& path) {
  plat::File file;
  if (file.Open(path) != 0) return false;
  uint8_t head[kSignatureBytes] = {};
  const size_t got = file.Read(head, sizeof head);
  return IsVmdImage(head, got);
}

// Animation sets but nothing to draw: what a motion file loads as.
bool IsMotionOnlyModel(int handle) {
  const MODEL* model = LookupModel(handle);
  if (!model || !model->base) return false;
  const MODEL_BASE& base = *model->base;
  return base.meshes.empty() && base.trilists.empty() && !base.anim_sets.empty();
}

void SayMotionAlone(const std::string& path) {
  plat::LogAdd(plat::Msg(plat::kMsgMotionAlone), path.c_str());
  if (!plat::IsHeadless()) plat::ConsolePrintf(plat::Msg(plat::kMsgMotionAlone), path.c_str());
}

void RestartMotion(VIEWER_STATE& v) {
  v.attach_index = AttachAnimation(v.model, 0, -1, 0);
  v.total_time = GetAnimationLength(v.model, v.attach_index);
  RestartPlayTime(v, plat::GetTickCount());
}

}  // namespace

int ChooseModelFile(std::string* path) {
  if (!path) return 0;
  path->clear();
  plat::FILE_DIALOG_REQUEST request;
  request.title = plat::Msg(plat::kMsgDialogTitle);
  request.filter_name = plat::Msg(plat::kMsgModelFilter);
  request.patterns = "*.pmd;*.pmx";
  request.more_filters = {{plat::Msg(plat::kMsgMqoFilter), "*.mqo"},
                          {plat::Msg(plat::kMsgAllFiles), "*"}};
  return plat::ShowOpenFileDialog(request, *path);
}

std::string FindDemoModel() { return plat::FindMediaFile("demo/demo.pmx"); }

int LoadViewedModel(const std::string& path) {
  // Checked before loading: a motion would be baked for nothing.
  if (StartsLikeMotionFile(path)) {
    SayMotionAlone(path);
    return -1;
  }
  const int handle = LoadModelWithProgress(path);
  if (handle >= 0 && IsMotionOnlyModel(handle)) {
    SayMotionAlone(path);
    DeleteModel(handle);
    return -1;
  }
  return handle;
}

StartModelResult LoadStartModels(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  int chosen = 0;
  if (!options.model_path.empty()) {
    v.path = options.model_path;
    chosen = 1;
  } else {
    chosen = ChooseModelFile(&v.path);
  }
  if (chosen) {
    v.model = LoadViewedModel(v.path);
    if (v.model == kLoadCancelled) {
      // The program ends: nothing more to load or say.
      v.model = -1;
      v.load_stopped = 1;
      return kStartModelStopped;
    }
  } else {
    // Lands on the hidden drawing screen; the first frame's clear removes it.
    plat::DrawText(100, 100, plat::Msg(plat::kMsgDialogCancelled), plat::MakeColor(255, 0, 0));
    v.model = -1;
  }
  const std::string backdrop = plat::FindMediaFile(kBackdropMedia);
  v.backdrop = backdrop.empty() ? -1 : LoadModel(backdrop);
  if (v.model == -1) plat::ConsolePrintf("%s\n", plat::Msg(plat::kMsgLoadFailed));
  // A cancelled dialog leaves the user with an empty window: say what to do.
  if (!chosen) plat::ConsolePrintf("%s\n", plat::Msg(plat::kMsgPanelHint));
  SetModelScale(v.backdrop, VECTOR3F{0.1f, 0.05f, 0.05f});
  SetModelPosition(v.backdrop, VECTOR3F{0.0f, 0.0f, -5.0f});
  v.no_motion = 0;
  if (!chosen) return kStartModelNotChosen;
  return v.model == -1 ? kStartModelFailed : kStartModelLoaded;
}

void LoadAnotherModel(VIEWER_STATE& v, const std::string& path) {
  DetachAnimation(v.model, v.attach_index);
  v.path = path;
  v.model = LoadViewedModel(path);  // the previous model stays loaded, undrawn
  // The start-up's failure note and hint are out of date either way.
  plat::ConsoleClear();
  if (v.model == kLoadCancelled) {
    // Stopping a load quits, as Escape does: the frame loop ends next.
    v.model = -1;
    v.load_stopped = 1;
  } else if (v.model == -1) {
    plat::ConsolePrintf("%s\n", plat::Msg(plat::kMsgLoadFailed));
  }
  RestartMotion(v);
}

void ReloadModel(VIEWER_STATE& v) {
  std::string path;
  if (ChooseModelFile(&path)) {
    LoadAnotherModel(v, path);
    return;
  }
  plat::DrawText(100, 100, plat::Msg(plat::kMsgDialogCancelled), plat::MakeColor(255, 0, 0));
  DetachAnimation(v.model, v.attach_index);
  RestartMotion(v);
}
