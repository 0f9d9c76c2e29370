// The remembered settings: the file's text both ways, damaged files, where
// the file lives, the atomic write, and which changes are remembered. Every
// case works in a temporary folder of its own, never in ~/.config.
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/player.h"
#include "app/viewer.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "tests/comma_locale.h"
#include "tests/motion/temp_folder.h"

namespace fs = std::filesystem;

namespace {

int Parse(const std::string& text, VIEWER_SETTINGS& out) {
  int bad_line = -1;
  const int result =
      ParseSettings(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out, &bad_line);
  return result == 0 ? 0 : bad_line;
}

// Sets an environment variable for one case and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(SettingsFile, EverySettingReadsBackAsWritten) {
  VIEWER_SETTINGS a;
  VIEWER_SETTINGS b;
  b.method = 1;
  b.depth_budget = 0.0123456789f;
  b.reference_marks = 1;
  b.background_inverted = 1;
  b.music_volume = 0;
  b.dialog_folder = "/home/ユーザー/モデル フォルダ";
  VIEWER_SETTINGS c = b;
  c.depth_budget = 5.0f;
  c.music_volume = 100;
  c.dialog_folder.clear();
  for (const VIEWER_SETTINGS& s : {a, b, c}) {
    VIEWER_SETTINGS read;
    read.music_volume = 55;  // every field is written, so none of these stays
    read.dialog_folder = "/elsewhere";
    ASSERT_EQ(Parse(FormatSettings(s), read), 0) << FormatSettings(s);
    EXPECT_TRUE(read == s) << FormatSettings(s);
  }
}

TEST(SettingsFile, CommentsSectionsSpacesAndUnknownNamesAreRead) {
  VIEWER_SETTINGS s;
  const std::string text =
      "# a comment\r\n"
      "; another\n"
      "\n"
      "[tandoria]\n"
      "  method=parallel  \r\n"
      "\tdepth_angle\t=\t0.05\n"
      "a_later_setting = whatever it is\n"
      "music_volume = 40";  // no line feed at the end
  ASSERT_EQ(Parse(text, s), 0);
  EXPECT_EQ(s.method, 1);
  EXPECT_FLOAT_EQ(s.depth_budget, 1.0f) << "an earlier viewer's eye angle 0.05 is a 1 % budget";
  EXPECT_EQ(s.music_volume, 40);
  EXPECT_EQ(s.reference_marks, 0);
}

// A damaged line makes the whole file damaged: nothing of it is taken.
TEST(SettingsFile, DamagedFilesAreRefusedWholeWithTheLine) {
  const struct {
    const char* what;
    std::string text;
    int line;
  } cases[] = {
      {"unknown method", "method = cross\nmethod = sideways\n", 2},
      {"angle too large", "depth_angle = 0.5\n", 1},
      {"budget too large", "depth_budget = 5.5\n", 1},
      {"budget negative", "depth_budget = -0.5\n", 1},
      {"angle negative", "depth_angle = -0.01\n", 1},
      {"angle not a number", "depth_angle = nan\n", 1},
      {"angle with junk", "depth_angle = 0.1x\n", 1},
      {"angle too long", "depth_angle = 0.1000000000000000000000000000000000\n", 1},
      {"volume over 100", "\n\nmusic_volume = 101\n", 3},
      {"volume huge", "music_volume = 99999999999999999999\n", 1},
      {"marks neither on nor off", "reference_marks = yes\n", 1},
      {"background colour word", "background = grey\n", 1},
      {"relative folder", "last_folder = models\n", 1},
      {"no equals sign", "method cross\n", 1},
      {"empty name", " = 3\n", 1},
      {"name with a space", "music volume = 3\n", 1},
      {"open section", "[tandoria\n", 1},
      {"NUL byte", std::string("method = cross\nmusic_volume = 1\0\n", 33), 2},
      {"control byte", "last_folder = /a\x01b\n", 1},
      {"too large", std::string(kMaxSettingsFileBytes + 1, '#'), 1},
  };
  for (const auto& c : cases) {
    VIEWER_SETTINGS s;
    s.music_volume = 77;
    EXPECT_EQ(Parse(c.text, s), c.line) << c.what;
    EXPECT_EQ(s.music_volume, 77) << c.what << ": untouched";
    EXPECT_EQ(s.method, 0) << c.what;
  }
}

