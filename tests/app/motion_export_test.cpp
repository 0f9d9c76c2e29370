// The export of the motion as numbered images, run headless in a scratch
// current directory.
#include "app/motion_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "platform/file.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace fs = std::filesystem;

namespace {

// One uncompressed 24-bit 1600x900 image: a 54-byte header plus three bytes a pixel, 4,320,054
// bytes in all (rows of 4800 bytes need no padding).
constexpr uint64_t kBmpBytes = 54u + 1600u * 900u * 3u;

// Each case gets its own empty folder as the current directory, and a headless viewer only if it
// calls Start; TearDown undoes both.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::SetLanguage(plat::kEnglish);
    // Kept so TearDown can put the process's current directory back for the cases that follow.
    old_ = fs::current_path();
    // One folder per case: ctest runs cases in parallel processes.
    dir_ =
        fs::path(TANDORIA_BINARY_DIR) /
        (std::string("export_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run would hold 000000.bmp and send the export to a numbered
    // folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Runs after every case, so the free space one case sets does not carry into the next case in
    // this process.
    plat::SetFakeFreeDiskSpace(-1);
    // A Start that failed before ViewerStartUp succeeded leaves started_ false, and then there is
    // nothing to shut down.
    if (started_) plat::PlatformShutdown();
    fs::current_path(old_);
  }
  // Called with false only by the case that checks the refusal without a model.
  void Start(bool with_model = true) {
    VIEWER_OPTIONS options;
    options.headless = true;
    if (with_model) {
      // The demo model without its dance, so that an export is one picture.
      const std::string demo = FindDemoModel();
      ASSERT_FALSE(demo.empty()) << "the demo model was not built";
      const fs::path still = dir_ / "still";
      fs::create_directories(still);
      // Every file beside the demo model is copied except the .vmd motions, so the model loads
      // without a motion and its export has one frame.
      for (const auto& e : fs::directory_iterator(fs::path(demo).parent_path())) {
        if (e.path().extension() != ".vmd") fs::copy(e.path(), still / e.path().filename());
      }
      options.model_path = (still / fs::path(demo).filename()).string();
    }
    // An ASSERT here returns only from Start; the calling case then goes on with whatever state
    // was reached.
    ASSERT_EQ(ViewerStartUp(options), 0);
    started_ = true;
    if (with_model) {
      ASSERT_NE(Viewer().model, -1);
    }
    // Cleared so that the log-line counts in the cases see only what the export writes.
    plat::LogClear();
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Matches a substring of any line, so the wording around a message may change without failing a
  // case.
  static bool Logged(const std::string& part) {
    for (const std::string& line : plat::LogLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  fs::path old_, dir_;
  bool started_ = false;
};

TEST_F(ExportTest, ModelWithoutMotionWritesExactlyOneImageIntoANewFolder) {
  Start();
  EXPORT_REPORT report;
  EXPECT_EQ(ExportMotionImages(Viewer(), Rig(), &report), 0);
  EXPECT_EQ(report.written, 1);
  EXPECT_EQ(report.total, 1);
  // With no folder set, the export goes to media/picture under the current directory.
  EXPECT_EQ(report.folder, (dir_ / "media/picture").string());
  EXPECT_EQ(Names(dir_ / "media/picture"), std::vector<std::string>{"000000.bmp"});
  EXPECT_EQ(fs::file_size(dir_ / "media/picture/000000.bmp"), kBmpBytes);
}

// A 3-byte file named like the first image marks media/picture as taken, so the export goes to
// picture-2, and the next one goes to picture-3; the old file keeps its 3 bytes.
TEST_F(ExportTest, AnEarlierExportIsKeptAndTheNextGoesToANumberedFolder) {
  fs::create_directories(dir_ / "media/picture");
  ASSERT_EQ(plat::WriteWholeFile("media/picture/000000.bmp", "old", 3), 0);
  Start();
  EXPORT_REPORT report;
  ASSERT_EQ(ExportMotionImages(Viewer(), Rig(), &report), 0);
  EXPECT_EQ(report.folder, (dir_ / "media/picture-2").string());
  EXPECT_EQ(fs::file_size(dir_ / "media/picture/000000.bmp"), 3u);
  EXPECT_EQ(fs::file_size(dir_ / "media/picture-2/000000.bmp"), kBmpBytes);
  ASSERT_EQ(ExportMotionImages(Viewer(), Rig(), &report), 0);
  EXPECT_EQ(report.folder, (dir_ / "media/picture-3").string());
}

TEST_F(ExportTest, AGivenFolderAndPngImages) {
  Start();
  Viewer().export_folder = "frames/";
  Viewer().export_png = 1;
  EXPORT_REPORT report;
  ASSERT_EQ(ExportMotionImages(Viewer(), Rig(), &report), 0);
  // The trailing slash of "frames/" is gone from the reported folder.
  EXPECT_EQ(report.folder, (dir_ / "frames").string());
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile("frames/000000.png", bytes), 0);
  plat::IMAGE image;
  ASSERT_EQ(plat::DecodeImage(bytes.data(), bytes.size(), image), 0);
  EXPECT_EQ(image.width, 1600);
  EXPECT_EQ(image.height, 900);
  // A PNG of the same frame must come to less than a quarter of the BMP's size.
  EXPECT_LT(bytes.size(), kBmpBytes / 4);
}

TEST_F(ExportTest, NoModelExportsNothing) {
  Start(false);
  EXPECT_EQ(ExportMotionImages(Viewer(), Rig()), -1);
  EXPECT_FALSE(fs::exists(dir_ / "media"));
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], "No model is loaded: nothing to export\n");
}

TEST_F(ExportTest, NotEnoughFreeSpaceRefusesBeforeWritingAndSaysHowMuch) {
  Start();
  // A total of 9 gives 10 frames: 10 × 4,320,054 = 43,200,540 bytes, shown as "43 MB" against "5.0
  // MB" free.
  Viewer().total_time = 9.0f;  // ten images of 4.3 MB
  plat::SetFakeFreeDiskSpace(5'000'000);
  EXPECT_EQ(ExportMotionImages(Viewer(), Rig()), -1);
  EXPECT_FALSE(fs::exists(dir_ / "media/picture"));
  ASSERT_EQ(plat::LogLines().size(), 1u);
  const std::string& line = plat::LogLines()[0];
  EXPECT_NE(line.find("Not enough free space"), std::string::npos) << line;
  EXPECT_NE(line.find("needs 43 MB"), std::string::npos) << line;
  EXPECT_NE(line.find("5.0 MB free"), std::string::npos) << line;
}

TEST_F(ExportTest, AWriteFailingMidwayStopsWithOneLineAndKeepsWhatWasWritten) {
  // The second image's name is taken by a folder: its write fails.
  fs::create_directories(dir_ / "out/000001.bmp");
  Start();
  Viewer().export_folder = "out";
  // A total of 3 gives 4 frames; 000000 is written, 000001 fails, and 000002 is never tried.
  Viewer().total_time = 3.0f;
  EXPORT_REPORT report;
  EXPECT_EQ(ExportMotionImages(Viewer(), Rig(), &report), -1);
  EXPECT_EQ(report.written, 1);
  EXPECT_EQ(report.total, 4);
  EXPECT_EQ(fs::file_size(dir_ / "out/000000.bmp"), kBmpBytes);
  EXPECT_FALSE(fs::exists(dir_ / "out/000002.bmp"));
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(Logged("out/000001.bmp: the export stopped; the 1 image(s) before it are kept"));
}

TEST_F(ExportTest, AFolderThatCannotBeMadeIsReported) {
  // a_file is a plain file, so a_file/sub cannot be made under it.
  ASSERT_EQ(plat::WriteWholeFile("a_file", "x", 1), 0);
  Start();
  Viewer().export_folder = "a_file/sub";
  EXPECT_EQ(ExportMotionImages(Viewer(), Rig()), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(Logged("Cannot create the export folder"));
}

TEST(ExportRules, FrameCountFollowsTheExportLoop) {
  const struct {
    float total;
    int count;
  } cases[] = {{-1.0f, 1},
               {0.0f, 1},
               {0.5f, 1},
               {1.0f, 2},
               {100.0f, 101},
               {100.5f, 101},
               {2809.0f, 2810},
               // Past 2^24 a float step of one frame no longer moves on.
               {16777216.0f, 16777217},
               {33554432.0f, 33554433},
               {3.0e9f, INT_MAX},
               {std::numeric_limits<float>::infinity(), INT_MAX}};
  // The total is streamed so a failing row names its input.
  for (const auto& c : cases) EXPECT_EQ(ExportFrameCount(c.total), c.count) << c.total;
}

TEST(ExportRules, ReadableSizes) {
  EXPECT_EQ(ReadableSize(999), "999 bytes");
  EXPECT_EQ(ReadableSize(4'320'054), "4.3 MB");
  EXPECT_EQ(ReadableSize(23'000'000'000), "23 GB");
}

TEST(ExportRules, FolderWithOnlyOtherFilesIsUsedAsItIs) {
  const fs::path root = fs::path(TANDORIA_BINARY_DIR) / "export_rules_folder";
  fs::remove_all(root);
  // A folder that only looks like an image does not mark pics as taken, and neither does
  // notes.txt.
  fs::create_directories(root / "pics/000000.bmp");  // a folder, not an image
  ASSERT_EQ(plat::WriteWholeFile((root / "pics/notes.txt").string(), "x", 1), 0);
  EXPECT_EQ(ChooseExportFolder((root / "pics").string()), (root / "pics").string());
  // An image name with an upper-case extension does mark it as taken, so pics-2 is chosen.
  ASSERT_EQ(plat::WriteWholeFile((root / "pics/000007.PNG").string(), "x", 1), 0);
  EXPECT_EQ(ChooseExportFolder((root / "pics").string()), (root / "pics-2").string());
  // A folder that does not exist yet is returned unchanged.
  EXPECT_EQ(ChooseExportFolder((root / "absent").string()), (root / "absent").string());
  fs::remove_all(root);
}

// The export draws without waiting for the vertical blank and then puts
// back the setting it found, on or off.
TEST_F(ExportTest, TheVerticalBlankSettingFoundComesBack) {
  Start();
  // Both starting values are checked in one viewer, each export into its own folder.
  for (const int found : {0, 1}) {
    plat::SetWaitVSync(found);
    Viewer().export_folder = "out" + std::to_string(found);
    EXPECT_EQ(ExportMotionImages(Viewer(), Rig()), 0);
    EXPECT_EQ(plat::GetWaitVSync(), found);
  }
  plat::SetWaitVSync(1);
}

}  // namespace
