/*
 * Checks the plat open and save file dialogs and the call that opens a folder in the desktop file
 * manager. A process-wide override function can answer dialog requests in place of the desktop. In
 * a headless run the dialogs return 0, and the folder call returns 0 without opening anything.
 * OpenFolderInFileManager starts whatever xdg-open it finds on PATH, and FileManagerTest swaps in
 * a script that records what it was given. The override, the headless flag and the environment are
 * shared by the whole process, so each test sets what it needs itself.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/platform.h"

namespace {

// Holds the title the override last saw, so a test can check that the request reached it
// unchanged.
std::string g_seen_title;

// Answers 7, not 1. The test expects ShowOpenFileDialog to report 1, so any nonzero answer counts
// as a chosen file.
int FakeChooser(const plat::FILE_DIALOG_REQUEST& request, std::string& path) {
  g_seen_title = request.title;
  // Builds the path from the patterns, which shows the patterns arrived as given.
  path = "/models/" + request.patterns;
  return 7;
}

// Answering 0 means cancelled; the caller's path must then stay as it was.
int FakeCancel(const plat::FILE_DIALOG_REQUEST&, std::string&) { return 0; }

TEST(FileDialog, OverrideAnswersInsteadOfTheDesktop) {
  const plat::FILE_DIALOG_REQUEST request{
      "モデルを開く", "モデルファイル(*.pmd;*.pmx)", "*.pmd;*.pmx", {}, {}, {}, false};
  std::string path = "unchanged";
  plat::SetFileDialogOverride(FakeChooser);
  // The override's answer stands in for the desktop chooser.
  EXPECT_EQ(plat::ShowOpenFileDialog(request, path), 1);
  EXPECT_EQ(path, "/models/*.pmd;*.pmx");
  EXPECT_EQ(g_seen_title, "モデルを開く");

  path = "unchanged";
  plat::SetFileDialogOverride(FakeCancel);
  EXPECT_EQ(plat::ShowOpenFileDialog(request, path), 0);
  EXPECT_EQ(path, "unchanged");
  // Clearing the override lets later tests reach the real desktop path.
  plat::SetFileDialogOverride(nullptr);
}

// The fake sees which form was asked for, whatever the request said, and
// the suggested name.
int FakeForms(const plat::FILE_DIALOG_REQUEST& request, std::string& path) {
  // Writes the form, the folder and the suggested name into one string, so a single comparison
  // checks all three.
  path = (request.save ? "save:" : "open:") + request.folder + "/" + request.file_name;
  return 1;
}

TEST(FileDialog, TheOverrideTellsTheSaveFormFromTheOpenForm) {
  plat::FILE_DIALOG_REQUEST request;
  request.title = "シーンを保存";
  request.patterns = "*.tandoria";
  request.folder = "/scenes";
  request.file_name = "ダンス 1.tandoria";
  plat::SetFileDialogOverride(FakeForms);
  std::string path;
  EXPECT_EQ(plat::ShowSaveFileDialog(request, path), 1);
  EXPECT_EQ(path, "save:/scenes/ダンス 1.tandoria");
  // The same request sent to the open function reaches the override with save cleared.
  EXPECT_EQ(plat::ShowOpenFileDialog(request, path), 1);
  EXPECT_EQ(path, "open:/scenes/ダンス 1.tandoria");
  request.save = true;  // the form is the function's, not the request's
  EXPECT_EQ(plat::ShowOpenFileDialog(request, path), 1);
  EXPECT_EQ(path, "open:/scenes/ダンス 1.tandoria");
  request.save = false;
  path = "unchanged";
  plat::SetFileDialogOverride(FakeCancel);
  EXPECT_EQ(plat::ShowSaveFileDialog(request, path), 0);
  EXPECT_EQ(path, "unchanged");
  plat::SetFileDialogOverride(nullptr);
}

TEST(FileDialog, HeadlessRunShowsNothing) {
  const int was_headless = plat::IsHeadless();
  plat::SetHeadless(1);
  // SetHeadless may have no effect once the platform has a window; the test is then skipped.
  if (!plat::IsHeadless()) GTEST_SKIP() << "the platform is already running with a window";
  plat::SetFileDialogOverride(nullptr);
  std::string path = "unchanged";
  EXPECT_EQ(plat::ShowOpenFileDialog({"t", "f", "*.pmx", {}, {}, {}, false}, path), 0);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(
      plat::ShowSaveFileDialog({"t", "f", "*.tandoria", {}, {}, "scene.tandoria", false}, path), 0);
  EXPECT_EQ(path, "unchanged");
  plat::SetHeadless(was_headless);
}

// A stand-in xdg-open on PATH records what it was asked to open.
class FileManagerTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the array afterwards holds the real folder name.
  // PATH, DISPLAY and the headless flag are saved so TearDown can put them back.
  void SetUp() override {
    char dir_template[] = "/tmp/tandoria_xdg_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    root_ = dir_template;
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    was_headless_ = plat::IsHeadless();
    const char* display = std::getenv("DISPLAY");
    old_display_ = display ? display : "";
    // Tells an unset DISPLAY apart from an empty one, so TearDown can unset it instead of setting
    // it empty.
    had_display_ = display != nullptr;
    // A desktop session, as far as the spawning is concerned.
    setenv("DISPLAY", ":0", 1);
    ASSERT_EQ(plat::MakeDirectories(root_ + "/bin"), 0);
    ASSERT_EQ(plat::MakeDirectories(root_ + "/empty"), 0);
    // A non-ASCII folder name with a space shows whether the path reaches xdg-open as one
    // argument.
    ASSERT_EQ(plat::MakeDirectories(root_ + "/フォルダ with space"), 0);
    // The script sets its own PATH so its tools are found even though tests point PATH at the bin
    // folder only. It writes "noise" to stdout and reads the fd 1 link to record where stdout
    // goes. It writes to a temporary file and then moves it, so WaitForOpened never reads half a
    // record. The record is the argument count, the first argument and the stdout target,
    // separated by '|'.
    const std::string script =
        "#!/bin/sh\nPATH=/usr/bin:/bin\nout=$(readlink /proc/$$/fd/1)\necho noise\n"
        "printf '%s|%s|%s' \"$#\" \"$1\" \"$out\" > \"" +
        root_ + "/opened.tmp\"\nmv \"" + root_ + "/opened.tmp\" \"" + root_ + "/opened\"\n";
    const std::string tool = root_ + "/bin/xdg-open";
    ASSERT_EQ(plat::WriteWholeFile(tool, script.data(), script.size()), 0);
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    if (had_display_) {
      setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    plat::SetHeadless(was_headless_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // xdg-open runs in a separate process that may finish after OpenFolderInFileManager returns. The
  // loop polls 500 times at 10 ms, about five seconds, and returns "" on timeout so the comparison
  // fails visibly.
  std::string WaitForOpened() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 500; ++i) {
      if (plat::ReadWholeFile(root_ + "/opened", bytes) == 0) {
        return std::string(bytes.begin(), bytes.end());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  std::string root_;
  std::string old_path_;
  std::string old_display_;
  bool had_display_ = false;
  int was_headless_ = 0;
};

TEST_F(FileManagerTest, SpawnsXdgOpenWithTheFolderAsOneArgumentAndItsOutputThrownAway) {
  plat::SetHeadless(0);
  if (plat::IsHeadless()) GTEST_SKIP() << "the platform is already running headless";
  setenv("PATH", (root_ + "/bin").c_str(), 1);
  const std::string folder = root_ + "/フォルダ with space";
  ASSERT_EQ(plat::OpenFolderInFileManager(folder), 0);
  // One argument, the whole folder, and stdout sent to /dev/null.
  EXPECT_EQ(WaitForOpened(), "1|" + folder + "|/dev/null");
}

// With neither DISPLAY nor WAYLAND_DISPLAY set, the call still returns 0 but starts nothing. The
// 50 ms wait gives a wrongly started script time to leave its record.
TEST_F(FileManagerTest, NoDesktopSessionOpensNothing) {
  plat::SetHeadless(0);
  if (plat::IsHeadless()) GTEST_SKIP() << "the platform is already running headless";
  setenv("PATH", (root_ + "/bin").c_str(), 1);
  unsetenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string old_wayland = wayland ? wayland : "";
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(plat::OpenFolderInFileManager(root_), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(plat::FileExists(root_ + "/opened"));
  if (wayland) setenv("WAYLAND_DISPLAY", old_wayland.c_str(), 1);
}

TEST_F(FileManagerTest, FailsWhenNothingCanBeSpawned) {
  plat::SetHeadless(0);
  if (plat::IsHeadless()) GTEST_SKIP() << "the platform is already running headless";
  setenv("PATH", (root_ + "/empty").c_str(), 1);
  // Returns -1 when no xdg-open is on PATH, when the folder does not exist, and for an empty path.
  EXPECT_EQ(plat::OpenFolderInFileManager(root_), -1);
  setenv("PATH", (root_ + "/bin").c_str(), 1);
  EXPECT_EQ(plat::OpenFolderInFileManager(root_ + "/missing"), -1);
  EXPECT_EQ(plat::OpenFolderInFileManager(""), -1);
}

TEST_F(FileManagerTest, HeadlessRunOpensNothing) {
  plat::SetHeadless(1);
  if (!plat::IsHeadless()) GTEST_SKIP() << "the platform is already running with a window";
  setenv("PATH", (root_ + "/bin").c_str(), 1);
  // Headless, the call returns 0 as success and starts nothing.
  EXPECT_EQ(plat::OpenFolderInFileManager(root_), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(plat::FileExists(root_ + "/opened"));
}

// The desktop's chooser starts its toolkit on first use, which would set
// the process locale from the environment (and a decimal comma with it).
// Here it cannot reach a display, but it starts, and the locale stays.
TEST(FileDialog, TheDesktopChooserLeavesTheProcessLocaleAsItWas) {
  const int was_headless = plat::IsHeadless();
  plat::SetHeadless(0);
  plat::SetFileDialogOverride(nullptr);
  // The environment now names a locale other than the current "C", so a toolkit that took its
  // locale from the environment would change what setlocale reports.
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("DISPLAY", ":4097", 1);  // no server there
  unsetenv("WAYLAND_DISPLAY");
  // A C++ program runs in the "C" locale until it calls setlocale.
  ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  const plat::FILE_DIALOG_REQUEST request{"title", "models", "*.pmd", {}, {}, {}, false};
  std::string path;
  // With no server at that display, both forms return 0, as for a cancel.
  EXPECT_EQ(plat::ShowOpenFileDialog(request, path), 0);
  EXPECT_EQ(plat::ShowSaveFileDialog(request, path), 0);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  unsetenv("LC_ALL");
  unsetenv("DISPLAY");
  plat::SetHeadless(was_headless);
}

}  // namespace