TEST(SettingsFile, ThePathFollowsXdgConfigHomeThenHome) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(SettingsFilePath(), "/tmp/cfg/tandoria/settings.ini");
  }
  {
    // A relative XDG_CONFIG_HOME is to be ignored.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/tandoria/settings.ini");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(SettingsFilePath(), "");
  }
}

TEST(SettingsFile, SavedAtomicallyIntoANewFolderAndLoadedBack) {
  TempFolder folder;
  const std::string path = folder.path() + "/config/tandoria/settings.ini";
  VIEWER_SETTINGS s;
  s.method = 1;
  s.music_volume = 30;
  s.dialog_folder = "/models";
  plat::LogSetEcho(false);
  plat::LogClear();
  ASSERT_EQ(SaveSettingsFile(path, s), 0);
  // Only the file itself: no temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
  VIEWER_SETTINGS read;
  EXPECT_EQ(LoadSettingsFile(path, read), kSettingsLoaded);
  EXPECT_TRUE(read == s);
  // Saving again replaces the file.
  s.music_volume = 31;
  ASSERT_EQ(SaveSettingsFile(path, s), 0);
  EXPECT_EQ(LoadSettingsFile(path, read), kSettingsLoaded);
  EXPECT_EQ(read.music_volume, 31);
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST(SettingsFile, MissingDamagedAndUnreadableFiles) {
  plat::SetLanguage(plat::kEnglish);
  plat::LogSetEcho(false);
  TempFolder folder;
  VIEWER_SETTINGS s;
  plat::LogClear();
  EXPECT_EQ(LoadSettingsFile(folder.path() + "/none.ini", s), kSettingsMissing);
  EXPECT_TRUE(plat::LogLines().empty()) << "a missing file is said nothing of";

  const std::string damaged = folder.Write("damaged.ini", {'m', 'e', 't', 'h', 'o', 'd', '\n'});
  s.music_volume = 64;
  EXPECT_EQ(LoadSettingsFile(damaged, s), kSettingsSetAside);
  EXPECT_EQ(s.music_volume, 64);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("damaged.ini is damaged at line 1: it was moved to " +
                                     damaged + ".bad"),
            std::string::npos)
      << plat::LogLines()[0];

  plat::LogClear();
  const std::string a_folder = folder.path() + "/folder.ini";
  plat::MakeDirectories(a_folder);
  EXPECT_EQ(LoadSettingsFile(a_folder, s), kSettingsIgnored);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("cannot be read"), std::string::npos);

  // A file where the folder should be: the save fails with one line.
  plat::LogClear();
  const std::string blocker = folder.Write("blocker", {'x'});
  EXPECT_EQ(SaveSettingsFile(blocker + "/tandoria/settings.ini", s), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("Cannot save the settings file"), std::string::npos);
}

// What the command line chose for one run is not remembered; what the user
// changed during the run is.
TEST(SettingsFile, OnlyChangesMadeDuringTheRunAreRemembered) {
  VIEWER_SETTINGS remembered;
  remembered.depth_budget = 3.0f;
  remembered.dialog_folder = "/old";
  VIEWER_SETTINGS at_start = remembered;
  at_start.method = 1;  // --parallel
  VIEWER_SETTINGS now = at_start;
  now.reference_marks = 1;  // the panel's button
  now.dialog_folder = "/new";
  const VIEWER_SETTINGS keep = SettingsToRemember(remembered, at_start, now);
  EXPECT_EQ(keep.method, 0);
  EXPECT_EQ(keep.reference_marks, 1);
  EXPECT_EQ(keep.dialog_folder, "/new");
  EXPECT_FLOAT_EQ(keep.depth_budget, 3.0f);
}

