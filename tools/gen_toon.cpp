// Draws the viewer's own shared toon ramps, toon01.bmp ... toon10.bmp: 32 x 32
// pictures whose rows run from the lit colour at the top to the shadow colour
// at the bottom, with a soft (or, for some, crisp) terminator band between.
// Columns are all alike. toon0.bmp, the ramp of materials that want no toon
// shading, is plain white. Models that name one of these ramps without
// shipping it are drawn with these.
//
// Usage: gen_toon [output folder]   (default media/toon)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/image.h"

namespace {

constexpr int kSide = 32;

struct RAMP {
  unsigned char lit[3];     // top rows, red, green, blue
  unsigned char shadow[3];  // bottom rows
  double centre;            // where the terminator lies, 0 top .. 1 bottom
  double softness;          // half the width of the terminator band
};

// Neutral, warm and cool shadows of different depths and sharpness.
const RAMP kRamps[10] = {
    {{255, 255, 255}, {204, 204, 210}, 0.55, 0.06},   // neutral grey
    {{255, 255, 255}, {240, 206, 200}, 0.55, 0.08},   // warm, rosy
    {{255, 255, 255}, {152, 152, 162}, 0.50, 0.05},   // deep neutral
    {{255, 255, 255}, {246, 216, 190}, 0.60, 0.10},   // peach
    {{255, 255, 255}, {190, 200, 236}, 0.55, 0.07},   // cool blue
    {{255, 255, 255}, {214, 196, 232}, 0.55, 0.07},   // lavender
    {{255, 255, 255}, {196, 216, 198}, 0.55, 0.07},   // green-grey
    {{255, 255, 255}, {170, 170, 170}, 0.50, 0.015},  // hard grey edge
    {{255, 255, 250}, {236, 226, 202}, 0.65, 0.15},   // soft cream
    {{255, 255, 255}, {238, 238, 242}, 0.60, 0.20},   // nearly flat
};

double SmoothStep(double a, double b, double x) {
  const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

std::vector<unsigned char> DrawRamp(const RAMP& r) {
  std::vector<unsigned char> rgb(static_cast<size_t>(kSide) * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    const double t = (y + 0.5) / kSide;
    const double k = SmoothStep(r.centre - r.softness, r.centre + r.softness, t);
    for (int x = 0; x < kSide; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double v = r.lit[c] * (1.0 - k) + r.shadow[c] * k;
        rgb[(static_cast<size_t>(y) * kSide + x) * 3 + c] =
            static_cast<unsigned char>(std::lround(v));
      }
    }
  }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "media/toon";
  if (plat::MakeDirectories(folder) != 0) {
    std::fprintf(stderr, "gen_toon: cannot make %s\n", folder.c_str());
    return 1;
  }
  for (int i = 0; i <= 10; ++i) {
    // Ramp 0 has no shadow: white all over.
    const std::vector<unsigned char> rgb =
        i == 0 ? std::vector<unsigned char>(static_cast<size_t>(kSide) * kSide * 3, 255)
               : DrawRamp(kRamps[i - 1]);
    const std::vector<uint8_t> bmp = plat::EncodeBmp24(kSide, kSide, rgb.data());
    char name[32];
    std::snprintf(name, sizeof name, "/toon%02d.bmp", i);
    const std::string path = folder + (i == 0 ? std::string("/toon0.bmp") : std::string(name));
    if (bmp.empty() || plat::WriteWholeFile(path, bmp.data(), bmp.size()) != 0) {
      std::fprintf(stderr, "gen_toon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
