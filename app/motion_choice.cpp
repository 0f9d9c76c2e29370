/*
 * Names a model's motions and switches between them. A name comes from the given motion files,
 * else from the first numbered file beside the model, else from "AnimNNN". ChooseMotion detaches
 * the current motion and attaches the chosen one to the model and to every partner, takes the
 * longest length as the total time, and restarts play. AskForMotion switches at once or leaves the
 * index in pending_motion for later.
 */
#include "app/motion_choice.h"

#include <algorithm>
#include <cstdio>

#include "convert/model_base.h"
#include "runtime/animation_playback.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "platform/file.h"
#include "platform/timer.h"

namespace {

std::string SetName(int index) {
  char name[16];
  // For example, index 7 gives "Anim007".
  std::snprintf(name, sizeof name, "Anim%03d", index);
  return name;
}

// The first file of the numbered search for a motion number, as the search
// takes it: the NTFS-like name order.
std::string NumberedMotionFile(const std::string& folder, const std::string& stem, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  // With stem "dance" and number 5 the pattern is "dance005*.vmd", and the first match in
  // case-insensitive name order wins. With no match the result is empty.
  const std::vector<std::string> found =
      plat::FindFiles(folder, stem + digits + "*.vmd", plat::NameOrder::kNoCase);
  return found.empty() ? std::string() : found.front();
}

}  // namespace

std::string MotionFileName(const std::string& path) {
  // Only '/' separates folders here. A path without one is returned whole.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ModelMotionCount(int model) {
  const MODEL* m = LookupModel(model);
  return m && m->base ? static_cast<int>(m->base->anim_sets.size()) : 0;
}

std::vector<std::string> MotionNames(const std::string& model_path,
                                     const std::vector<std::string>& motion_files, int count) {
  std::vector<std::string> names;
  std::string folder, stem;
  if (motion_files.empty()) SplitModelPath(model_path, folder, stem);
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (!motion_files.empty()) {
      // When there are fewer files than count, the missing names stay empty and fall back to
      // SetName below.
      if (static_cast<size_t>(i) < motion_files.size()) name = MotionFileName(motion_files[i]);
    } else {
      name = NumberedMotionFile(folder, stem, i);
    }
    names.push_back(name.empty() ? SetName(i) : name);
  }
  return names;
}

void AttachPartnerMotion(const VIEWER_STATE& v, SCENE_PARTNER& partner) {
  DetachAnimation(partner.model, partner.attach_index);
  partner.attach_index = -1;
  // A partner with too few motions is left detached, with attach_index at -1.
  if (v.motion_index < ModelMotionCount(partner.model)) {
    partner.attach_index = AttachAnimation(partner.model, v.motion_index, -1, 0);
  }
}

void ChooseMotion(VIEWER_STATE& v, int index) {
  const int count = ModelMotionCount(v.model);
  // Wraps the index into range: with count 3, -1 gives ((-1 % 3) + 3) % 3 = 2 and 3 gives 0. With
  // no motions the index becomes 0.
  if (count > 0) index = ((index % count) + count) % count;
  DetachAnimation(v.model, v.attach_index);
  v.motion_index = count > 0 ? index : 0;
  v.attach_index = AttachAnimation(v.model, v.motion_index, -1, 0);
  v.total_time = GetAnimationLength(v.model, v.attach_index);
  for (SCENE_PARTNER& partner : v.partners) {
    AttachPartnerMotion(v, partner);
    v.total_time = std::max(v.total_time, GetAnimationLength(partner.model, partner.attach_index));
  }
  RestartPlayTime(v, plat::GetTickCount());
}

void AskForMotion(VIEWER_STATE& v, int index) {
  const int count = ModelMotionCount(v.model);
  if (count > 0) index = ((index % count) + count) % count;
  v.pending_motion = -1;
  // The switch happens at once for the current motion or when the motion's baked time limit is not
  // zero. Otherwise the index waits in pending_motion.
  if (index == v.motion_index || GetBakedTimeLimit(v.model, index) != 0.0f) {
    ChooseMotion(v, index);
    return;
  }
  v.pending_motion = index;
}

void StepMotion(VIEWER_STATE& v, int step) {
  if (ModelMotionCount(v.model) < 2) return;
  // Steps from the pending index when there is one, so repeated presses add up: with motion 1 on
  // screen and 2 pending, +1 asks for 3.
  AskForMotion(v, (v.pending_motion >= 0 ? v.pending_motion : v.motion_index) + step);
}
