#include "app/motion_export.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/bake_status.h"
#include "app/load_progress.h"
#include "app/scene_models.h"

#include "platform/file.h"
#include "platform/draw2d.h"
#include "platform/file_dialog.h"
#include "platform/image.h"
#include "platform/image_png.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"

namespace {

// PNG frames differ in size with the pose; the first one is the measure, and
// this margin covers the rest.
constexpr int64_t kPngSizeMarginPercent = 125;
// The file that claims a folder for one export while it runs.
constexpr const char* kExportClaimName = ".tandoria-export";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The picture is taken before the progress line and the console are drawn
// over it.
int EncodeExportFrame(const VIEWER_STATE& v, plat::ImageFileFormat format,
                      std::vector<uint8_t>& bytes, EXPORT_TIMES& times) {
  std::vector<uint8_t> rgb;
  auto start = Clock::now();
  const int read = plat::ReadDrawScreen(0, 0, v.screen_width, v.screen_height, rgb);
  times.read += SecondsSince(start);
  if (read != 0) return -1;
  start = Clock::now();
  bytes = format == plat::kImagePng
              ? plat::EncodePng24(v.screen_width, v.screen_height, rgb.data())
              : plat::EncodeBmp24(v.screen_width, v.screen_height, rgb.data());
  times.encode += SecondsSince(start);
  return bytes.empty() ? -1 : 0;
}

void DrawTimedFrame(VIEWER_STATE& v, const STEREO_RIG& rig, VIEW_DEPTH& depth, EXPORT_REPORT& r) {
  const auto start = Clock::now();
  DrawExportFrame(v, rig, depth);
  if (r.timed) plat::WaitForDrawing();
  r.times.draw += SecondsSince(start);
}

std::string FrameFileName(const std::string& folder, int frame, plat::ImageFileFormat format) {
  char name[32];
  std::snprintf(name, sizeof name, "/%06d.%s", frame, format == plat::kImagePng ? "png" : "bmp");
  return folder + name;
}

int CheckFreeSpace(const std::string& folder, int64_t needed) {
  const int64_t free_bytes = plat::FreeDiskSpace(folder);
  if (free_bytes < 0 || needed <= free_bytes) return 0;
  char line[1024];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgNoSpace), folder.c_str(),
                ReadableSize(needed).c_str(), ReadableSize(free_bytes).c_str());
  TellUser(line);
  return -1;
}

// Writes one encoded image as a new file: an image already there (another
// program's) is never replaced. On failure, what part was written is gone.
int WriteExportImage(const std::string& path, const std::vector<uint8_t>& bytes,
                     EXPORT_TIMES& times) {
  const auto start = Clock::now();
  const int written = plat::WriteNewFile(path, bytes.data(), bytes.size());
  times.write += SecondsSince(start);
  return written == 0 ? 0 : -1;
}

// Makes the folder and claims it for this export alone: the claim file is
// created exclusively, so of two exports into one folder (two viewers at
// once) one wins and the other moves on. 0 claimed; kNameTaken when another
// export holds it or it holds images already; -1 when it cannot be made.
int ClaimExportFolder(const std::string& folder) {
  if (plat::MakeDirectories(folder) != 0) return -1;
  const int claim = plat::WriteNewFile(folder + "/" + kExportClaimName, "", 0);
  if (claim != 0) return claim;
  // Another export may have finished (and let go of its claim) between the
  // look at the folder and the claim.
  if (!HoldsExportedImages(folder)) return 0;
  std::remove((folder + "/" + kExportClaimName).c_str());
  return plat::kNameTaken;
}

// Claims the chosen folder or the next free one after it (-2, -3, ...).
int ClaimFreeExportFolder(EXPORT_REPORT& r) {
  const std::string base = r.folder;
  for (int n = 2;; ++n) {
    const int claim = ClaimExportFolder(r.folder);
    if (claim != plat::kNameTaken) return claim;
    r.folder = base + "-" + std::to_string(n);
  }
}

// Lets go of the folder's claim when the export ends, however it ends.
class ExportFolderClaim {
 public:
  explicit ExportFolderClaim(const std::string& folder) : path_(folder + "/" + kExportClaimName) {}
  ~ExportFolderClaim() { std::remove(path_.c_str()); }
  ExportFolderClaim(const ExportFolderClaim&) = delete;
  ExportFolderClaim& operator=(const ExportFolderClaim&) = delete;

 private:
  std::string path_;
};

int StopAt(const std::string& path, const EXPORT_REPORT& r, ExportProgress& progress) {
  progress.End();
  char line[2048];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportStopped), path.c_str(), r.written,
                r.folder.c_str());
  TellUser(line);
  return -1;
}

