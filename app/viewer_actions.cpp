#include "app/viewer_actions.h"

#include <cstdio>
#include <string>

#include "model/runtime/animation_playback.h"
#include "model/runtime/model_instance.h"
#include "model/runtime/model_system.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"
#include "platform/view3d.h"

namespace {

constexpr const char* kBackdropPath = "media/window/1.mqo";
constexpr const char* kPictureDir = "media/picture";

// One exported frame; -1 when its image could not be saved.
int ExportFrame(VIEWER_STATE& v, const STEREO_RIG& rig) {
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::SetCameraScreenCenter(static_cast<float>(v.screen_width / 2),
                              static_cast<float>(v.screen_height / 2));
  plat::ClearDrawScreen();
  SetAnimationTime(v.model, v.attach_index, v.play_time);
  DrawStereoPair(rig, v.screen_width, v.screen_height, v.model);
  plat::Present();
  char name[64];
  std::snprintf(name, sizeof name, "media/picture/%06d.bmp", static_cast<int>(v.play_time));
  if (plat::SaveDrawScreenBmp(0, 0, v.screen_width, v.screen_height, name) != 0) {
    // The original stopped silently here; say which file could not be written.
    plat::ConsolePrintf("画像ファイル %s の保存に失敗しました", name);
    plat::LogAdd("画像ファイル %s の保存に失敗しました\n", name);
    return -1;
  }
  return 0;
}

}  // namespace

int ChooseModelFile(std::string* path) {
  if (!path) return 0;
  path->clear();
  plat::FILE_DIALOG_REQUEST request;
  request.title = "モデルファイルを開く";
  request.filter_name = "モデルファイル(*.pmd;*.pmx)";
  request.patterns = "*.pmd;*.pmx";
  return plat::ShowOpenFileDialog(request, *path);
}

void LoadStartModels(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  int chosen = 0;
  if (!options.model_path.empty()) {
    v.path = options.model_path;
    chosen = 1;
  } else {
    chosen = ChooseModelFile(&v.path);
  }
  if (chosen) {
    v.model = LoadModel(v.path);
  } else {
    // Lands on the hidden drawing screen; the first frame's clear removes it.
    plat::DrawText(100, 100, "error", plat::MakeColor(255, 0, 0));
    v.model = -1;
  }
  v.backdrop = LoadModel(kBackdropPath);
  if (v.model == -1) plat::ConsolePrintf("モデルの読み込みに失敗");
  SetModelScale(v.backdrop, VECTOR3F{0.1f, 0.05f, 0.05f});
  SetModelPosition(v.backdrop, VECTOR3F{0.0f, 0.0f, -5.0f});
  v.no_motion = 0;
}

void ReloadModel(VIEWER_STATE& v) {
  if (ChooseModelFile(&v.path)) {
    DetachAnimation(v.model, v.attach_index);
    v.model = LoadModel(v.path);  // the previous model stays loaded, undrawn
  } else {
    plat::DrawText(100, 100, "error", plat::MakeColor(255, 0, 0));
    DetachAnimation(v.model, v.attach_index);
  }
  v.attach_index = AttachAnimation(v.model, 0, -1, 0);
  v.total_time = GetAnimationLength(v.model, v.attach_index);
  v.play_time = 0.0f;
  v.last_tick = plat::GetTickCount();
}

int ExportMotionImages(VIEWER_STATE& v, const STEREO_RIG& rig) {
  if (!(v.total_time > 0.0f)) v.total_time = 0.0f;
  // The original left the folder to the user and silently wrote nothing
  // when it was missing.
  if (!plat::IsDirectory(kPictureDir)) plat::MakeDirectories(kPictureDir);
  plat::SetWaitVSync(0);
  v.play_time = 0.0f;
  const float limit = v.total_time;
  int written = 0;
  do {
    if (ExportFrame(v, rig) != 0) break;
    ++written;
    v.play_time += 1.0f;
  } while (v.play_time <= limit);
  plat::SetWaitVSync(1);
  // A batch run has no desktop to show the folder on.
  if (!plat::IsHeadless()) {
    plat::OpenFolderInFileManager(plat::CurrentDirectory() + "/media/picture/");
  }
  return written;
}
