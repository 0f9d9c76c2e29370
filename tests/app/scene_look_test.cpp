// The scene's look and light in the viewer: the command line's and the
// settings file's shadows, floor and background, the panel's background
// steps, the light motion given or dropped (damaged keys with one line),
// and the light it sets for drawing.
#include "app/scene_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/dance_light.h"
#include "app/file_drop.h"
#include "app/player.h"
#include "app/settings_file.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/view3d.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

// Prepends a program name as argv[0] so the options start at index 1, and discards the output and
// error text; ParseCommandLine takes char**, hence the const_cast on the string literals.
int Parse(std::vector<const char*> args, VIEWER_OPTIONS& o) {
  std::string out, err;
  args.insert(args.begin(), "tandoria");
  return ParseCommandLine(static_cast<int>(args.size()), const_cast<char**>(args.data()), o, out,
                          err);
}

TEST(SceneLook, TheCommandLineSetsShadowsFloorBackgroundAndLight) {
  VIEWER_OPTIONS plain;
  ASSERT_EQ(Parse({"m.pmx"}, plain), 0);
  // With no option given, shadows and floor stay at -1 and the background count at 0, which tells
  // "not chosen" apart from an explicit off (0) or on (1).
  EXPECT_EQ(plain.shadows, -1);
  EXPECT_EQ(plain.floor, -1);
  EXPECT_EQ(plain.background.background_count, 0);
  EXPECT_TRUE(plain.light_file.empty());
  VIEWER_OPTIONS o;
  // Both the "--name value" and "--name=value" forms are tried, and the background list may have a
  // space after a comma.
  ASSERT_EQ(Parse({"m.pmx", "--shadows", "off", "--floor=off", "--background", "10, 20,30",
                   "--light", "light.vmd"},
                  o),
            0);
  EXPECT_EQ(o.shadows, 0);
  EXPECT_EQ(o.floor, 0);
  ASSERT_EQ(o.background.background_count, 3);
  EXPECT_EQ(o.background.background[1], 20);
  EXPECT_EQ(o.light_file, "light.vmd");
  VIEWER_OPTIONS gradient;
  // Six numbers give a two-colour background, so the count is 6 rather than 3.
  ASSERT_EQ(Parse({"m.pmx", "--shadows=on", "--background=0,0,64,255,255,255"}, gradient), 0);
  EXPECT_EQ(gradient.shadows, 1);
  EXPECT_EQ(gradient.background.background_count, 6);
  EXPECT_EQ(gradient.background.background[5], 255);
  // Each case breaks one rule: a word other than on/off, an empty value, a count other than 3 or
  // 6, or a number outside 0..255.
  const std::vector<std::vector<const char*>> bad = {
      {"m.pmx", "--shadows", "yes"},
      {"m.pmx", "--floor", ""},
      {"m.pmx", "--background", "1,2"},
      {"m.pmx", "--background", "1,2,256"},
      {"m.pmx", "--background", "1,2,3,4"},
      {"m.pmx", "--background", "-1,2,3"},
      {"m.pmx", "--background", "a,b,c"},
      {"m.pmx", "--background", "1,2,3,4,5,6,7"},
      {"m.pmx", "--light="},
  };
  for (const auto& args : bad) {
    VIEWER_OPTIONS options;
    // Exit code 2 means bad usage; the option and last argument are printed to show which case
    // failed.
    EXPECT_EQ(Parse(args, options), 2) << args[1] << ' ' << args.back();
  }
}

TEST(SceneLook, TheSettingsFileRemembersTheLook) {
  VIEWER_SETTINGS s;
  s.look.shadows = 0;
  s.look.floor = 0;
  ASSERT_TRUE(ParseBackgroundText("1,2,3,250,251,252", s.look));
  const std::string text = FormatSettings(s);
  VIEWER_SETTINGS read;
  ASSERT_EQ(
      ParseSettings(reinterpret_cast<const uint8_t*>(text.data()), text.size(), read, nullptr), 0)
      << text;
  // The whole settings value must round-trip through FormatSettings and ParseSettings, not only
  // the look.
  EXPECT_TRUE(read == s) << text;
  EXPECT_NE(text.find("background_colour = 1,2,3,250,251,252"), std::string::npos) << text;
  // Each damaged line makes ParseSettings return -1, and the look it was writing into must stay at
  // its default.
  for (const char* damaged : {"shadows = maybe\n", "floor = 1\n", "background_colour = 1,2\n",
                              "background_colour = 300,0,0\n"}) {
    VIEWER_SETTINGS untouched;
    const std::string t = damaged;
    EXPECT_EQ(
        ParseSettings(reinterpret_cast<const uint8_t*>(t.data()), t.size(), untouched, nullptr), -1)
        << damaged;
    EXPECT_EQ(untouched.look, SCENE_LOOK{}) << damaged;
  }
  // Only what changed during the run is remembered.
  VIEWER_SETTINGS remembered;
  remembered.look.floor = 0;
  VIEWER_SETTINGS at_start = remembered;
  at_start.look.shadows = 0;  // --shadows off
  VIEWER_SETTINGS now = at_start;
  now.look.background_count = 3;  // the panel's background button
  now.look.background[0] = 96;
  // Shadows changed only on the command line, so keep holds the remembered value (1 by this
  // expectation); the floor comes from the remembered settings and the background from the change
  // made during the run.
  const VIEWER_SETTINGS keep = SettingsToRemember(remembered, at_start, now);
  EXPECT_EQ(keep.look.shadows, 1);
  EXPECT_EQ(keep.look.floor, 0);
  EXPECT_EQ(keep.look.background_count, 3);
  EXPECT_EQ(keep.look.background[0], 96);
}