// The export's loop: the first image is drawn and measured before anything
// is written, so that a refusal leaves the disk as it was.
int WriteExportImages(VIEWER_STATE& v, const STEREO_RIG& rig, plat::ImageFileFormat format,
                      const EXPORT_FRAMES& frames, EXPORT_REPORT& r) {
  ExportProgress first_progress(r.total, r.folder);
  // Frames are counted in integers: a float play time stops growing at 2^24.
  int frame = frames.first;
  v.play_time = static_cast<float>(frame);
  std::vector<uint8_t> bytes;
  VIEW_DEPTH depth;  // the eye pair's smoothing along the exported frames
  DrawTimedFrame(v, rig, depth, r);
  if (EncodeExportFrame(v, format, bytes, r.times) != 0)
    return StopAt(FrameFileName(r.folder, frame, format), r, first_progress);
  int64_t needed = static_cast<int64_t>(bytes.size()) * r.total;
  if (format == plat::kImagePng) needed = needed * kPngSizeMarginPercent / 100;
  if (CheckFreeSpace(r.folder, needed) != 0) return -1;
  if (ClaimFreeExportFolder(r) != 0) {
    char line[1024];
    std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportFolderFailed), r.folder.c_str());
    TellUser(line);
    return -1;
  }
  const ExportFolderClaim claim(r.folder);
  ExportProgress progress(r.total, r.folder);
  for (;;) {
    const std::string path = FrameFileName(r.folder, frame, format);
    if (WriteExportImage(path, bytes, r.times) != 0) return StopAt(path, r, progress);
    ++r.written;
    r.bytes += static_cast<int64_t>(bytes.size());
    progress.Show(v, r.written);
    if (frame >= frames.last) break;
    v.play_time = static_cast<float>(++frame);
    DrawTimedFrame(v, rig, depth, r);
    if (EncodeExportFrame(v, format, bytes, r.times) != 0) {
      return StopAt(FrameFileName(r.folder, frame, format), r, progress);
    }
  }
  progress.End();
  return 0;
}

void AnnounceDone(const EXPORT_REPORT& r) {
  char line[2048];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportDone), r.written, r.folder.c_str());
  // The result of a batch run: standard output, always.
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (!plat::IsHeadless()) plat::ConsolePrintf("%s", line);
}

}  // namespace

bool HoldsExportedImages(const std::string& folder) {
  if (!plat::IsDirectory(folder)) return false;
  for (const char* pattern : {"??????.bmp", "??????.png"}) {
    for (const std::string& name : plat::FindFiles(folder, pattern)) {
      std::string path = folder;
      path += '/';
      path += name;
      if (plat::FileExists(path)) return true;
    }
  }
  return false;
}

std::string ChooseExportFolder(const std::string& asked) {
  std::string base = asked;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!HoldsExportedImages(base)) return base;
  for (int n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (!HoldsExportedImages(candidate)) return candidate;
  }
}

std::string AskedExportFolder(const VIEWER_STATE& v) {
  return v.export_folder.empty() ? kDefaultExportFolder : v.export_folder;
}

EXPORT_REPORT& StartExportReport(EXPORT_REPORT* report, EXPORT_REPORT& local) {
  EXPORT_REPORT& r = report ? *report : local;
  const bool timed = r.timed;
  r = EXPORT_REPORT{};
  r.timed = timed;
  return r;
}

bool ReadyToExport(VIEWER_STATE& v) {
  if (v.model == -1) {
    TellUser(plat::Msg(plat::kMsgNothingToExport));
    return false;
  }
  if (!(v.total_time > 0.0f)) v.total_time = 0.0f;
  // Every frame of the motion must be baked before the first is drawn; a
  // motion whose bake failed is not exported.
  int waited = WaitForMotionWithProgress(v.model, v.motion_index, -1.0f);
  if (waited == -1) {
    TellUser(BakeFailedLine(v, v.motion_index));
    return false;
  }
  // The other models' motions too: the export shows the whole scene.
  if (waited == 0) waited = WaitForPartnerMotions(v, -1.0f);
  if (waited != 0) return false;
  RebasePlayClock(v.clock, plat::GetTickCount());
  return true;
}

int ExportMotionImages(VIEWER_STATE& v, const STEREO_RIG& rig, EXPORT_REPORT* report) {
  EXPORT_REPORT local;
  EXPORT_REPORT& r = StartExportReport(report, local);
  if (!ReadyToExport(v)) return -1;
  EXPORT_FRAMES frames;
  if (ChooseExportFrames(v.total_time, v.export_first, v.export_last, frames) != 0) return -1;
  r.folder = plat::FullPath(ChooseExportFolder(AskedExportFolder(v)));
  r.total = frames.Count();
  const plat::ImageFileFormat format = v.export_png ? plat::kImagePng : plat::kImageBmp;
  const ExportAntiAliasing anti_aliased;
  const int vsync = plat::GetWaitVSync();
  plat::SetWaitVSync(0);
  const auto start = Clock::now();
  const int result = WriteExportImages(v, rig, format, frames, r);
  r.times.total = SecondsSince(start);
  plat::SetWaitVSync(vsync);
  if (result != 0) return -1;
  AnnounceDone(r);
  plat::OpenFolderInFileManager(r.folder);
  return 0;
}
