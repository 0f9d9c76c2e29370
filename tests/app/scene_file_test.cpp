// Scene files: the text both ways (relative and absolute paths, spaces,
// several models), damaged texts with their lines, versions, the model
// limit, CRLF, and whole files written and read in a folder of each case's
// own.
#include "app/scene_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "tests/comma_locale.h"
#include "tests/motion/temp_folder.h"

namespace {

// The folder a scene file is taken to sit in: relative paths in parsed text resolve against it,
// and formatted text makes paths relative to it where they share a folder.
constexpr const char* kFolder = "/home/user/scenes/party";

// 0 when the text is read, else the damaged line.
int Parse(const std::string& text, SCENE_FILE& out, const std::string& folder = kFolder,
          SCENE_TEXT_NOTES* notes = nullptr) {
  // Starts at -1 so that a successful parse which never writes the damaged line is caught by the
  // check below.
  int bad_line = -1;
  // The text goes in as bytes with its size, so texts holding NUL bytes reach the parser whole.
  const int result = ParseSceneText(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    folder, out, &bad_line, notes);
  // On success the parser must have set the damaged line to 0.
  if (result == 0) {
    EXPECT_EQ(bad_line, 0);
  }
  // Folds the result into one number: 0 when read, else the damaged line as the parser counts it,
  // where the first line is 1 and blank lines count.
  return result == 0 ? 0 : bad_line;
}

// A scene using every field: paths inside the folder, above it, sharing only the root, with
// spaces, non-ASCII letters and a trailing space. Its places sit on the limits (-100000, -360)
// whose next steps (100001, 361) the damaged-text cases refuse.
SCENE_FILE ARichScene() {
  SCENE_FILE s;
  s.song = "/home/user/scenes/party/music/the song.wav";
  s.song_offset_ms = -120.5f;
  s.camera = "/home/user/cameras/cam.vmd";
  s.has_depth_budget = true;
  s.depth_budget = 0.1f;
  s.has_method = true;
  s.method = 1;
  SCENE_MODEL a;
  a.path = "/home/user/scenes/party/Dancer A/ダンサー.pmx";
  a.motion_files = {"/home/user/dances/one 1.vmd", "/home/user/dances/two.vmd"};
  a.place = {5.0f, -2.5f, 90.0f};
  SCENE_MODEL stage;
  stage.path = "/usr/share/stage/stage.pmx";  // shares only the root: stays absolute
  SCENE_MODEL b;
  // The trailing space must survive both ways: the format check expects "model b.pmd \n".
  b.path = "/home/user/scenes/party/b.pmd ";  // a space at its end
  b.place = {-100000.0f, 0.001f, -360.0f};
  // A model path may also stand as a motion path.
  b.motion_files = {"/home/user/scenes/party/b.pmd "};
  s.models = {a, stage, b};
  return s;
}

TEST(SceneFile, TextReadsBackEqual) {
  SCENE_FILE empty;
  SCENE_FILE cross;
  cross.has_method = true;
  cross.models.push_back(SCENE_MODEL{"/m.pmx", {}, {}});
  // Each scene goes through four folders: the root, an unrelated one, its own and one below it.
  // "/stale" in the song proves the parse replaces the whole scene rather than keeping fields the
  // text leaves out.
  for (const SCENE_FILE& s : {empty, cross, ARichScene()}) {
    for (const std::string folder :
         {kFolder, "/", "/elsewhere", "/home/user/scenes/party/deeper"}) {
      const std::string text = FormatSceneText(s, folder);
      SCENE_FILE read;
      read.song = "/stale";
      ASSERT_EQ(Parse(text, read, folder), 0) << text;
      EXPECT_TRUE(read == s) << folder << "\n" << text;
    }
  }
}

TEST(SceneFile, PathsAreWrittenRelativeWhereTheyShareAFolder) {
  const std::string text = FormatSceneText(ARichScene(), kFolder);
  // A path inside the folder loses the folder: ".../party/music/the song.wav" becomes "music/the
  // song.wav".
  EXPECT_NE(text.find("\nsong music/the song.wav\n"), std::string::npos) << text;
  // From .../scenes/party, /home/user/cameras is two levels up: party to scenes, scenes to user,
  // giving "../../cameras/cam.vmd".
  EXPECT_NE(text.find("\ncamera ../../cameras/cam.vmd\n"), std::string::npos) << text;
  // Each model line is followed by its place and then its motions in their order.
  EXPECT_NE(text.find("\nmodel Dancer A/ダンサー.pmx\nplace 5 -2.5 90\n"
                      "motion ../../dances/one 1.vmd\nmotion ../../dances/two.vmd\n"),
            std::string::npos)
      << text;
  // A path sharing only the root is written absolute, not as a chain of "..".
  EXPECT_NE(text.find("\nmodel /usr/share/stage/stage.pmx\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmodel b.pmd \n"), std::string::npos) << text;
  // rfind at position 0 checks that the text starts with the header line.
  EXPECT_EQ(text.rfind("tandoria-scene 1\n", 0), 0u) << text;
}

TEST(SceneFile, AHandWrittenFileIsRead) {
  // Leading marker bytes, CRLF endings, a comment, blank and whitespace-only lines, extra spaces
  // around a keyword value, tabs between numbers, a "+" sign and no final newline are all
  // accepted.
  const std::string text =
      "\xEF\xBB\xBFtandoria-scene 1\r\n"
      "# comment\r\n"
      "\r\n"
      "   \t\r\n"
      "view  parallel \r\n"
      "depth_budget 5\r\n"
      "song_offset +250\r\n"
      "model ./a/../stage.pmx\r\n"
      "model /abs//x/./m.pmx\r\n"
      "motion ../d.vmd\r\n"
      "place  1\t2  -3 \r\n"
      "motion d2.vmd";
  SCENE_FILE s;
  ASSERT_EQ(Parse(text, s), 0);
  EXPECT_TRUE(s.has_method);
  EXPECT_EQ(s.method, 1);
  EXPECT_TRUE(s.has_depth_budget);
  // 5 is accepted while 5.01 is refused, so the upper bound of the budget is inclusive.
  EXPECT_EQ(s.depth_budget, 5.0f);
  EXPECT_EQ(s.song_offset_ms, 250.0f);
  EXPECT_EQ(s.song, "");
  EXPECT_EQ(s.camera, "");
  ASSERT_EQ(s.models.size(), 2u);
  // "./a/../stage.pmx" resolves against the folder: "a" and ".." cancel, leaving
  // .../party/stage.pmx.
  EXPECT_EQ(s.models[0].path, "/home/user/scenes/party/stage.pmx");
  EXPECT_TRUE(s.models[0].motion_files.empty());
  // Absolute paths are normalized too: the doubled slash and "./" go.
  EXPECT_EQ(s.models[1].path, "/abs/x/m.pmx");
  EXPECT_EQ(s.models[1].motion_files, (std::vector<std::string>{"/home/user/scenes/d.vmd",
                                                                "/home/user/scenes/party/d2.vmd"}));
  // A place still belongs to the latest model when a motion line stands between them.
  EXPECT_TRUE((s.models[1].place == SCENE_PLACE{1, 2, -3}));
}

// A damaged line refuses the whole file, and names the line.
TEST(SceneFile, DamagedTextsAreRefusedWholeWithTheirLine) {
  const std::string head = "tandoria-scene 1\n";
  const struct {
    const char* what;
    std::string text;
    int line;
  } cases[] = {
      {"empty file", "", 1},
      {"no first line", "model a.pmx\n", 1},
      {"first line with more", "tandoria-scene 1 extra\n", 1},
      {"first line in capitals", "TANDORIA-SCENE 1\n", 1},
      {"unknown key", head + "modle a.pmx\n", 2},
      {"place before a model", head + "place 1 2 3\nmodel a.pmx\n", 2},
      {"motion before a model", head + "\nmotion d.vmd\n", 3},
      {"empty model path", head + "model \n", 2},
      {"key without value", head + "model\n", 2},
      {"empty motion path", head + "model a\nmotion \n", 3},
      {"empty song", head + "song \n", 2},
      {"second song", head + "song a.wav\nsong b.wav\n", 3},
      {"second camera", head + "camera a.vmd\ncamera b.vmd\n", 3},
      {"second view", head + "view cross\nview cross\n", 3},
      {"second place", head + "model a\nplace 0 0 0\nplace 1 1 1\n", 4},
      {"second budget", head + "depth_budget 1\ndepth_budget 1\n", 3},
      {"second offset", head + "song_offset 1\nsong_offset 1\n", 3},
      {"unknown view", head + "view sideways\n", 2},
      {"budget too large", head + "depth_budget 5.01\n", 2},
      {"budget negative", head + "depth_budget -0.5\n", 2},
      {"budget not a number", head + "depth_budget nan\n", 2},
      {"offset a day", head + "song_offset 86400000\n", 2},
      {"offset with a comma", head + "song_offset 1,5\n", 2},
      {"place with two numbers", head + "model a\nplace 1 2\n", 3},
      {"place with four numbers", head + "model a\nplace 1 2 3 4\n", 3},
      {"place too far", head + "model a\nplace 100001 0 0\n", 3},
      {"angle too large", head + "model a\nplace 0 0 361\n", 3},
      {"place infinite", head + "model a\nplace inf 0 0\n", 3},
      {"number too long", head + "model a\nplace 0.00000000000000000000000000000001 0 0\n", 3},
      {"leading space", head + " model a\n", 2},
      {"tab after the key", head + "model\ta.pmx\n", 2},
      {"NUL byte", head + std::string("model a\0b\n", 10), 2},
      {"control byte",
       head + "model a\x01"
              "b\n",
       2},
      {"carriage return inside", head + "model a\rb\n", 2},
      {"delete byte", head + "song a\x7F\n", 2},
      {"too large", head + std::string(kMaxSceneFileBytes, '#'), 1},
  };
  // Each case must name its exact line: header faults and the size limit give 1, and the blank
  // line in "motion before a model" pushes it to 3.
  for (const auto& c : cases) {
    SCENE_FILE s;
    // A refused text must leave the scene as it was, so the parser cannot fill the output field by
    // field.
    s.song = "/kept";
    EXPECT_EQ(Parse(c.text, s), c.line) << c.what;
    EXPECT_EQ(s.song, "/kept") << c.what << ": untouched";
  }
}

TEST(SceneFile, VersionsAreToldApart) {
  const struct {
    std::string text;
    int version;
  } cases[] = {
      {"tandoria-scene 1\n", 1},          {"tandoria-scene 1", 1},
      {"tandoria-scene 1\r\n", 1},        {"tandoria-scene 2\nfuture key\n", 2},
      {"tandoria-scene 17\n", 17},        {"tandoria-scene\n", 0},
      {"tandoria-scene x\n", 0},          {"tandoria-scene -1\n", 0},
      {"tandoria-scene 1234567890\n", 0}, {"PMX \x02\x00", 0},
  };
  // notes.version reports the header's number even when the text is refused, and 0 when none can
  // be read (missing, not a number, negative or too large).
  for (const auto& c : cases) {
    SCENE_FILE s;
    SCENE_TEXT_NOTES notes;
    const int line = Parse(c.text, s, kFolder, &notes);
    EXPECT_EQ(notes.version, c.version) << c.text;
    EXPECT_EQ(line, c.version == 1 ? 0 : 1) << c.text;
  }
}

TEST(SceneFile, ModelsPastTheLimitAreLeftOutButStillChecked) {
  std::string text = "tandoria-scene 1\n";
  // Every model line starts three lines: model, place and motion.
  for (int i = 0; i < kMaxSceneModels + 3; ++i) {
    text += "model m" + std::to_string(i) + ".pmx\nplace 1 2 3\nmotion d.vmd\n";
  }
  SCENE_FILE s;
  SCENE_TEXT_NOTES notes;
  ASSERT_EQ(Parse(text, s, kFolder, &notes), 0);
  // The models past the limit are dropped and only counted; the last kept is m15, so the limit is
  // 16.
  ASSERT_EQ(s.models.size(), static_cast<size_t>(kMaxSceneModels));
  EXPECT_EQ(notes.models_left_out, 3);
  EXPECT_EQ(s.models.back().path, std::string(kFolder) + "/m15.pmx");
  EXPECT_EQ(s.models.back().motion_files.size(), 1u);
  // A damaged line in a left-out model still refuses the file.
  EXPECT_EQ(Parse(text + "place 1 2 3\n", s), 3 * (kMaxSceneModels + 3) + 2);

  // Writing a scene of more models than a file can hold is refused.
  SCENE_FILE many;
  many.models.assign(kMaxSceneModels + 1, SCENE_MODEL{"/m.pmx", {}, {}});
  std::string what;
  // Writing names the key of the problem, "model", rather than a path.
  EXPECT_EQ(CheckSceneWritable(many, &what), kSceneBadValue);
  EXPECT_EQ(what, "model");
}

TEST(SceneFile, ScenesThatCannotBeWrittenFaithfullyAreRefused) {
  // Copies the rich scene and applies one change, so each case fails on that change alone.
  const auto with = [](auto change) {
    SCENE_FILE s = ARichScene();
    change(s);
    return s;
  };
  const struct {
    const char* what;
    SCENE_FILE scene;
    SceneWriteProblem problem;
    std::string named;
  } cases[] = {
      {"line break in a model", with([](SCENE_FILE& s) { s.models[0].path = "/a\nb.pmx"; }),
       kSceneBadPath, "/a\nb.pmx"},
      {"carriage return in a motion",
       with([](SCENE_FILE& s) { s.models[2].motion_files[0] = "/d.vmd\r"; }), kSceneBadPath,
       "/d.vmd\r"},
      {"control byte in the song", with([](SCENE_FILE& s) { s.song = "/s\x1b.wav"; }),
       kSceneBadPath, "/s\x1b.wav"},
      {"relative camera", with([](SCENE_FILE& s) { s.camera = "cam.vmd"; }), kSceneBadPath,
       "cam.vmd"},
      {"empty model path", with([](SCENE_FILE& s) { s.models[1].path.clear(); }), kSceneBadPath,
       ""},
      {"place not a number", with([](SCENE_FILE& s) { s.models[0].place.z = NAN; }), kSceneBadValue,
       "place"},
      {"budget too large", with([](SCENE_FILE& s) { s.depth_budget = 6; }), kSceneBadValue,
       "depth_budget"},
      {"offset infinite", with([](SCENE_FILE& s) { s.song_offset_ms = INFINITY; }), kSceneBadValue,
       "song_offset"},
      {"method 2", with([](SCENE_FILE& s) { s.method = 2; }), kSceneBadValue, "view"},
  };
  // The unchanged scene is writable, which makes each case below the cause of its own refusal.
  EXPECT_EQ(CheckSceneWritable(ARichScene()), kSceneWritable);
  for (const auto& c : cases) {
    std::string what;
    // A bad path names the path itself, even when empty; a bad value names its key as the text
    // spells it, so the method is named "view".
    EXPECT_EQ(CheckSceneWritable(c.scene, &what), c.problem) << c.what;
    EXPECT_EQ(what, c.named) << c.what;
  }
}

TEST(SceneFile, NumbersKeepTheirDotsUnderACommaLocale) {
  // Switches the process to a locale with decimal commas, where formatting and reading must still
  // use dots; the test skips when no such locale can be made.
  CommaLocaleScope comma;
  if (!comma.Ready()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
  const SCENE_FILE s = ARichScene();
  const std::string text = FormatSceneText(s, kFolder);
  EXPECT_NE(text.find("place 5 -2.5 90\n"), std::string::npos) << text;
  SCENE_FILE read;
  ASSERT_EQ(Parse(text, read), 0);
  EXPECT_TRUE(read == s);
}

class SceneFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // English so that the messages match the texts below, with echo off and the log cleared so
    // that OneLine sees only this test's lines.
    plat::SetLanguage(plat::kEnglish);
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  std::string Write(const std::string& name, const std::string& text) {
    return folder_.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // The one line the log holds, or a note that it holds another count.
  static std::string OneLine() {
    const auto& lines = plat::LogLines();
    // A count stands in for the line, so an assertion message shows when nothing or too much was
    // logged.
    return lines.size() == 1 ? lines[0] : std::to_string(lines.size()) + " lines";
  }
  TempFolder folder_;
};

TEST_F(SceneFileOnDisk, WrittenAtomicallyAndReadBack) {
  SCENE_FILE s = ARichScene();
  s.models[0].path = folder_.path() + "/models/a model.pmx";
  s.song = folder_.path() + "/song.ogg";
  const std::string path = folder_.path() + "/my scene.tandoria";
  // The log line explains a failed write or read in the assertion message.
  ASSERT_EQ(WriteSceneFile(path, s), 0) << OneLine();
  SCENE_FILE read;
  ASSERT_EQ(ReadSceneFile(path, read), 0) << OneLine();
  EXPECT_TRUE(read == s);
  EXPECT_TRUE(LooksLikeSceneFile(path));
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(path, bytes), 0);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\nmodel models/a model.pmx\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsong song.ogg\n"), std::string::npos) << text;

  // Replacing it leaves no temporary file beside it.
  s.models.pop_back();
  ASSERT_EQ(WriteSceneFile(path, s), 0);
  // The folder holds only the scene file: no temporary is left, and no model or song folder was
  // made for paths that do not exist.
  EXPECT_EQ(plat::FindFiles(folder_.path(), "*").size(), 1u);
  ASSERT_EQ(ReadSceneFile(path, read), 0);
  EXPECT_EQ(read.models.size(), 2u);
  // A successful write and read log nothing.
  EXPECT_TRUE(plat::LogLines().empty()) << OneLine();
}

TEST_F(SceneFileOnDisk, AFailedReadSaysOneLineNamingTheFile) {
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } cases[] = {
      {"model.pmx", "PMX \x02", "is not a Tandoria scene file"},
      {"later.tandoria", "tandoria-scene 2\nnew key\n",
       "is of version 2; this viewer reads version 1"},
      {"damaged.tandoria", "tandoria-scene 1\n\nmodle a.pmx\n", "is damaged at line 3"},
      {"large.tandoria", "tandoria-scene 1\n" + std::string(kMaxSceneFileBytes, '#'),
       "more than the 65536"},
  };
  for (const auto& c : cases) {
    plat::LogClear();
    const std::string path = Write(c.name, c.text);
    SCENE_FILE s;
    s.song = "/kept";
    // Each failed read returns -1, keeps the scene untouched and logs exactly one line naming the
    // path and the reason.
    EXPECT_EQ(ReadSceneFile(path, s), -1) << c.name;
    EXPECT_EQ(s.song, "/kept") << c.name;
    const std::string line = OneLine();
    EXPECT_NE(line.find(path), std::string::npos) << line;
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
  }
  plat::LogClear();
  SCENE_FILE s;
  EXPECT_EQ(ReadSceneFile(folder_.path() + "/missing.tandoria", s), -1);
  EXPECT_NE(OneLine().find("Cannot read the scene file " + folder_.path() + "/missing"),
            std::string::npos)
      << OneLine();
}

