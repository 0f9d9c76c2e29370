/*
 * Draws the program's window icon into an RGBA byte buffer, one pixel at a time, with no image
 * files involved. Each shape is a signed distance that Coverage turns into a fractional coverage,
 * so edges come out anti-aliased. Each pixel composites, in order, the rounded square, the two
 * tinted discs and a bright lens where the discs overlap. Blend composites source-over into a
 * colour that starts fully transparent, and the result is converted to straight alpha and rounded
 * to bytes.
 */
#include "platform/icon.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Coverage of a pixel by a shape given as a signed distance (negative
// inside), with a one-pixel soft edge.
float Coverage(float signed_distance) { return std::clamp(0.5f - signed_distance, 0.0f, 1.0f); }

// Signed distance from a point, given relative to the centre, to a square of half-side `half`
// whose corners are rounded by `radius`. Outside a corner it is the Euclidean distance to the
// corner circle; inside it is the negative distance to the nearest edge.
float RoundedSquareDistance(float x, float y, float half, float radius) {
  const float qx = std::fabs(x) - (half - radius);
  const float qy = std::fabs(y) - (half - radius);
  const float ox = std::max(qx, 0.0f);
  const float oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}

// Source-over blending of an opaque colour in premultiplied form.
void Blend(float* dst, const float* src, float alpha) {
  for (int c = 0; c < 3; ++c) dst[c] = dst[c] * (1.0f - alpha) + src[c] * alpha;
  dst[3] = dst[3] + alpha * (1.0f - dst[3]);
}

}  // namespace

int MakeWindowIcon(int size, std::vector<uint8_t>& rgba) {
  if (size < 16 || size > 256) return -1;
  // Zero fill leaves every pixel fully transparent until blending covers it.
  rgba.assign(static_cast<size_t>(size) * size * 4, 0);
  const float s = static_cast<float>(size);
  const float half = s * 0.5f;
  const float back[3] = {0.12f, 0.13f, 0.20f};
  const float left_eye[3] = {0.95f, 0.35f, 0.35f};
  const float right_eye[3] = {0.30f, 0.80f, 0.95f};
  const float overlap[3] = {0.98f, 0.96f, 0.90f};
  const float disc_r = s * 0.26f;
  const float lx = half - s * 0.14f, rx = half + s * 0.14f, cy = half;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      float colour[4] = {0, 0, 0, 0};
      // With half - 0.5, an edge pixel centre lies exactly on the boundary and gets half coverage.
      // For size 32, x = 0 has centre 0.5, |0.5 - 16| = 15.5, distance 0 and coverage 0.5.
      Blend(colour, back,
            Coverage(RoundedSquareDistance(px - half, py - half, half - 0.5f, s * 0.18f)));
      const float dl = std::hypot(px - lx, py - cy) - disc_r;
      const float dr = std::hypot(px - rx, py - cy) - disc_r;
      // The 0.9 factor lets a little of the background show through each disc.
      Blend(colour, left_eye, Coverage(dl) * 0.9f);
      Blend(colour, right_eye, Coverage(dr) * 0.9f);
      // The larger of the two distances is negative only where the pixel is inside both discs, so
      // this paints the overlap alone.
      Blend(colour, overlap, Coverage(std::max(dl, dr)));
      // Blending kept premultiplied colour; the icon wants straight alpha.
      if (colour[3] > 0.0f)
        for (int c = 0; c < 3; ++c) colour[c] /= colour[3];
      uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      for (int c = 0; c < 4; ++c)
        p[c] = static_cast<uint8_t>(std::lround(std::clamp(colour[c], 0.0f, 1.0f) * 255.0f));
    }
  }
  return 0;
}

}  // namespace plat
