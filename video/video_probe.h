#pragma once
// Reads back a video file: its streams' sizes, rates and lengths, and any
// one of its pictures as RGB. For checking what an export wrote.
#include <cstdint>
#include <string>
#include <vector>

namespace video {

struct VIDEO_FILE_INFO {
  int width = 0;
  int height = 0;
  double frame_rate = 0.0;   // frames per second of the video stream
  int64_t video_frames = 0;  // pictures in the file
  bool has_sound = false;
  int sound_rate = 0;
  double sound_seconds = 0.0;   // the sound track's length as played
  std::string video_codec;      // "h264"
  std::string sound_codec;      // "aac"
  bool stereo_packing = false;  // the pictures say they are a side-by-side pair
};

// 0, or -1 when the file cannot be read as a video.
int ProbeVideoFile(const std::string& path, VIDEO_FILE_INFO& info);
// The picture of frame index (from 0) as RGB rows, top to bottom. 0 or -1.
int DecodeVideoPicture(const std::string& path, int64_t index, std::vector<uint8_t>& rgb,
                       int& width, int& height);

}  // namespace video
