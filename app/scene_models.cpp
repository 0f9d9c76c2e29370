/*
 * Keeps the lead model in VIEWER_STATE's own fields and each further model as a SCENE_PARTNER in
 * v.partners, so every walk over the scene takes the lead first and then the partners in order,
 * and scene index 0 names the lead while index i names partners[i-1]. Adding a model loads it
 * through the viewer's loader with the load settings' motion list swapped for the model's own,
 * then places it and attaches the chosen motion. Removing the lead moves the first partner into
 * the lead's fields. Per-frame calls give every model one play time, service partner bakes and
 * combine bake limits and progress across all models.
 */
#include "app/scene_models.h"

#include <algorithm>

#include "app/dance_song.h"
#include "app/load_progress.h"
#include "app/motion_choice.h"
#include "app/viewed_model.h"
#include "runtime/animation_playback.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process_memory.h"

namespace {

// Degrees to radians (pi / 180): a turn of 90 degrees becomes about 1.5708 radians.
constexpr float kDegree = 0.017453292f;

// The load settings' motion list for one load, the lead's put back after:
// the motion names of the lead are read from it.
class MotionListScope {
 public:
  // The current list is copied before it is replaced, and the destructor puts it back, so the
  // lead's list returns however the scope is left.
  explicit MotionListScope(const std::vector<std::string>& files)
      : kept_(GlobalLoadSettings().motion_files) {
    GlobalLoadSettings().motion_files = files;
  }
  ~MotionListScope() { GlobalLoadSettings().motion_files = kept_; }
  MotionListScope(const MotionListScope&) = delete;
  MotionListScope& operator=(const MotionListScope&) = delete;

 private:
  std::vector<std::string> kept_;
};

// The animation is detached before the model is deleted, and both handles go to -1 so loops that
// skip negative models pass over it.
void FreePartner(SCENE_PARTNER& partner) {
  DetachAnimation(partner.model, partner.attach_index);
  DeleteModel(partner.model);
  partner.model = -1;
  partner.attach_index = -1;
}

// The first partner takes the lead's place in the viewer state.
void PromoteFirstPartner(VIEWER_STATE& v) {
  // Moving out and erasing shifts every partner down one: the old index 2 becomes index 1.
  SCENE_PARTNER next = std::move(v.partners.front());
  v.partners.erase(v.partners.begin());
  v.model = next.model;
  v.path = next.file.path;
  v.motion_files = next.file.motion_files;
  v.place = next.file.place;
  // Later loads of the lead read the motion list from the load settings, so it must now hold the
  // new lead's files.
  GlobalLoadSettings().motion_files = v.motion_files;
  // The pending motion, added dances, failed motions and named songs belonged to the old lead; its
  // motion names are rebuilt from the new lead's file and motion count.
  v.pending_motion = -1;
  v.added_dances.clear();
  v.failed_motions.clear();
  ForgetNamedSongs();
  v.motion_names = MotionNames(v.path, v.motion_files, ModelMotionCount(v.model));
  // The partner's own attachment goes: the lead's is the viewer's.
  DetachAnimation(next.model, next.attach_index);
  // Left detached: RemoveSceneModel attaches again through ChooseMotion.
  v.attach_index = -1;
}

}  // namespace

// A lead of -1 is skipped, so with no partners the list is empty.
std::vector<int> SceneModels(const VIEWER_STATE& v) {
  std::vector<int> models;
  if (v.model >= 0) models.push_back(v.model);
  for (const SCENE_PARTNER& partner : v.partners) {
    if (partner.model >= 0) models.push_back(partner.model);
  }
  return models;
}

std::vector<SCENE_MODEL> SceneModelFiles(const VIEWER_STATE& v) {
  std::vector<SCENE_MODEL> files;
  // Only a loaded lead is written; partners are written unconditionally.
  if (v.model >= 0) files.push_back(SCENE_MODEL{v.path, v.motion_files, v.place});
  for (const SCENE_PARTNER& partner : v.partners) files.push_back(partner.file);
  return files;
}

// The height is always 0, so models stand on the floor, and only the y angle is set.
void PlaceModel(int model, const SCENE_PLACE& place) {
  SetModelPosition(model, VECTOR3F{place.x, 0.0f, place.z});
  SetModelRotation(model, VECTOR3F{0.0f, place.angle * kDegree, 0.0f});
}

void PlaceSceneModel(VIEWER_STATE& v, int index, const SCENE_PLACE& place) {
  if (index == 0) {
    v.place = place;
    PlaceModel(v.model, place);
    return;
  }
  // Other indexes are ignored: with two partners, only 0, 1 and 2 act.
  if (index < 1 || static_cast<size_t>(index) > v.partners.size()) return;
  SCENE_PARTNER& partner = v.partners[static_cast<size_t>(index - 1)];
  partner.file.place = place;
  PlaceModel(partner.model, place);
}

