#include "app/viewed_model.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/load_progress.h"
#include "convert/model_base.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "motion/vmd_file.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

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

// The screen shows it with the load's failure (ShowLoadFailure).
void SayMotionAlone(const std::string& path) {
  plat::LogAdd(plat::Msg(plat::kMsgMotionAlone), path.c_str());
}

// At most this many of a failed load's log lines reach the screen.
constexpr size_t kShownFailureLines = 3;

std::string WithoutLineFeed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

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

void ShowLoadFailure(size_t log_mark) {
  plat::ConsolePrintf("%s\n", plat::Msg(plat::kMsgLoadFailed));
  ShowLogLinesSince(log_mark);
}

void ShowLogLinesSince(size_t log_mark) {
  const std::vector<std::string>& lines = plat::LogLines();
  const size_t first =
      std::max(log_mark, lines.size() - std::min(lines.size(), kShownFailureLines));
  for (size_t i = first; i < lines.size(); ++i) {
    plat::ConsolePrintf(plat::Msg(plat::kMsgLoadFailedBecause), WithoutLineFeed(lines[i]).c_str());
    plat::ConsolePrintf("\n");
  }
}
