// The light keys of motion files: the VMD light section (order, short and
// damaged sections), keys with bad values, and the light between keys.
#include "motion/light_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "motion/vmd_file.h"
#include "platform/log.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

using fixtures::VmdLightKeyDesc;
using fixtures::VmdMotionDesc;

// Quiet NaN and infinity are written into key colours, directions and the sample time. They check
// that non-finite values end up replaced in the track, not copied into it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class LightTrackTest : public ::testing::Test {
 protected:
  // Echo is turned off and the log is cleared before each test, so the LogLines checks see only
  // the lines that the test's own parse adds.
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
};

void ExpectVector(const VECTOR3F& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// The fixture's sample motion is kept and only its light keys are replaced. This lets
// TheLightSectionIsReadInFrameOrder compare last_frame with the same sample written without
// lights.
VmdMotionDesc DanceWithLight(std::vector<VmdLightKeyDesc> keys) {
  VmdMotionDesc d = fixtures::SampleVmdMotion();
  d.light_keys = std::move(keys);
  return d;
}

TEST_F(LightTrackTest, TheLightSectionIsReadInFrameOrder) {
  // The keys are written out of order, frame 20 before frame 5, and the parse is expected to
  // return them sorted with frame 5 at index 0.
  const std::vector<uint8_t> bytes = fixtures::WriteVmd(DanceWithLight(
      {{20, {1.0f, 0.5f, 0.25f}, {0.0f, -1.0f, 0.0f}}, {5, {0.1f, 0.2f, 0.3f}, {1, 2, 3}}}));
  VMD_DATA vmd;
  ASSERT_EQ(ParseVmd(bytes.data(), bytes.size(), vmd), 0);
  ASSERT_EQ(vmd.light_keys.size(), 2u);
  EXPECT_EQ(vmd.light_keys[0].frame, 5u);
  ExpectVector(vmd.light_keys[0].colour, 0.1f, 0.2f, 0.3f);
  ExpectVector(vmd.light_keys[0].direction, 1, 2, 3);
  EXPECT_EQ(vmd.light_keys[1].frame, 20u);
  ExpectVector(vmd.light_keys[1].colour, 1.0f, 0.5f, 0.25f);
  // The light does not lengthen the dance.
  VMD_DATA without;
  const std::vector<uint8_t> plain = fixtures::WriteVmd(fixtures::SampleVmdMotion());
  ASSERT_EQ(ParseVmd(plain.data(), plain.size(), without), 0);
  EXPECT_EQ(vmd.last_frame, without.last_frame);
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(LightTrackTest, ADamagedOrMissingLightSectionLeavesTheDance) {
  struct CASE {
    const char* what;
    fixtures::VmdEnd end;
    // The writer puts this count in the section header, whatever number of keys it actually
    // writes.
    int64_t count;  // -1: the real count
    size_t lines;
  };
  // A file that ends after the camera keys logs nothing. A count of 3 over two written keys, and a
  // count near 2^32, each log one line. In all cases there are no light keys and ParseVmd still
  // returns 0.
  const CASE cases[] = {
      {"ends after the camera keys", fixtures::VmdEnd::kCameras, -1, 0},
      {"count beyond the bytes", fixtures::VmdEnd::kFull, 3, 1},
      {"count of four billion", fixtures::VmdEnd::kFull, 0xFFFFFFFFll, 1},
  };
  for (const CASE& c : cases) {
    // The fixture clears the log only once, so each case clears it again before its line count is
    // checked.
    plat::LogClear();
    VmdMotionDesc d = DanceWithLight({{0, {1, 1, 1}, {0, -1, 0}}, {9, {1, 1, 1}, {0, -1, 0}}});
    d.end_after = c.end;
    d.light_count_override = c.count;
    const std::vector<uint8_t> bytes = fixtures::WriteVmd(d);
    VMD_DATA vmd;
    ASSERT_EQ(ParseVmd(bytes.data(), bytes.size(), vmd), 0) << c.what;
    // A damaged light section does not fail the parse: the bone keys before it are still read.
    EXPECT_FALSE(vmd.bone_keys.empty()) << c.what;
    EXPECT_TRUE(vmd.light_keys.empty()) << c.what;
    EXPECT_EQ(plat::LogLines().size(), c.lines) << c.what;
    LIGHT_TRACK track;
    // ReadLightMotion returns -1 on the same bytes, because there is no light section it can use.
    EXPECT_EQ(ReadLightMotion(bytes.data(), bytes.size(), track, nullptr), -1) << c.what;
  }
}

TEST_F(LightTrackTest, KeysWithBadValuesKeepTheKeyBeforeThem) {
  const std::vector<VmdLightKeyDesc> keys = {
      {0, {kNaN, 0.5f, 0.5f}, {0, -1, 0}},      // first: the default light
      {10, {0.2f, 0.3f, 0.4f}, {1, -1, 0}},     // good
      {20, {0.9f, 0.9f, 0.9f}, {0, 0, 0}},      // zero direction
      {30, {0.9f, 0.9f, 0.9f}, {kInf, -1, 0}},  // infinite direction
      {40, {0.5f, 0.6f, 0.7f}, {0, -2, 0}},     // good
      {50, {0.5f, -kInf, 0.7f}, {0, -2, 0}},    // infinite colour
  };
  const std::vector<uint8_t> bytes = fixtures::WriteVmd(DanceWithLight(keys));
  LIGHT_TRACK track;
  int bad = -1;
  ASSERT_EQ(ReadLightMotion(bytes.data(), bytes.size(), track, &bad), 0);
  // bad counts the keys at frames 0, 20, 30 and 50. Each of them takes its whole sample from the
  // sample before it, or the default light for the first key.
  EXPECT_EQ(bad, 4);
  ASSERT_EQ(track.samples.size(), 6u);
  const LIGHT_SAMPLE d = DefaultLightSample();
  ExpectVector(track.samples[0].colour, d.colour.x, d.colour.y, d.colour.z);
  // Key 0's own direction (0, -1, 0) is valid, yet its sample has the default direction: one bad
  // component replaces the whole key.
  ExpectVector(track.samples[0].direction, -0.5f, -1.0f, 0.5f);
  ExpectVector(track.samples[2].colour, 0.2f, 0.3f, 0.4f);
  ExpectVector(track.samples[2].direction, 1, -1, 0);
  // Frame 30 copies frame 20's sample, which had already copied frame 10's sample, so the fallback
  // carries forward through several bad keys in a row.
  ExpectVector(track.samples[3].direction, 1, -1, 0);
  ExpectVector(track.samples[5].colour, 0.5f, 0.6f, 0.7f);
  for (const LIGHT_SAMPLE& s : track.samples) EXPECT_TRUE(IsGoodLightSample(s));
}

TEST_F(LightTrackTest, TheLightMovesInAStraightLineBetweenKeys) {
  LIGHT_TRACK track;
  const VMD_LIGHT_KEY keys[] = {{10, {0, 0, 0}, {0, -1, 0}}, {20, {1, 0.5f, 0}, {1, -1, 0}}};
  EXPECT_EQ(MakeLightTrack(keys, 2, track), 0);
  ExpectVector(LightTrackAt(track, 0.0f).colour, 0, 0, 0);
  // With keys at frames 10 and 20, t = (15 - 10) / 10 = 0.5, so the colour is 0.5 × (1, 0.5, 0) =
  // (0.5, 0.25, 0). The direction is the midpoint (0.5, -1, 0) and is not normalised.
  ExpectVector(LightTrackAt(track, 15.0f).colour, 0.5f, 0.25f, 0);
  ExpectVector(LightTrackAt(track, 15.0f).direction, 0.5f, -1, 0);
  // Times before the first key or after the last are clamped to that key. A NaN time gives the
  // first key, and an empty track gives the default direction.
  ExpectVector(LightTrackAt(track, 99.0f).colour, 1, 0.5f, 0);
  ExpectVector(LightTrackAt(track, kNaN).colour, 0, 0, 0);
  ExpectVector(LightTrackAt(LIGHT_TRACK{}, 5.0f).direction, -0.5f, -1.0f, 0.5f);
}

}  // namespace