TEST_F(SceneFileOnDisk, ModelsPastTheLimitGiveOneLine) {
  std::string text = "tandoria-scene 1\n";
  for (int i = 0; i < 20; ++i) text += "model m" + std::to_string(i) + ".pmx\n";
  const std::string path = Write("crowd.tandoria", text);
  SCENE_FILE s;
  // Models past the limit still allow a successful read, but the read logs one line saying how
  // many were named and opened.
  ASSERT_EQ(ReadSceneFile(path, s), 0);
  EXPECT_EQ(s.models.size(), 16u);
  EXPECT_EQ(s.models[0].path, folder_.path() + "/m0.pmx");
  EXPECT_NE(OneLine().find("names 20 models: the first 16 were opened"), std::string::npos)
      << OneLine();
}

TEST_F(SceneFileOnDisk, APathWithALineBreakIsNotWritten) {
  SCENE_FILE s = ARichScene();
  s.models[1].motion_files.push_back("/dances/two\nlines.vmd");
  const std::string path = folder_.path() + "/scene.tandoria";
  // A line break in any path refuses the write before any file is made.
  EXPECT_EQ(WriteSceneFile(path, s), -1);
  EXPECT_FALSE(plat::FileExists(path));
  const std::string line = OneLine();
  // In the message the line break shows as '?', so the message stays one line.
  EXPECT_NE(
      line.find("Cannot save the scene file " + path + ": the path \"/dances/two?lines.vmd\""),
      std::string::npos)
      << line;
  // The only newline in the logged text is its last character.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";

  // A folder that cannot be written to: one line.
  plat::LogClear();
  // A plain file stands where a folder is needed, so creating the scene file beneath it fails.
  const std::string blocker = Write("blocker", "x");
  EXPECT_EQ(WriteSceneFile(blocker + "/scene.tandoria", ARichScene()), -1);
  EXPECT_NE(OneLine().find("Cannot save the scene file " + blocker), std::string::npos)
      << OneLine();
}

