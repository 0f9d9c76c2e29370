/*
 * Checks BuildMipLevels, which turns an RGBA image with power-of-two sides into its chain of
 * smaller levels, base excluded, halving each side still above 1 and averaging neighbours with
 * halves rounded up; CpuMipmapsFit says whether an image qualifies. The last test compares every
 * CPU level with what glGenerateMipmap stores in a headless OpenGL context.
 */
#include "platform/mipmaps.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/texture.h"

namespace {

plat::IMAGE NoiseImage(int width, int height) {
  plat::IMAGE image;
  EXPECT_EQ(plat::MakeImage(width, height, true, image), 0);
  // A fixed seed gives the same pseudo-random bytes on every run, so any mismatch is repeatable.
  uint32_t s = 7;
  for (uint8_t& b : image.pixels) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 16);
  }
  return image;
}

TEST(Mipmaps, LevelsHalveDownToOnePixelBlendingTwoByTwoBlocks) {
  plat::IMAGE image;
  ASSERT_EQ(plat::MakeImage(4, 2, false, image), 0);
  // Red channel of the 2 x 2 block at the left: 10, 20 over 30, 41.
  const uint8_t reds[8] = {10, 20, 0, 0, 30, 41, 0, 0};
  for (int i = 0; i < 8; ++i) image.pixels[size_t(i) * 4] = reds[i];
  std::vector<plat::IMAGE> levels;
  ASSERT_EQ(plat::BuildMipLevels(image, levels), 0);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].width, 2);
  EXPECT_EQ(levels[0].height, 1);
  EXPECT_EQ(levels[1].width, 1);
  EXPECT_EQ(levels[1].height, 1);
  // Pairs first (15, 36), then between them: 25.5 rounds up.
  EXPECT_EQ(levels[0].pixels[0], 26);
  EXPECT_EQ(levels[0].pixels[4], 0);
  // Level 1 blends 26 with the right pixel's 0, giving 13.
  EXPECT_EQ(levels[1].pixels[0], 13);
}

TEST(Mipmaps, OnlyPowerOfTwoSides) {
  plat::IMAGE image;
  ASSERT_EQ(plat::MakeImage(6, 4, false, image), 0);
  std::vector<plat::IMAGE> levels;
  // 6 is not a power of two, so the image is refused with -1 and no levels are made.
  EXPECT_FALSE(plat::CpuMipmapsFit(image));
  EXPECT_EQ(plat::BuildMipLevels(image, levels), -1);
  EXPECT_TRUE(levels.empty());
}

// The levels made on the CPU are the ones the GL driver makes itself, byte
// for byte, so that textures look the same whichever made them.
TEST(Mipmaps, SameAsTheDriversOwn) {
  plat::SetHeadless(1);
  ASSERT_EQ(plat::SetScreenMode(320, 240, 32, 60), 0);
  ASSERT_EQ(plat::PlatformInit(), 0) << "headless OpenGL 3.3 (EGL surfaceless) is not available";
  // Non-square sizes: 64 x 16 reaches height 1 at 4 x 1 and then halves only the width, giving six
  // levels.
  for (const auto& [w, h] : {std::pair{64, 16}, std::pair{8, 32}, std::pair{1, 4}}) {
    const plat::IMAGE image = NoiseImage(w, h);
    std::vector<plat::IMAGE> levels;
    ASSERT_EQ(plat::BuildMipLevels(image, levels), 0);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (size_t i = 0; i < levels.size(); ++i) {
      std::vector<uint8_t> driver(levels[i].pixels.size());
      // levels[i] is the driver's level i + 1, since the CPU chain leaves out the base image.
      glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(i + 1), GL_RGBA, GL_UNSIGNED_BYTE,
                    driver.data());
      EXPECT_EQ(driver, levels[i].pixels) << w << " x " << h << ", level " << i + 1;
    }
    glDeleteTextures(1, &name);
  }
  plat::PlatformShutdown();
}

}  // namespace