// A run with the settings file: it starts with them and keeps the changes.
TEST(SettingsFile, TheViewerStartsWithTheFileAndSavesWhatChanged) {
  TempFolder folder;
  ScopedEnv xdg("XDG_CONFIG_HOME", folder.path().c_str());
  VIEWER_SETTINGS s;
  s.method = 1;
  s.depth_budget = 1.0f;
  s.background_inverted = 1;
  s.music_volume = 20;
  ASSERT_EQ(SaveSettingsFile(SettingsFilePath(), s), 0);
  plat::LogSetEcho(false);
  VIEWER_OPTIONS options;
  options.headless = true;
  options.model_path = "/nonexistent/model.pmx";
  ASSERT_EQ(ViewerStartUp(options), 0);
  // A headless run leaves the settings alone.
  EXPECT_EQ(Rig().method, 0);
  EXPECT_TRUE(Viewer().settings_path.empty());
  // As a windowed start-up does it:
  LoadRememberedSettings(Viewer());
  ApplyRememberedSettings(Viewer(), Rig());
  NoteStartSettings(Viewer(), Rig());
  EXPECT_EQ(Rig().method, 1);
  EXPECT_FLOAT_EQ(Rig().depth_budget, 1.0f);
  EXPECT_EQ(Panel().background_inverted, 1);
  EXPECT_EQ(Viewer().settings.music_volume, 20);
  Rig().reference_marks = 1;
  ASSERT_EQ(SaveRememberedSettings(Viewer(), Rig()), 0);
  plat::PlatformShutdown();
  VIEWER_SETTINGS read;
  ASSERT_EQ(LoadSettingsFile(SettingsFilePath(), read), kSettingsLoaded);
  s.reference_marks = 1;
  EXPECT_TRUE(read == s) << FormatSettings(read);
}

