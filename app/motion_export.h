#pragma once
// The export of the motion as numbered images, one per motion frame, from
// the panel's button or the command line. An export never overwrites an
// earlier one and never starts when its images would not fit on the disk.
#include <cstdint>
#include <string>

#include "app/export_frames.h"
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

struct EXPORT_REPORT {
  std::string folder;  // full path of the folder written to
  std::string file;    // the video's full path (a video export)
  int written = 0;     // images, or video frames in the file
  int total = 0;
  int64_t bytes = 0;  // what the export wrote
  EXPORT_TIMES times;
  // Set by the caller: each drawing is waited for, so that its time is
  // measured apart from the read-back (benchmarks).
  bool timed = false;
};

// The folder an export writes into: v.export_folder, or kDefaultExportFolder
// when empty.
std::string AskedExportFolder(const VIEWER_STATE& v);

// The report an export fills: the caller's, else local; cleared but for its
// timing switch.
EXPORT_REPORT& StartExportReport(EXPORT_REPORT* report, EXPORT_REPORT& local);

// Whether there is a model to export (else the user is told), once its
// motions are baked (a streamed bake is waited for, with its progress; a
// stop there is no export); a motion length that is not a number becomes 0.
bool ReadyToExport(VIEWER_STATE& v);

// Draws and saves every frame of the motion (or of v.export_first to
// v.export_last) into the viewer's export folder as NNNNNN.bmp, or .png
// when v.export_png is set. Shows its progress, says where it wrote and
// how many images, and, with a desktop, opens the folder. 0 when every image
// was written; -1 with one line when it did not start (no model, no folder,
// not enough free space) or a write failed (the images before it are kept).
int ExportMotionImages(VIEWER_STATE& v, const STEREO_RIG& rig, EXPORT_REPORT* report = nullptr);
