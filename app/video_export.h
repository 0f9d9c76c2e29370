#pragma once
// The export of the motion as a video: the stereo pair as H.264 in an MP4
// file, one video frame per motion frame at 30 frames a second, with the
// motion's song as its sound, from the panel's button or the command line.
#include <cstdint>
#include <string>

#include "app/motion_export.h"
#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// The video's file: "<folder>/<model file's name>.mp4" for n = 1, else
// "...-n.mp4".
std::string VideoFileName(const std::string& folder, const std::string& model_path, int n);

// The song a video gets and where it starts.
struct EXPORT_SONG {
  std::string path;        // empty: none
  bool named = false;      // given by the user (--audio, a drop): it must be read
  double offset_ms = 0.0;  // the song starts this long after frame 0
};
// The song of the motion being exported, as the viewer plays it with that
// motion (dance_song.h: dropped, given with --audio, or beside the motion's
// file), with the offset given on the command line.
EXPORT_SONG FindExportSong(const VIEWER_STATE& v);

// Draws every frame of the motion (or of v.export_first to v.export_last)
// and writes them as a video into the export folder (see VideoFileName; an
// existing file is never replaced). The left eye is on the left whatever
// the viewing method on screen; v.export_half squeezes each eye to half
// width. Shows its progress with the time left. 0 when the whole video was
// written; -1 with one line when it did not start (no model, no encoder, not
// enough free space) or stopped (a full disk leaves the frames written so
// far as a playable file).
int ExportMotionVideo(VIEWER_STATE& v, const STEREO_RIG& rig, EXPORT_REPORT* report = nullptr);

// Tests: the disk is full once a video file holds this many bytes
// (negative: the real disk).
void SetFakeVideoDiskLimit(int64_t bytes);
