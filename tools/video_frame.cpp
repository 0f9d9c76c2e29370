// Saves one picture of a video file as a PNG: video_frame VIDEO FRAME OUT.png
// (for looking at what an export wrote, not at the screen).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/image_png.h"
#include "video/video_probe.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: video_frame VIDEO FRAME OUT.png\n");
    return 2;
  }
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  if (video::DecodeVideoPicture(argv[1], std::atoll(argv[2]), rgb, width, height) != 0) {
    std::fprintf(stderr, "video_frame: cannot decode frame %s of %s\n", argv[2], argv[1]);
    return 1;
  }
  const std::vector<uint8_t> png = plat::EncodePng24(width, height, rgb.data());
  if (png.empty() || plat::WriteWholeFile(argv[3], png.data(), png.size()) != 0) {
    std::fprintf(stderr, "video_frame: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
