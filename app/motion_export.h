#pragma once
// The export of the motion as numbered images, one per motion frame, from
// the panel's button or the command line. An export never overwrites an
// earlier one and never starts when its images would not fit on the disk.
#include <cstdint>
#include <string>

#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// Relative to the current directory.
constexpr const char* kDefaultExportFolder = "media/picture";

// True when the folder holds a file named like an exported image
// (six characters, then .bmp or .png).
bool HoldsExportedImages(const std::string& folder);
// The folder an export writes to: the asked one, unless it already holds an
// earlier export; then the first of "<asked>-2", "<asked>-3", ... that does
// not.
std::string ChooseExportFolder(const std::string& asked);
// The number of images an export writes: play times 0, 1, 2, ... up to the
// total time (one image when there is no motion).
int ExportFrameCount(float total_time);
// A byte count for people: "812 KB", "4.3 MB", "23.1 GB".
std::string ReadableSize(int64_t bytes);

struct EXPORT_REPORT {
  std::string folder;  // full path of the folder written to
  int written = 0;
  int total = 0;
};

// Draws and saves every frame of the motion into the viewer's export folder
// (v.export_folder, or kDefaultExportFolder when empty) as NNNNNN.bmp, or
// .png when v.export_png is set. Shows its progress, says where it wrote and
// how many images, and, with a desktop, opens the folder. 0 when every image
// was written; -1 with one line when it did not start (no model, no folder,
// not enough free space) or a write failed (the images before it are kept).
int ExportMotionImages(VIEWER_STATE& v, const STEREO_RIG& rig, EXPORT_REPORT* report = nullptr);
