/*
 * Tests of ParseCommandLine. Each test builds an argument list, runs it through Parse, and checks
 * the VIEWER_OPTIONS it fills, the out and err text, and the result: 0 when parsed, 1 when help or
 * the version was answered and the program should stop, 2 when refused with a message in err. Some
 * tests set the message language through plat::SetLanguage. That language is process-wide, so any
 * test that compares exact English text sets English itself first.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/messages.h"

namespace {

// The vector is taken by value, so inserting the program name leaves the caller's list alone. That
// name, "tandoria", is also the prefix of every expected message. The const_cast only fits the
// char** signature: the pointers are string literals, which must never be written through.
int Parse(std::vector<const char*> args, VIEWER_OPTIONS& o, std::string& out, std::string& err) {
  args.insert(args.begin(), "tandoria");
  return ParseCommandLine(static_cast<int>(args.size()), const_cast<char**>(args.data()), o, out,
                          err);
}

// With no arguments the defaults stand: no model, a frame count of -1, and a screen width of 0.
TEST(CommandLine, NoArgumentsIsThePlainProgram) {
  VIEWER_OPTIONS o;
  std::string out, err;
  EXPECT_EQ(Parse({}, o, out, err), 0);
  EXPECT_TRUE(o.model_path.empty());
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(o.frames, -1);
  EXPECT_EQ(o.screen_width, 0);
}

// --parallax sets has_depth and turns the eye angle into a budget (0.05 gives 1.0). --time sets
// hold_time as well as time_frames. --export is given without '=', so the word after it is still
// read as the model.
TEST(CommandLine, EveryOptionIsRead) {
  VIEWER_OPTIONS o;
  std::string out, err;
  ASSERT_EQ(Parse({"--headless", "--frames", "2", "--marks", "--screenshot", "out.bmp", "--screen",
                   "1280x720", "--parallel", "--parallax", "0.05", "--time", "12.5", "--panel",
                   "--export", "model.pmx"},
                  o, out, err),
            0)
      << err;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.frames, 2);
  EXPECT_TRUE(o.marks);
  EXPECT_EQ(o.screenshot, "out.bmp");
  EXPECT_EQ(o.screen_width, 1280);
  EXPECT_EQ(o.screen_height, 720);
  EXPECT_TRUE(o.parallel);
  EXPECT_TRUE(o.has_depth);
  EXPECT_FLOAT_EQ(o.depth_budget, 1.0f) << "the eye angle 0.05 stands for a 1 % budget";
  EXPECT_TRUE(o.hold_time);
  EXPECT_FLOAT_EQ(o.time_frames, 12.5f);
  EXPECT_TRUE(o.panel);
  EXPECT_TRUE(o.export_once);
  EXPECT_EQ(o.model_path, "model.pmx");
}

// Only the first '=' splits name from value, so "--screenshot=a=b.png" keeps "a=b.png" whole.
// --depth stores its number as the budget unchanged, unlike --parallax.
TEST(CommandLine, LongOptionsTakeTheirValueAfterAnEqualsSign) {
  VIEWER_OPTIONS o;
  std::string out, err;
  ASSERT_EQ(Parse({"--frames=3", "--screenshot=a=b.png", "--screen=1280x720", "--depth=3.5",
                   "--export-format=png", "m.pmd"},
                  o, out, err),
            0)
      << err;
  EXPECT_EQ(o.frames, 3);
  EXPECT_EQ(o.screenshot, "a=b.png");
  EXPECT_EQ(o.screen_width, 1280);
  EXPECT_FLOAT_EQ(o.depth_budget, 3.5f);
  EXPECT_TRUE(o.export_png);
}

// --export takes a folder only after '='. --export-dir also takes its folder as the next word, and
// it may come after the model. None of these forms selects PNG.
TEST(CommandLine, ExportTakesAnOptionalFolder) {
  const struct {
    std::vector<const char*> args;
    const char* folder;
    const char* model;
  } cases[] = {
      {{"--export", "m.pmx"}, "", "m.pmx"},  // the next word stays the model
      {{"--export=out/dir", "m.pmx"}, "out/dir", "m.pmx"},
      {{"--export-dir", "pics", "m.pmx"}, "pics", "m.pmx"},
      {{"m.pmx", "--export-dir=pics"}, "pics", "m.pmx"},
  };
  for (const auto& c : cases) {
    VIEWER_OPTIONS o;
    std::string out, err;
    ASSERT_EQ(Parse(c.args, o, out, err), 0) << err;
    EXPECT_TRUE(o.export_once);
    EXPECT_EQ(o.export_dir, c.folder);
    EXPECT_EQ(o.model_path, c.model);
    EXPECT_FALSE(o.export_png);
  }
}

// The range is "first:last", and an empty side stays -1, so ":" leaves both at -1 and "7:7" is
// allowed. --sbs half sets export_half, while full leaves it false. The quality takes 0 to 51.
// Only mp4 sets export_video.
TEST(CommandLine, VideoExportOptions) {
  struct Case {
    std::vector<const char*> args;
    bool video, half;
    int first, last, crf;
  } cases[] = {
      {{"--export-format", "mp4", "m.pmx"}, true, false, -1, -1, -1},
      {{"--export-format=mp4", "--sbs", "half", "m.pmx"}, true, true, -1, -1, -1},
      {{"--sbs=full", "--export-range", "10:20", "m.pmx"}, false, false, 10, 20, -1},
      {{"--export-range", "10:", "--export-quality", "0", "m.pmx"}, false, false, 10, -1, 0},
      {{"--export-range=:20", "--export-quality=51", "m.pmx"}, false, false, -1, 20, 51},
      {{"--export-range", ":", "m.pmx"}, false, false, -1, -1, -1},
      {{"--export-range", "7:7", "m.pmx"}, false, false, 7, 7, -1},
  };
  for (const Case& c : cases) {
    VIEWER_OPTIONS o;
    std::string out, err;
    ASSERT_EQ(Parse(c.args, o, out, err), 0) << c.args[0] << " " << err;
    EXPECT_EQ(o.export_video, c.video) << c.args[0];
    EXPECT_EQ(o.export_half, c.half) << c.args[0];
    EXPECT_EQ(o.export_first, c.first) << c.args[0];
    EXPECT_EQ(o.export_last, c.last) << c.args[0];
    EXPECT_EQ(o.export_crf, c.crf) << c.args[0];
    EXPECT_FALSE(o.export_png);
    EXPECT_FALSE(o.export_once) << "the format alone exports nothing";
  }
}

// Values are checked as well as names. A frame count of 0 is refused, and so are an out-of-range
// depth or parallax, a second bare model, a value attached to a flag such as "--marks=1", an empty
// value after '=', a range that runs backwards or has a negative start, --headless without a
// model, and --demo together with a model.
TEST(CommandLine, BadOptionsAreRefusedWithExitCodeTwo) {
  const std::vector<std::vector<const char*>> bad = {
      {"--bogus"},
      {"--frames"},
      {"--frames", "x"},
      {"--frames", "-3"},
      {"--screen", "800x600"},
      {"--parallax", "0.5"},
      {"--parallax", "nan"},
      {"--depth", "5.5"},
      {"--depth", "-1"},
      {"--depth", "nan"},
      {"--time", "-1"},
      {"a.pmx", "b.pmx"},
      {"--frames", "0"},
      {"--frames=0"},
      {"--marks=1"},
      {"--export-dir"},
      {"--export-format", "jpg"},
      {"--sbs", "third"},
      {"--export-range", "5"},
      {"--export-range", "9:3"},
      {"--export-range", "a:3"},
      {"--export-range", "-2:"},
      {"--export-quality", "52"},
      {"--export-quality", "-1"},
      {"--screenshot="},
      {"--headless"},
      {"--headless", "--frames", "2"},
      {"--demo", "a.pmx"},
  };
  for (const auto& args : bad) {
    VIEWER_OPTIONS o;
    std::string out, err;
    EXPECT_EQ(Parse(args, o, out, err), 2) << args[0];
    // Every refusal must also leave a non-empty message in err.
    EXPECT_FALSE(err.empty()) << args[0];
  }
}

// The language switch changes both error and help text. --help writes to out and returns 1, not 0.
// The test ends on English so that tests run after it see the English default.
TEST(CommandLine, MessagesFollowTheLanguage) {
  std::string out, err;
  VIEWER_OPTIONS o;
  plat::SetLanguage(plat::kEnglish);
  EXPECT_EQ(Parse({"--headless"}, o, out, err), 2);
  EXPECT_EQ(err, "tandoria: --headless needs a MODEL (or --demo)");
  EXPECT_EQ(Parse({"--frames=0"}, o, out, err), 2);
  EXPECT_EQ(err, "tandoria: invalid value '0' for --frames");
  plat::SetLanguage(plat::kJapanese);
  EXPECT_EQ(Parse({"--bogus"}, o, out, err), 2);
  EXPECT_EQ(err, "tandoria: 不明なオプション '--bogus' です（--help を参照）");
  EXPECT_EQ(Parse({"--help"}, o, out, err), 1);
  EXPECT_NE(out.find("終了コード: 0 成功、1 処理の失敗"), std::string::npos);
  plat::SetLanguage(plat::kEnglish);
  EXPECT_EQ(Parse({"--help"}, o, out, err), 1);
  EXPECT_NE(out.find("Exit status: 0 success; 1 the work failed"), std::string::npos);
  EXPECT_NE(out.find("--export[=DIR]"), std::string::npos);
}

// A lone "--" ends option parsing, so the word after it becomes the model even though it begins
// with dashes. A fresh VIEWER_OPTIONS d keeps the earlier calls' results out of the check.
TEST(CommandLine, HelpAndVersionAnswerAndStop) {
  VIEWER_OPTIONS o;
  std::string out, err;
  EXPECT_EQ(Parse({"--version"}, o, out, err), 1);
  EXPECT_EQ(out, "Tandoria ver1.2.0\n");
  EXPECT_EQ(Parse({"--help"}, o, out, err), 1);
  EXPECT_NE(out.find("--screenshot"), std::string::npos);
  VIEWER_OPTIONS d;
  EXPECT_EQ(Parse({"--", "--odd-name.pmx"}, d, out, err), 0);
  EXPECT_EQ(d.model_path, "--odd-name.pmx");
}

}  // namespace

namespace {

// --motion may repeat and keeps command-line order, with the model word between them. A missing or
// empty file name is refused.
TEST(CommandLine, MotionFilesRepeatInOrder) {
  VIEWER_OPTIONS o;
  std::string out, err;
  ASSERT_EQ(Parse({"--motion", "b.vmd", "model.pmx", "--motion", "a.vmd"}, o, out, err), 0) << err;
  EXPECT_EQ(o.motion_files, (std::vector<std::string>{"b.vmd", "a.vmd"}));
  EXPECT_EQ(o.model_path, "model.pmx");
  VIEWER_OPTIONS none;
  EXPECT_EQ(Parse({"--motion"}, none, out, err), 2);
  EXPECT_EQ(Parse({"--motion", ""}, none, out, err), 2);
}

}  // namespace

namespace {

// The program keeps baked motions unless told not to; a viewer started from
// options made in a test keeps none.
TEST(CommandLine, TheBakeCacheIsOnUnlessNoCache) {
  std::string out, err;
  VIEWER_OPTIONS plain;
  ASSERT_EQ(Parse({"model.pmx"}, plain, out, err), 0) << err;
  EXPECT_TRUE(plain.bake_cache);
  VIEWER_OPTIONS off;
  ASSERT_EQ(Parse({"--no-cache", "model.pmx"}, off, out, err), 0) << err;
  EXPECT_FALSE(off.bake_cache);
  // A flag given a value is refused, even though off already holds a successful parse.
  EXPECT_EQ(Parse({"--no-cache=1", "model.pmx"}, off, out, err), 2);
  EXPECT_FALSE(VIEWER_OPTIONS().bake_cache);
}

// Songs and a camera: --audio repeats in order, once for all or once per
// --motion; --audio-offset takes milliseconds either way.
TEST(CommandLine, SongAndCameraOptions) {
  // The exact English message compared below depends on the global language, which an earlier test
  // may have left set to Japanese.
  plat::SetLanguage(plat::kEnglish);
  VIEWER_OPTIONS o;
  std::string out, err;
  ASSERT_EQ(Parse({"m.pmx", "--audio", "a.ogg", "--audio=b.mp3", "--audio-offset", "-250",
                   "--camera", "cam.vmd"},
                  o, out, err),
            0)
      << err;
  EXPECT_EQ(o.audio_files, (std::vector<std::string>{"a.ogg", "b.mp3"}));
  EXPECT_FLOAT_EQ(o.audio_offset_ms, -250.0f);
  EXPECT_EQ(o.camera_file, "cam.vmd");
  // With two --motion files, --audio must appear once or exactly twice, so three is refused. An
  // offset must be a number within range: "soon" and 1e12 both fail. An empty camera name or a
  // missing audio name is refused.
  struct Case {
    std::vector<const char*> args;
    int result;
  } cases[] = {
      {{"m.pmx", "--motion", "1.vmd", "--motion", "2.vmd", "--audio", "all.ogg"}, 0},
      {{"m.pmx", "--motion", "1.vmd", "--motion", "2.vmd", "--audio", "a", "--audio", "b"}, 0},
      {{"m.pmx", "--motion", "1.vmd", "--motion", "2.vmd", "--audio", "a", "--audio", "b",
        "--audio", "c"},
       2},
      {{"m.pmx", "--audio-offset", "soon"}, 2},
      {{"m.pmx", "--audio-offset", "1e12"}, 2},
      {{"m.pmx", "--camera="}, 2},
      {{"m.pmx", "--audio"}, 2},
  };
  for (const Case& c : cases) {
    VIEWER_OPTIONS options;
    std::string output, error;
    EXPECT_EQ(Parse(c.args, options, output, error), c.result) << c.args.back();
    // err must be empty exactly when the parse succeeds.
    EXPECT_EQ(error.empty(), c.result == 0) << error;
  }
  // The result is ignored here, and only the wording of the refusal is checked.
  VIEWER_OPTIONS options;
  Parse({"m.pmx", "--motion", "1.vmd", "--motion", "2.vmd", "--audio", "a", "--audio", "b",
         "--audio", "c"},
        options, out, err);
  EXPECT_EQ(err, "tandoria: give --audio once, or once for each --motion");
}

}  // namespace

namespace {

// Each model given starts another model of the scene in command-line order;
// the --motion and --place options after a model are its own, those before
// the first model the first's.
TEST(CommandLine, ModelsOfASceneTakeTheMotionsAndPlacesAfterThem) {
  VIEWER_OPTIONS o;
  std::string out, err;
  ASSERT_EQ(Parse({"--motion", "a0.vmd", "a.pmx", "--motion", "a1.vmd", "--place", "1,2", "--model",
                   "b.pmd", "--motion", "b.vmd", "--place=-3.5,4,90", "--model", "stage.pmx"},
                  o, out, err),
            0)
      << err;
  EXPECT_EQ(o.model_path, "a.pmx");
  EXPECT_EQ(o.motion_files, (std::vector<std::string>{"a0.vmd", "a1.vmd"}));
  // Two numbers after --place leave the third part of SCENE_PLACE at 0.
  EXPECT_EQ(o.place, (SCENE_PLACE{1.0f, 2.0f, 0.0f}));
  ASSERT_EQ(o.more_models.size(), 2u);
  EXPECT_EQ(o.more_models[0], (SCENE_MODEL{"b.pmd", {"b.vmd"}, SCENE_PLACE{-3.5f, 4.0f, 90.0f}}));
  // A model given last, with nothing after it, gets no motions and the default place.
  EXPECT_EQ(o.more_models[1], (SCENE_MODEL{"stage.pmx", {}, {}}));
  // --model first: it is the first model, and the MODEL argument the next.
  VIEWER_OPTIONS given_first;
  ASSERT_EQ(Parse({"--model", "a.pmx", "b.pmx", "--motion", "b.vmd"}, given_first, out, err), 0);
  EXPECT_EQ(given_first.model_path, "a.pmx");
  ASSERT_EQ(given_first.more_models.size(), 1u);
  EXPECT_EQ(given_first.more_models[0].motion_files, (std::vector<std::string>{"b.vmd"}));
  // --place takes two or three finite numbers separated by commas. --model needs a non-empty name,
  // and a second bare word after the MODEL argument is refused.
  const std::vector<std::vector<const char*>> bad = {
      {"a.pmx", "--place", "1"},   {"a.pmx", "--place", "1,2,3,4"}, {"a.pmx", "--place", "1,"},
      {"a.pmx", "--place", "x,2"}, {"a.pmx", "--place", "inf,2"},   {"a.pmx", "--place", "1,nan,3"},
      {"a.pmx", "--model"},        {"a.pmx", "--model", ""},        {"a.pmx", "--model", "b", "c"},
  };
  for (const auto& args : bad) {
    VIEWER_OPTIONS refused;
    // The message names the option word and the last argument of the failing case.
    EXPECT_EQ(Parse(args, refused, out, err), 2) << args[1] << " " << args.back();
  }
}

}  // namespace
