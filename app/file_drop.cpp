#include "app/file_drop.h"

#include <cstdint>
#include <cstring>

#include "app/dance_light.h"
#include "app/drop_targets.h"
#include "app/scene_models.h"
#include "app/scene_file.h"
#include "app/viewer_actions.h"
#include "formats/mqo_reader.h"
#include "formats/pmd_file.h"
#include "formats/pmx_file.h"
#include "motion/vmd_file.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

constexpr size_t kHeadBytes = 64;

bool StartsWith(const uint8_t* head, size_t size, const char* magic, size_t at = 0) {
  const size_t n = std::strlen(magic);
  return size >= at + n && std::memcmp(head + at, magic, n) == 0;
}

bool LooksLikeSong(const uint8_t* head, size_t size) {
  if (StartsWith(head, size, "RIFF") && StartsWith(head, size, "WAVE", 8)) return true;
  if (StartsWith(head, size, "OggS") || StartsWith(head, size, "fLaC")) return true;
  if (StartsWith(head, size, "ID3")) return true;      // an MP3's tag
  if (StartsWith(head, size, "ftyp", 4)) return true;  // M4A (the decoder takes its sound only)
  // An MP3 frame's or raw AAC's sync word: eleven bits set.
  return size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

bool LooksLikeModel(const uint8_t* head, size_t size) {
  return IsPmdImage(head, size) || IsPmxImage(head, size) || IsMqoImage(head, size);
}

DroppedFileKind ClassifyMotion(const std::string& path) {
  std::vector<uint8_t> image;
  const int read = plat::ReadWholeFile(path, image, plat::kMaxMotionFileBytes);
  // A file over the limit has its line in the log, as a damaged one.
  if (read == plat::kFileTooLarge) return kDroppedBadMotion;
  if (read != 0) return kDroppedUnreadable;
  VMD_DATA vmd;
  if (ParseVmd(image.data(), image.size(), vmd) != 0) return kDroppedBadMotion;
  const bool dance = !vmd.bone_keys.empty() || !vmd.morph_keys.empty();
  const bool camera = !vmd.camera_keys.empty();
  const bool light = !vmd.light_keys.empty();
  FreeVmd(vmd);
  if (dance) return kDroppedDance;
  if (camera) return kDroppedCamera;
  return light ? kDroppedLight : kDroppedEmptyMotion;
}

// One line for the user: the error log and the screen.
void Say(plat::MessageId id, const std::string& path) {
  plat::LogAdd(plat::Msg(id), path.c_str());
  plat::ConsolePrintf(plat::Msg(id), path.c_str());
}

// The line a damaged motion left in the log, on the screen too.
void ShowLastLogLine() {
  const std::vector<std::string>& lines = plat::LogLines();
  if (!lines.empty()) plat::ConsolePrintf("%s", lines.back().c_str());
}

// A dropped model beside the others, its dances as its motions; what
// failed is told on the screen.
void JoinScene(VIEWER_STATE& v, const std::string& model, const std::vector<std::string>& dances) {
  const size_t log_mark = plat::LogLines().size();
  const int added = AddSceneModel(v, SCENE_MODEL{model, dances, {}});
  if (added == kLoadCancelled) {
    v.load_stopped = 1;  // stopping a load quits, as Escape does
  } else if (added != 0) {
    ShowLogLinesSince(log_mark);
  }
}

// A dropped scene file replaces the scene on screen: its models, camera,
// song and view. What fails is told on the screen.
void OpenDroppedScene(VIEWER_STATE& v, const std::string& path) {
  SCENE_FILE scene;
  if (ReadSceneFile(path, scene) != 0) {
    ShowLastLogLine();
    return;
  }
  // The first model that loads leads; one that does not has its lines.
  size_t lead = 0;
  bool led = false;
  while (!led && lead < scene.models.size()) {
    const SCENE_MODEL& m = scene.models[lead++];
    const int replaced = ReplaceViewedModel(v, m.path, m.motion_files);
    if (replaced == kLoadCancelled) return;
    if (replaced == 0) {
      PlaceSceneModel(v, 0, m.place);
      led = true;
    }
  }
  if (!led) return;
  v.scene_path = plat::FullPath(path);
  const size_t log_mark = plat::LogLines().size();
  for (size_t i = lead; i < scene.models.size(); ++i) {
    if (AddSceneModel(v, scene.models[i]) == kLoadCancelled) {
      v.load_stopped = 1;
      return;
    }
  }
  ShowLogLinesSince(log_mark);
  if (!scene.camera.empty()) UseCameraFile(scene.camera);
  if (!scene.song.empty()) UseSongFile(scene.song);
  if (scene.has_depth_budget) Rig().depth_budget = scene.depth_budget;
  if (scene.has_method) Rig().method = scene.method;
}

// Files that go nowhere get their line; the rest are sorted.
void SortOne(const std::string& path, DROPPED_SET& set) {
  switch (ClassifyDroppedFile(path)) {
    case kDroppedModel:
      if (set.model.empty()) set.model = path;
      break;
    case kDroppedScene:
      if (set.scene.empty()) set.scene = path;
      break;
    case kDroppedDance: set.dances.push_back(path); break;
    case kDroppedCamera: set.camera = path; break;
    case kDroppedLight: set.light = path; break;
    case kDroppedSong: set.song = path; break;
    case kDroppedEmptyMotion: Say(plat::kMsgDropNoKeys, path); break;
    case kDroppedBadMotion: ShowLastLogLine(); break;
    case kDroppedUnreadable: Say(plat::kMsgDropUnreadable, path); break;
    case kDroppedUnknown: Say(plat::kMsgDropUnknown, path); break;
  }
}

}  // namespace

DroppedFileKind ClassifyDroppedFile(const std::string& path) {
  plat::File file;
  if (plat::IsDirectory(path) || file.Open(path) != 0) return kDroppedUnreadable;
  uint8_t head[kHeadBytes] = {};
  const size_t got = file.Read(head, sizeof head);
  file.Close();
  if (IsVmdImage(head, got)) return ClassifyMotion(path);
  if (LooksLikeModel(head, got)) return kDroppedModel;
  if (LooksLikeSceneFile(path)) return kDroppedScene;
  if (LooksLikeSong(head, got)) return kDroppedSong;
  return kDroppedUnknown;
}

DROPPED_SET SortDroppedFiles(const std::vector<std::string>& paths) {
  DROPPED_SET set;
  for (const std::string& path : paths) SortOne(path, set);
  return set;
}

void TakeDroppedSet(VIEWER_STATE& v, const std::vector<std::string>& paths, bool join) {
  const DROPPED_SET set = SortDroppedFiles(paths);
  if (!set.scene.empty()) {
    OpenDroppedScene(v, set.scene);
  } else if (!set.model.empty() && join && v.model >= 0) {
    JoinScene(v, set.model, set.dances);
  } else if (!set.model.empty()) {
    ReplaceViewedModel(v, set.model, set.dances);
  } else if (!set.dances.empty()) {
    // The dances go onto the model on screen, which dances on meanwhile.
    if (v.model == -1 || v.path.empty()) {
      Say(plat::kMsgDropNeedsModel, set.dances.front());
    } else {
      AddDroppedDances(v, set.dances);
    }
  }
  if (v.load_stopped) return;  // the program ends
  if (!set.camera.empty()) UseCameraFile(set.camera);
  if (!set.light.empty()) LoadDanceLight(set.light);
  if (!set.song.empty()) UseSongFile(set.song);
}
