#include "app/bake_status.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/motion_choice.h"
#include "app/scene_models.h"
#include "runtime/streamed_bake.h"
#include "platform/draw2d.h"
#include "platform/messages.h"
#include "platform/timer.h"
#include "platform/view3d.h"

namespace {

constexpr int kNoteMargin = 8;
constexpr int kNotePadding = 4;

// Motions whose bake failed since the last look: one line each on screen.
void TellFailedMotions(VIEWER_STATE& v) {
  const int count = ModelMotionCount(v.model);
  for (int i = 0; i < count; ++i) {
    if (v.failed_motions.count(i) || GetMotionBakeState(v.model, i) != kMotionBakeFailed) continue;
    v.failed_motions.insert(i);
    plat::ConsolePrintf("%s", BakeFailedLine(v, i).c_str());
  }
}

// The motion asked for starts once its first frames are baked (a failed one
// never does: the model plays on what it plays).
void StartPendingMotion(VIEWER_STATE& v) {
  if (v.pending_motion < 0) return;
  if (v.failed_motions.count(v.pending_motion)) {
    v.pending_motion = -1;
    return;
  }
  if (GetBakedTimeLimit(v.model, v.pending_motion) == 0.0f) return;
  const int chosen = v.pending_motion;
  v.pending_motion = -1;
  ChooseMotion(v, chosen);
}

}  // namespace

std::string ShownMotionName(const VIEWER_STATE& v, int index) {
  if (index < 0 || static_cast<size_t>(index) >= v.motion_names.size()) return std::string();
  const std::string& name = v.motion_names[static_cast<size_t>(index)];
  if (!v.failed_motions.count(index)) return name;
  char text[512];
  std::snprintf(text, sizeof text, plat::Msg(plat::kMsgBakeFailedMark), name.c_str());
  return text;
}

std::string BakeFailedLine(const VIEWER_STATE& v, int index) {
  const std::string name = index >= 0 && static_cast<size_t>(index) < v.motion_names.size()
                               ? v.motion_names[static_cast<size_t>(index)]
                               : std::to_string(index);
  char text[640];
  std::snprintf(text, sizeof text, plat::Msg(plat::kMsgBakeFailed), name.c_str());
  return text;
}

void ServiceModelBake(VIEWER_STATE& v) {
  if (v.model < 0) {
    v.bake_progress = -1.0f;
    return;
  }
  // The finished keys of a looping motion take over where it starts again.
  const bool loop_start = v.clock.loops != v.bake_loops_seen || v.clock.time == 0.0;
  v.bake_loops_seen = v.clock.loops;
  // The motion asked for bakes first; until its first frames are there the
  // model plays on what it plays.
  const int played = v.pending_motion >= 0 ? v.pending_motion : v.motion_index;
  UpdateModelBake(v.model, played, loop_start);
  UpdatePartnerBakes(v, played, loop_start);
  TellFailedMotions(v);
  StartPendingMotion(v);
  // The clock waits for the slowest of the scene's bakes.
  SetPlayClockReady(v.clock, SceneBakedTimeLimit(v), plat::GetTickCount());
  v.bake_progress = SceneBakeProgress(v);
}

std::string BakeNoteText(const VIEWER_STATE& v) {
  // A motion whose bake failed stands at its last frame: nothing to wait for
  // (its failure is told on its own line).
  const bool waiting =
      v.clock.held && GetMotionBakeState(v.model, v.motion_index) != kMotionBakeFailed;
  if (v.bake_progress < 0.0f && !waiting) return std::string();
  const int percent = static_cast<int>(std::max(v.bake_progress, 0.0f) * 100.0f);
  char text[128];
  std::snprintf(text, sizeof text,
                plat::Msg(waiting ? plat::kMsgBakeWaiting : plat::kMsgBakeRunning), percent);
  return text;
}

void DrawBakeNote(const VIEWER_STATE& v) {
  const std::string text = BakeNoteText(v);
  if (text.empty()) return;
  const int x = kNoteMargin;
  const int y = v.screen_height - kNoteMargin - plat::kFontSize;
  const int width = plat::TextWidth(text.c_str());
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::DrawBox(x - kNotePadding, y - kNotePadding, x + width + kNotePadding,
                y + plat::kFontSize + kNotePadding, plat::MakeColor(32, 32, 32), 1);
  plat::DrawText(x, y, text.c_str(), plat::MakeColor(200, 200, 200));
}