// Written and read under a locale with a decimal comma (as the desktop's
// file chooser used to set): the numbers keep their dots, and a file
// written under one locale reads back under any other.
TEST(SettingsFile, NumbersKeepTheirDotsUnderACommaLocale) {
  VIEWER_SETTINGS s;
  s.depth_budget = 0.0123456789f;
  s.music_volume = 35;
  const std::string in_c = FormatSettings(s);
  CommaLocaleScope comma;
  if (!comma.Ready()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
  const std::string text = FormatSettings(s);
  EXPECT_EQ(text, in_c);
  EXPECT_NE(text.find("depth_budget = 0.012345679\n"), std::string::npos) << text;
  VIEWER_SETTINGS read;
  ASSERT_EQ(Parse(text, read), 0) << text;
  EXPECT_TRUE(read == s);
  ASSERT_EQ(Parse("depth_budget = 2.5\n", read), 0);
  EXPECT_EQ(read.depth_budget, 2.5f);
  EXPECT_EQ(Parse("depth_budget = 2,5\n", read), 1) << "a comma is no decimal point here";
}

// Names of a later version are kept, in their sections, through a load, a
// change and a save; a value that would not read back as it is is left out
// rather than written as a broken line.
TEST(SettingsFile, UnknownNamesAreKeptAndUnfaithfulValuesLeftOut) {
  TempFolder folder;
  const std::string path = folder.path() + "/tandoria/settings.ini";
  const std::string later =
      "[tandoria]\nmethod = parallel\nlater_choice = 3\n[later_section]\nwindow.x = 12\n"
      "[tandoria]\nmusic_volume = 40\nanother_later = a b\n";
  plat::MakeDirectories(folder.path() + "/tandoria");
  ASSERT_EQ(plat::WriteWholeFile(path, later.data(), later.size()), 0);
  plat::LogSetEcho(false);
  plat::LogClear();
  VIEWER_SETTINGS s;
  ASSERT_EQ(LoadSettingsFile(path, s), kSettingsLoaded);
  // Our section's first, then each other section's, as they are written.
  const std::vector<SETTINGS_LINE> unknown = {{"tandoria", "later_choice", "3"},
                                              {"tandoria", "another_later", "a b"},
                                              {"later_section", "window.x", "12"}};
  EXPECT_EQ(s.unknown, unknown);
  s.music_volume = 41;
  ASSERT_EQ(SaveSettingsFile(path, s), 0);
  VIEWER_SETTINGS read;
  ASSERT_EQ(LoadSettingsFile(path, read), kSettingsLoaded);
  EXPECT_TRUE(read == s);
  EXPECT_EQ(read.unknown, unknown);

  const struct {
    const char* what;
    std::string folder;
  } unfaithful[] = {
      {"a line feed", "/home/me/two\nlines"},
      {"a carriage return", "/home/me/two\rlines"},
      {"a control byte", std::string("/home/me/a\x01b")},
      {"a space at the end", "/home/me/folder "},
      {"a tab at the start", "\t/home/me"},
      {"not absolute", "home/me"},
  };
  for (const auto& c : unfaithful) {
    VIEWER_SETTINGS odd;
    odd.music_volume = 12;
    odd.dialog_folder = c.folder;
    const std::string text = FormatSettings(odd);
    EXPECT_EQ(text.find("last_folder"), std::string::npos) << c.what;
    VIEWER_SETTINGS back;
    EXPECT_EQ(Parse(text, back), 0) << c.what << ": the file stays whole";
    EXPECT_EQ(back.music_volume, 12) << c.what;
    EXPECT_EQ(back.dialog_folder, "") << c.what;
  }
  // Read from a file, a value that would not be written back as it stands
  // (a carriage return inside it) is passed over, so that what is kept is
  // what the next save writes: reading the saved file gives the same settings.
  const std::string stray = "later = 12\r\xb5\xb5\nlast_folder = /a\rb\nkept = 1\n";
  VIEWER_SETTINGS read_stray;
  ASSERT_EQ(Parse(stray, read_stray), 0);
  EXPECT_EQ(read_stray.unknown, (std::vector<SETTINGS_LINE>{{"tandoria", "kept", "1"}}));
  EXPECT_EQ(read_stray.dialog_folder, "");
  VIEWER_SETTINGS again;
  ASSERT_EQ(Parse(FormatSettings(read_stray), again), 0);
  EXPECT_TRUE(again == read_stray);
  EXPECT_TRUE(plat::LogLines().empty());
}

// A damaged file is moved aside, never replaced unseen: the viewer's save
// writes a new file beside the kept one; one that cannot be moved stays in
// its place and the viewer does not save over it.
TEST(SettingsFile, ADamagedFileIsKeptAsideAndNeverReplaced) {
  plat::SetLanguage(plat::kEnglish);
  TempFolder folder;
  ScopedEnv xdg("XDG_CONFIG_HOME", folder.path().c_str());
  const std::string path = SettingsFilePath();
  const std::string damaged = "method = cross\ndepth_angle = 0,1\n";
  plat::MakeDirectories(folder.path() + "/tandoria");
  ASSERT_EQ(plat::WriteWholeFile(path, damaged.data(), damaged.size()), 0);
  plat::LogSetEcho(false);
  plat::LogClear();
  VIEWER_OPTIONS options;
  options.headless = true;
  options.model_path = "/nonexistent/model.pmx";
  ASSERT_EQ(ViewerStartUp(options), 0);
  plat::LogClear();  // the model that is not there
  LoadRememberedSettings(Viewer());
  ApplyRememberedSettings(Viewer(), Rig());
  NoteStartSettings(Viewer(), Rig());
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("damaged at line 2: it was moved to " + path + ".bad"),
            std::string::npos)
      << plat::LogLines()[0];
  std::vector<uint8_t> kept;
  ASSERT_EQ(plat::ReadWholeFile(path + ".bad", kept), 0);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), damaged);
  EXPECT_FALSE(plat::FileExists(path));
  Rig().reference_marks = 1;
  ASSERT_EQ(SaveRememberedSettings(Viewer(), Rig()), 0);
  EXPECT_TRUE(plat::FileExists(path));
  ASSERT_EQ(plat::ReadWholeFile(path + ".bad", kept), 0);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), damaged);

  // A file that cannot be moved aside (a folder holds the ".bad" name): it
  // stays, untouched.
  ASSERT_EQ(plat::WriteWholeFile(path, damaged.data(), damaged.size()), 0);
  fs::remove(path + ".bad");
  fs::create_directories(path + ".bad/full");
  plat::LogClear();
  LoadRememberedSettings(Viewer());
  NoteStartSettings(Viewer(), Rig());
  Rig().reference_marks = 0;
  EXPECT_EQ(SaveRememberedSettings(Viewer(), Rig()), 0);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("damaged at line 2 and was ignored"), std::string::npos)
      << plat::LogLines()[0];
  std::vector<uint8_t> stays;
  ASSERT_EQ(plat::ReadWholeFile(path, stays), 0);
  EXPECT_EQ(std::string(stays.begin(), stays.end()), damaged);
  plat::PlatformShutdown();
}

}  // namespace