int AddSceneModel(VIEWER_STATE& v, const SCENE_MODEL& file) {
  // The count includes the lead: a lead with 15 partners makes 16 and the add is refused.
  if (static_cast<int>(SceneModels(v).size()) >= kMaxSceneModels) {
    plat::LogAdd(plat::Msg(plat::kMsgSceneFull), kMaxSceneModels, file.path.c_str());
    return -1;
  }
  int loaded = -1;
  {
    const MotionListScope motions(file.motion_files);
    loaded = LoadViewedModel(file.path);
  }
  // Every other negative load result becomes -1, so callers see only 0, -1 and kLoadCancelled.
  if (loaded < 0) return loaded == kLoadCancelled ? kLoadCancelled : -1;
  SCENE_PARTNER partner;
  partner.model = loaded;
  partner.file = file;
  PlaceModel(loaded, file.place);
  AttachPartnerMotion(v, partner);
  v.partners.push_back(std::move(partner));
  return 0;
}

int LoadScenePartners(VIEWER_STATE& v, const std::vector<SCENE_MODEL>& models) {
  for (const SCENE_MODEL& file : models) {
    // Checked before the add: on a full scene AddSceneModel writes its one line and fails, then
    // the loop stops, so three files beyond the limit give one line, not three.
    const bool full = static_cast<int>(SceneModels(v).size()) >= kMaxSceneModels;
    const int added = AddSceneModel(v, file);
    if (added == kLoadCancelled) return kLoadCancelled;
    if (added != 0) v.scene_model_failed = 1;
    if (full) break;  // its line says the scene is full; the rest stay out too
  }
  // Unlike removal, no motion is chosen here after the promotion.
  if (v.model < 0 && !v.partners.empty()) PromoteFirstPartner(v);
  return 0;
}

void RemoveSceneModel(VIEWER_STATE& v, int index) {
  if (index == 0 && v.model >= 0) {
    DetachAnimation(v.model, v.attach_index);
    DeleteModel(v.model);
    v.model = -1;
    v.attach_index = -1;
    // Memory is handed back before the promotion and again in the partner branch below.
    plat::ReturnFreedMemory();
    if (v.partners.empty()) return;
    PromoteFirstPartner(v);
    // Chooses motion 0 for the new lead, which restarts playback.
    ChooseMotion(v, 0);
    return;
  }
  if (index < 1 || static_cast<size_t>(index) > v.partners.size()) return;
  const auto at = v.partners.begin() + (index - 1);
  FreePartner(*at);
  v.partners.erase(at);
  plat::ReturnFreedMemory();
  // The removed partner may have held the longest motion, so the total time is rebuilt as the
  // largest length of those left.
  v.total_time = GetAnimationLength(v.model, v.attach_index);
  for (const SCENE_PARTNER& partner : v.partners) {
    v.total_time = std::max(v.total_time, GetAnimationLength(partner.model, partner.attach_index));
  }
}

void ClearScenePartners(VIEWER_STATE& v) {
  for (SCENE_PARTNER& partner : v.partners) FreePartner(partner);
  v.partners.clear();
}

int SetSceneTime(const VIEWER_STATE& v, float time) {
  // The lead's result starts the answer and any partner returning 0 makes it 0: a stage lead at -1
  // with one dancing partner gives 0.
  int played = SetAnimationTime(v.model, v.attach_index, time);
  for (const SCENE_PARTNER& partner : v.partners) {
    if (SetAnimationTime(partner.model, partner.attach_index, time) == 0) played = 0;
  }
  return played;
}

// Only partners are serviced here; the lead's bake is not.
void UpdatePartnerBakes(const VIEWER_STATE& v, int played_set, bool loop_start) {
  for (const SCENE_PARTNER& partner : v.partners) {
    UpdateModelBake(partner.model, played_set, loop_start);
  }
}

// A negative limit means baked whole. The smallest non-negative limit wins: lead -1 with partners
// at 4.0 and 2.5 gives 2.5.
float SceneBakedTimeLimit(const VIEWER_STATE& v) {
  float limit = GetBakedTimeLimit(v.model, v.motion_index);
  for (const SCENE_PARTNER& partner : v.partners) {
    // A partner whose bake failed stands at its last frame; nothing waits for it.
    if (partner.attach_index < 0 ||
        GetMotionBakeState(partner.model, v.motion_index) == kMotionBakeFailed) {
      continue;
    }
    const float own = GetBakedTimeLimit(partner.model, v.motion_index);
    if (own >= 0.0f) limit = limit < 0.0f ? own : std::min(limit, own);
  }
  return limit;
}

// Models with negative progress are left out of the average: 0.5, 1.0 and -1 give 0.75.
float SceneBakeProgress(const VIEWER_STATE& v) {
  float sum = 0.0f;
  int running = 0;
  for (int model : SceneModels(v)) {
    const float progress = GetModelBakeProgress(model);
    if (progress < 0.0f) continue;
    sum += progress;
    ++running;
  }
  return running > 0 ? sum / static_cast<float>(running) : -1.0f;
}

// Partners are waited on in order; the first nonzero result returns at once, and the partners
// after it are not waited for.
int WaitForPartnerMotions(const VIEWER_STATE& v, float time) {
  for (const SCENE_PARTNER& partner : v.partners) {
    if (partner.attach_index < 0) continue;
    const int waited = WaitForMotionWithProgress(partner.model, v.motion_index, time);
    if (waited != 0) return waited;
  }
  return 0;
}