TEST_F(SceneFileOnDisk, OnlySceneFilesLookLikeOnes) {
  // Only the header is checked: any version number, leading marker bytes, CRLF or no newline is
  // accepted, while a word version, other bytes, an empty file or a header padded with 100 spaces
  // are not.
  EXPECT_TRUE(LooksLikeSceneFile(Write("a", "tandoria-scene 1\nmodel x\n")));
  EXPECT_TRUE(LooksLikeSceneFile(Write("b", "\xEF\xBB\xBFtandoria-scene 3\r\n")));
  EXPECT_TRUE(LooksLikeSceneFile(Write("c", "tandoria-scene 1")));
  EXPECT_FALSE(LooksLikeSceneFile(Write("d", "tandoria-scene one\n")));
  EXPECT_FALSE(LooksLikeSceneFile(Write("e", "Pmd\x00\x00\x80?")));
  EXPECT_FALSE(LooksLikeSceneFile(Write("f", "")));
  EXPECT_FALSE(LooksLikeSceneFile(Write("g", "tandoria-scene 1" + std::string(100, ' '))));
  EXPECT_FALSE(LooksLikeSceneFile(folder_.path() + "/missing"));
  EXPECT_FALSE(LooksLikeSceneFile(folder_.path()));
  // Even a missing path or a folder is answered without a log line.
  EXPECT_TRUE(plat::LogLines().empty()) << OneLine();
}

}  // namespace