TEST(SceneLook, ThePanelStepsThroughItsBackgroundsAndBack) {
  SCENE_LOOK look;
  std::vector<std::string> seen;
  // Steps at most 8 times and stops after the first step that returns the count to 0, so the last
  // text recorded is the "none" that ends the cycle.
  for (int i = 0; i < 8 && (i == 0 || look.background_count != 0); ++i) {
    StepBackgroundPreset(look);
    seen.push_back(BackgroundText(look));
  }
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back(), "none");
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_NE(seen[i], "none") << i;
}

class DanceLightTest : public ::testing::Test {
 protected:
  // The dance light is held in shared state reached through DanceLight(), and the platform light
  // is global, so both are reset before and after each case to keep cases from leaking into each
  // other.
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    plat::SetHeadless(1);
    plat::SetLanguage(plat::kEnglish);
    DanceLight() = DANCE_LIGHT_STATE{};
    plat::ResetLight();
  }
  void TearDown() override {
    DanceLight() = DANCE_LIGHT_STATE{};
    plat::ResetLight();
  }
  std::string WriteMotion(const char* name, const fixtures::VmdMotionDesc& d) {
    return folder_.Write(name, fixtures::WriteVmd(d));
  }
  TempFolder folder_;
};

TEST_F(DanceLightTest, AGivenLightSetsTheDrawingLightAtThePlayTime) {
  fixtures::VmdMotionDesc d;
  // Two keys at frames 0 and 10, each with a colour and a direction.
  d.light_keys = {{0, {0.6f, 0.3f, 0.0f}, {0, -1, 0}}, {10, {0.2f, 0.4f, 0.6f}, {1, 0, 0}}};
  const std::string path = WriteMotion("light.vmd", d);
  // A motion file with light keys is classed as a light drop before it is loaded.
  EXPECT_EQ(ClassifyDroppedFile(path), kDroppedLight);
  ASSERT_EQ(LoadDanceLight(path), 0);
  EXPECT_TRUE(plat::LogLines().empty());
  VIEWER_STATE v;
  ApplyDanceLight(v, 0.0f);
  plat::LIGHT l = plat::GetLight();
  // The files' 154/255 grey is the plain light's full diffuse.
  EXPECT_NEAR(l.diffuse[0], 0.6f * 255.0f / 154.0f, 1e-4f);
  EXPECT_NEAR(l.diffuse[1], 0.3f * 255.0f / 154.0f, 1e-4f);
  EXPECT_NEAR(l.diffuse[2], 0.0f, 1e-6f);
  EXPECT_NEAR(l.direction.y, -1.0f, 1e-6f);
  // Frame 20 is past the last key at 10, so the light holds that key's colour and direction.
  ApplyDanceLight(v, 20.0f);
  l = plat::GetLight();
  EXPECT_NEAR(l.diffuse[2], 0.6f * 255.0f / 154.0f, 1e-4f);
  EXPECT_NEAR(l.direction.x, 1.0f, 1e-6f);
}

TEST_F(DanceLightTest, DamagedKeysKeepTheKeyBeforeWithOneLinePerFile) {
  fixtures::VmdMotionDesc d;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The key at frame 5 has a NaN colour and the key at frame 9 a zero direction; both are dropped,
  // so the frame-0 key holds at every time.
  d.light_keys = {{0, {0.2f, 0.2f, 0.2f}, {0, -1, 0}},
                  {5, {nan, 0, 0}, {0, -1, 0}},
                  {9, {0.9f, 0.9f, 0.9f}, {0, 0, 0}}};
  const std::string path = WriteMotion("damaged.vmd", d);
  ASSERT_EQ(LoadDanceLight(path), 0);
  // A single log line names the file, however many of its keys were dropped.
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("damaged.vmd"), std::string::npos);
  VIEWER_STATE v;
  for (float t : {0.0f, 5.0f, 7.0f, 30.0f}) {
    ApplyDanceLight(v, t);
    EXPECT_NEAR(plat::GetLight().diffuse[0], 0.2f * 255.0f / 154.0f, 1e-4f) << t;
  }
}

TEST_F(DanceLightTest, AFileWithoutLightKeysLeavesTheLightWithOneLine) {
  const std::string empty = WriteMotion("empty.vmd", fixtures::VmdMotionDesc{});
  const std::string missing = folder_.path() + "/missing.vmd";
  // Both a file without light keys and a missing file fail with exactly one line each.
  for (const std::string& path : {empty, missing}) {
    plat::LogClear();
    EXPECT_EQ(LoadDanceLight(path), -1) << path;
    EXPECT_EQ(plat::LogLines().size(), 1u) << path;
  }
  // No light anywhere: the default light of dance files.
  VIEWER_STATE v;
  ApplyDanceLight(v, 0.0f);
  const plat::LIGHT l = plat::GetLight();
  EXPECT_NEAR(l.diffuse[0], 1.0f, 1e-5f);
  // The default direction (-0.5, -1, 0.5) normalised: its length is sqrt(1.5), so each component
  // is scaled by 1/sqrt(1.5) ≈ 0.816.
  const float k = 1.0f / std::sqrt(0.25f + 1.0f + 0.25f);
  EXPECT_NEAR(l.direction.x, -0.5f * k, 1e-5f);
  EXPECT_NEAR(l.direction.y, -1.0f * k, 1e-5f);
  EXPECT_NEAR(l.direction.z, 0.5f * k, 1e-5f);
}

}  // namespace
