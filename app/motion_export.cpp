#include "app/motion_export.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/dance_camera.h"
#include "model/runtime/animation_playback.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/view3d.h"

namespace {

// PNG frames differ in size with the pose; the first one is the measure, and
// this margin covers the rest.
constexpr int64_t kPngSizeMarginPercent = 125;
constexpr int kProgressX = 10;
constexpr int kProgressLift = 30;

// Sets the time and draws both views of one export frame.
void DrawExportFrame(VIEWER_STATE& v, const STEREO_RIG& rig) {
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::SetCameraScreenCenter(static_cast<float>(v.screen_width / 2),
                              static_cast<float>(v.screen_height / 2));
  plat::ClearDrawScreen();
  SetAnimationTime(v.model, v.attach_index, v.play_time);
  v.shown_time = v.play_time;
  // What the views show: the dance's camera when they follow it.
  DrawStereoPair(ShownStereoRig(v, rig, v.play_time), v.screen_width, v.screen_height, v.model);
}

// The picture is taken before the progress line and the console are drawn
// over it.
int EncodeExportFrame(const VIEWER_STATE& v, plat::ImageFileFormat format,
                      std::vector<uint8_t>& bytes) {
  return plat::EncodeDrawScreen(0, 0, v.screen_width, v.screen_height, format, bytes);
}

std::string FrameFileName(const std::string& folder, float play_time,
                          plat::ImageFileFormat format) {
  char name[32];
  std::snprintf(name, sizeof name, "/%06d.%s", static_cast<int>(play_time),
                format == plat::kImagePng ? "png" : "bmp");
  return folder + name;
}

// "frame n of N" over the picture just saved (windowed), or on a terminal's
// standard error (headless).
void ShowProgress(const VIEWER_STATE& v, const EXPORT_REPORT& r) {
  char line[1024];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportProgress), r.written, r.total,
                r.folder.c_str());
  if (plat::IsHeadless()) {
    if (isatty(STDERR_FILENO)) {
      std::fprintf(stderr, "\r%s\033[K", line);
      std::fflush(stderr);
    }
    return;
  }
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  const int y = v.screen_height - kProgressLift;
  plat::DrawBox(0, y - 4, plat::TextWidth(line) + 2 * kProgressX, v.screen_height,
                plat::MakeColor(0, 0, 0), 1);
  plat::DrawText(kProgressX, y, line, plat::MakeColor(255, 255, 255));
  plat::Present();
  // Keeps the window alive; a close request is kept for the frame loop.
  plat::ProcessMessages();
}

void EndProgressLine() {
  if (plat::IsHeadless() && isatty(STDERR_FILENO)) std::fputc('\n', stderr);
}

// A line for the user: the error log (standard error) and, with a window,
// the on-screen console.
void Tell(const std::string& line) {
  plat::LogAdd("%s", line.c_str());
  if (!plat::IsHeadless()) plat::ConsolePrintf("%s", line.c_str());
}

int CheckFreeSpace(const std::string& folder, int64_t needed) {
  const int64_t free_bytes = plat::FreeDiskSpace(folder);
  if (free_bytes < 0 || needed <= free_bytes) return 0;
  char line[1024];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgNoSpace), folder.c_str(),
                ReadableSize(needed).c_str(), ReadableSize(free_bytes).c_str());
  Tell(line);
  return -1;
}

// Writes one encoded image; on failure removes what part of it was written.
int WriteExportImage(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (plat::WriteWholeFile(path, bytes.data(), bytes.size()) == 0) return 0;
  std::remove(path.c_str());
  return -1;
}

int StopAt(const std::string& path, const EXPORT_REPORT& r) {
  EndProgressLine();
  char line[2048];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportStopped), path.c_str(), r.written,
                r.folder.c_str());
  Tell(line);
  return -1;
}

// The export's loop: the first image is drawn and measured before anything
// is written, so that a refusal leaves the disk as it was.
int WriteExportImages(VIEWER_STATE& v, const STEREO_RIG& rig, plat::ImageFileFormat format,
                      EXPORT_REPORT& r) {
  v.play_time = 0.0f;
  const float limit = v.total_time;
  std::vector<uint8_t> bytes;
  DrawExportFrame(v, rig);
  if (EncodeExportFrame(v, format, bytes) != 0)
    return StopAt(FrameFileName(r.folder, 0, format), r);
  int64_t needed = static_cast<int64_t>(bytes.size()) * r.total;
  if (format == plat::kImagePng) needed = needed * kPngSizeMarginPercent / 100;
  if (CheckFreeSpace(r.folder, needed) != 0) return -1;
  if (plat::MakeDirectories(r.folder) != 0) {
    char line[1024];
    std::snprintf(line, sizeof line, plat::Msg(plat::kMsgExportFolderFailed), r.folder.c_str());
    Tell(line);
    return -1;
  }
  for (;;) {
    const std::string path = FrameFileName(r.folder, v.play_time, format);
    if (WriteExportImage(path, bytes) != 0) return StopAt(path, r);
    ++r.written;
    ShowProgress(v, r);
    v.play_time += 1.0f;
    if (!(v.play_time <= limit)) break;
    DrawExportFrame(v, rig);
    if (EncodeExportFrame(v, format, bytes) != 0) {
      return StopAt(FrameFileName(r.folder, v.play_time, format), r);
    }
  }
  EndProgressLine();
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

int ExportFrameCount(float total_time) {
  if (!(total_time > 0.0f)) return 1;
  int count = 0;
  // The export's own loop, counted: float steps of one frame.
  for (float t = 0.0f; t <= total_time; t += 1.0f) ++count;
  return count;
}

std::string ReadableSize(int64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(bytes), kUnits[0]);
  } else {
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  }
  return text;
}

int ExportMotionImages(VIEWER_STATE& v, const STEREO_RIG& rig, EXPORT_REPORT* report) {
  EXPORT_REPORT local;
  EXPORT_REPORT& r = report ? *report : local;
  r = EXPORT_REPORT{};
  if (v.model == -1) {
    Tell(plat::Msg(plat::kMsgNothingToExport));
    return -1;
  }
  if (!(v.total_time > 0.0f)) v.total_time = 0.0f;
  const std::string asked = v.export_folder.empty() ? kDefaultExportFolder : v.export_folder;
  r.folder = plat::FullPath(ChooseExportFolder(asked));
  r.total = ExportFrameCount(v.total_time);
  const plat::ImageFileFormat format = v.export_png ? plat::kImagePng : plat::kImageBmp;
  // The pictures go as fast as they are made; the setting found comes back.
  const int vsync = plat::GetWaitVSync();
  plat::SetWaitVSync(0);
  const int result = WriteExportImages(v, rig, format, r);
  plat::SetWaitVSync(vsync);
  if (result != 0) return -1;
  AnnounceDone(r);
  plat::OpenFolderInFileManager(r.folder);
  return 0;
}
