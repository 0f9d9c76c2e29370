// The export of the motion as a video, run headless on the demo model with
// a short generated dance and song, in a scratch current directory.
#include "app/video_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dance_song.h"
#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "tools/fixtures/vmd_writer.h"
#include "video/video_probe.h"

namespace fs = std::filesystem;

namespace {

// The screen read back and the size every exported picture is checked against.
constexpr int kWidth = 1600;
constexpr int kHeight = 900;
constexpr uint32_t kDanceLength = 20;  // frames 0 to 20: 21 video frames

// A short dance for the demo model: the centre moves across and turns.
std::vector<uint8_t> ShortDance() {
  fixtures::VmdMotionDesc d;
  for (uint32_t frame : {0u, kDanceLength}) {
    fixtures::VmdBoneKeyDesc k;
    // The bone name is stored in code page 932, as the motion file holds names.
    k.name = plat::Utf8ToCp932("センター");
    k.frame = frame;
    // t runs from 0 at the first key to 1 at the last, so the centre slides from x = -3 to 3.
    const float t = static_cast<float>(frame) / kDanceLength;
    k.translation = VECTOR3F{-3.0f + 6.0f * t, 0.0f, 0.0f};
    // A unit quaternion about y; at t = 1 it turns the centre by 2 radians.
    k.rotation = QUATERNION{0.0f, std::sin(t), 0.0f, std::cos(t)};
    d.bone_keys.push_back(k);
  }
  return fixtures::WriteVmd(d);
}

// A 48 kHz mono WAV of a tone, seconds long.
std::vector<uint8_t> ToneWav(double seconds) {
  // At 48 kHz, 2 seconds give 96000 samples and 192000 data bytes.
  const uint32_t samples = static_cast<uint32_t>(seconds * 48000);
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (char c : std::string("RIFF")) b.push_back(static_cast<uint8_t>(c));
  // The RIFF size counts the 36 header bytes after this field plus the sample data.
  u32(36 + samples * 2);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  u32(16);
  // Format 1 (PCM), one channel, 48000 samples a second, 96000 bytes a second, 2-byte blocks of 16
  // bits.
  u16(1);
  u16(1);
  u32(48000);
  u32(96000);
  u16(2);
  u16(16);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    // A sine of amplitude 8000, well inside 16 bits, advancing 0.05 radians a sample, written
    // little-endian.
    u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.05))));
  }
  return b;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Mismatched or empty pictures score 0, so a failed read fails every "greater than" check.
  if (a.size() != b.size() || a.empty()) return 0.0;
  double squared = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squared += d * d;
  }
  const double mse = squared / a.size();
  // Identical pictures score a fixed 99 instead of dividing by zero.
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class VideoExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::SetLanguage(plat::kEnglish);
    old_ = fs::current_path();
    // Each test gets its own directory under the build directory, emptied first.
    dir_ = fs::path(TANDORIA_BINARY_DIR) /
           (std::string("video_export_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The current directory moves there, so relative outputs such as media/picture and images land
    // inside it.
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Both fakes are set back to -1, which the full-space test also uses for the disk limit, so no
    // limit carries over to the next test.
    SetFakeVideoDiskLimit(-1);
    plat::SetFakeFreeDiskSpace(-1);
    // The platform is shut down only when a viewer was started, then the old directory is
    // restored.
    if (started_) plat::PlatformShutdown();
    fs::current_path(old_);
  }
  // The demo model with the short dance (and a song beside it), or with
  // the demo's own dance of 121 frames.
  void Start(bool short_dance = true, bool song = true) {
    const std::string demo = FindDemoModel();
    ASSERT_FALSE(demo.empty()) << "the demo model was not built";
    const fs::path model = dir_ / "model";
    fs::create_directories(model);
    for (const auto& e : fs::directory_iterator(fs::path(demo).parent_path())) {
      // With the short dance every .vmd of the demo is left out, so demo000.vmd below is its only
      // motion.
      if (!short_dance || e.path().extension() != ".vmd") {
        fs::copy(e.path(), model / e.path().filename());
      }
    }
    if (short_dance) {
      const std::vector<uint8_t> dance = ShortDance();
      ASSERT_EQ(plat::WriteWholeFile((model / "demo000.vmd").string(), dance.data(), dance.size()),
                0);
    }
    if (song) {
      // The tone lasts 2 seconds, longer than the 21 frames (0.7 s), so the sound checks show it
      // is cut to the video's length.
      const std::vector<uint8_t> wav = ToneWav(2.0);
      ASSERT_EQ(plat::WriteWholeFile((model / "demo000.wav").string(), wav.data(), wav.size()), 0);
    }
    VIEWER_OPTIONS options;
    options.headless = true;
    options.model_path = (model / "demo.pmx").string();
    ASSERT_EQ(ViewerStartUp(options), 0);
    started_ = true;
    ASSERT_NE(Viewer().model, -1);
    // Lines logged during start-up are dropped, so the tests count only what the export logs.
    plat::LogClear();
  }
  // The drawing screen at a frame as the video draws it (the left eye on
  // the left), as RGB rows top to bottom: the frames from the export's first
  // on are drawn in turn, as the eye pair's smoothing follows them.
  std::vector<uint8_t> ScreenAt(int frame, const STEREO_RIG& rig, int first = 0) {
    STEREO_RIG parallel = rig;
    // The video always has the left eye on the left, which method 1 draws, whatever the viewer's
    // method.
    parallel.method = 1;
    VIEW_DEPTH depth;
    for (int f = first; f <= frame; ++f) {
      Viewer().play_time = static_cast<float>(f);
      DrawExportFrame(Viewer(), parallel, depth);
    }
    std::vector<uint8_t> rgb;
    // Reads the whole 1600 by 900 drawing screen.
    EXPECT_EQ(plat::ReadDrawScreen(0, 0, kWidth, kHeight, rgb), 0);
    return rgb;
  }
  // One eye across the screen, squeezed to half width by averaging pairs.
  std::vector<uint8_t> SqueezedEyeAt(int frame, ViewHalf half) {
    Viewer().play_time = static_cast<float>(frame);
    STEREO_RIG parallel = Rig();
    parallel.method = 1;
    VIEW_DEPTH depth;
    // The eye pair is worked out for this one frame, with no earlier frames drawn before it.
    const EYE_PAIR eyes = ExportEyePair(Viewer(), parallel, depth);
    // The shadows object is kept alive across the eye's drawing.
    const FrameShadows shadows({&Viewer().model, 1});
    DrawExportEye(Viewer(), parallel, eyes, half);
    std::vector<uint8_t> rgb;
    EXPECT_EQ(plat::ReadDrawScreen(0, 0, kWidth, kHeight, rgb), 0);
    std::vector<uint8_t> half_rgb(static_cast<size_t>(kWidth / 2) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth / 2; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Pixels 2x and 2x+1 of a row are averaged with rounding up, e.g. 10 and 13 give 12.
          const size_t from = (static_cast<size_t>(y) * kWidth + 2 * x) * 3 + c;
          half_rgb[(static_cast<size_t>(y) * (kWidth / 2) + x) * 3 + c] =
              static_cast<uint8_t>((rgb[from] + rgb[from + 3] + 1) / 2);
        }
      }
    }
    return half_rgb;
  }
  // frame is the picture's index in the file, not the motion frame: a range starting at 5 has
  // motion frame 5 as picture 0.
  static std::vector<uint8_t> Decoded(const std::string& path, int frame) {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    EXPECT_EQ(video::DecodeVideoPicture(path, frame, rgb, w, h), 0);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    return rgb;
  }
  static std::vector<uint8_t> HalfOf(const std::vector<uint8_t>& rgb, int half) {
    std::vector<uint8_t> out;
    const size_t row = static_cast<size_t>(kWidth) * 3;
    for (int y = 0; y < kHeight; ++y) {
      // half 0 is the left 2400 bytes of each row, half 1 the right.
      const auto begin = rgb.begin() + static_cast<ptrdiff_t>(y * row + half * row / 2);
      out.insert(out.end(), begin, begin + static_cast<ptrdiff_t>(row / 2));
    }
    return out;
  }
  static bool Logged(const std::string& part) {
    for (const std::string& line : plat::LogLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  fs::path old_, dir_;
  bool started_ = false;
};

TEST_F(VideoExportTest, EveryFrameWithTheSongAndPicturesThatMatchTheScreen) {
  Start();
  // Method 0 is cross-eyed; ScreenAt compares against method 1 whatever the rig holds.
  Rig().method = 0;  // cross-eyed on screen: the video still has the left eye left
  EXPORT_REPORT report;
  ASSERT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), 0);
  // The video goes under media/picture and takes the model's name.
  EXPECT_EQ(report.file, (dir_ / "media/picture/demo.mp4").string());
  EXPECT_EQ(report.written, 21);
  EXPECT_EQ(report.total, 21);
  // The reported byte count matches the file on disk.
  EXPECT_EQ(static_cast<uint64_t>(report.bytes), fs::file_size(report.file));
  EXPECT_EQ(Rig().method, 0) << "the viewer's method is left as it was";
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(report.file, info), 0);
  EXPECT_EQ(info.video_codec, "h264");
  EXPECT_EQ(info.width, kWidth);
  EXPECT_EQ(info.height, kHeight);
  EXPECT_DOUBLE_EQ(info.frame_rate, 30.0);
  EXPECT_EQ(info.video_frames, 21);
  ASSERT_TRUE(info.has_sound);
  EXPECT_EQ(info.sound_codec, "aac");
  // A tolerance of 0.03 s, about one video frame of 1/30 s.
  EXPECT_NEAR(info.sound_seconds, 21.0 / 30.0, 0.03);
  for (int frame : {0, 10, 20}) {
    const double psnr = Psnr(Decoded(report.file, frame), ScreenAt(frame, Rig()));
    EXPECT_GT(psnr, 40.0) << "frame " << frame;
  }
  // The dance moves: another frame's screen is clearly different.
  EXPECT_LT(Psnr(Decoded(report.file, 10), ScreenAt(18, Rig())), 30.0);
}

TEST_F(VideoExportTest, HalfLayoutSqueezesEachEyeDrawnAcrossTheScreen) {
  Start(true, false);
  // Half layout for a single frame, 10, with no song.
  Viewer().export_half = 1;
  Viewer().export_first = 10;
  Viewer().export_last = 10;
  EXPORT_REPORT report;
  ASSERT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), 0);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(report.file, info), 0);
  EXPECT_EQ(info.width, kWidth);
  EXPECT_EQ(info.height, kHeight);
  EXPECT_FALSE(info.has_sound);
  EXPECT_TRUE(info.stereo_packing);
  // Picture 0 of the file is motion frame 10.
  const std::vector<uint8_t> decoded = Decoded(report.file, 0);
  const std::vector<uint8_t> left = SqueezedEyeAt(10, kLeftHalf);
  const std::vector<uint8_t> right = SqueezedEyeAt(10, kRightHalf);
  EXPECT_GT(Psnr(HalfOf(decoded, 0), left), 34.0);
  EXPECT_GT(Psnr(HalfOf(decoded, 1), right), 34.0);
  // Not the full layout's halves, nor the eyes swapped.
  EXPECT_LT(Psnr(HalfOf(decoded, 0), HalfOf(ScreenAt(10, Rig()), 0)), 30.0);
  // Each half is nearer its own eye than the other by more than 3 dB, so the eyes are not swapped.
  EXPECT_LT(Psnr(HalfOf(decoded, 0), right), Psnr(HalfOf(decoded, 0), left) - 3.0);
}

TEST_F(VideoExportTest, ARangeExportsExactlyItsFramesAsVideoAndAsImages) {
  Start(true, true);
  Viewer().export_first = 5;
  Viewer().export_last = 9;
  EXPORT_REPORT report;
  ASSERT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), 0);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(report.file, info), 0);
  EXPECT_EQ(info.video_frames, 5);
  // Five frames, 5 to 9, and sound of the same length.
  EXPECT_NEAR(info.sound_seconds, 5.0 / 30.0, 0.03);
  // Drawing starts at 5 as the export did, so the eye pair's smoothing follows the same frames.
  EXPECT_GT(Psnr(Decoded(report.file, 0), ScreenAt(5, Rig(), 5)), 40.0);
  EXPECT_GT(Psnr(Decoded(report.file, 4), ScreenAt(9, Rig(), 5)), 40.0);

  Viewer().export_first = 18;
  Viewer().export_last = -1;  // to the end
  Viewer().export_folder = "images";
  ASSERT_EQ(ExportMotionImages(Viewer(), Rig(), &report), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "images"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Images are named by motion frame, six digits, and the range runs from 18 to the last frame,
  // 20.
  EXPECT_EQ(names, (std::vector<std::string>{"000018.bmp", "000019.bmp", "000020.bmp"}));

  plat::LogClear();
  Viewer().export_first = 21;  // past the last frame
  // A first frame past 20 writes nothing, fails, and logs exactly one line.
  EXPECT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(Logged("The export range 21: holds none of the motion's frames 0 to 20"));
}

TEST_F(VideoExportTest, AnEarlierVideoIsNeverReplaced) {
  Start(true, false);
  fs::create_directories(dir_ / "media/picture");
  // A three-byte file already holds the name the export would choose.
  ASSERT_EQ(plat::WriteWholeFile("media/picture/demo.mp4", "old", 3), 0);
  // Only frames 0 and 1 are exported.
  Viewer().export_last = 1;
  EXPORT_REPORT report;
  ASSERT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), 0);
  EXPECT_EQ(report.file, (dir_ / "media/picture/demo-2.mp4").string());
  ASSERT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), 0);
  // Each export takes the next free number, and the old file keeps its 3 bytes.
  EXPECT_EQ(report.file, (dir_ / "media/picture/demo-3.mp4").string());
  EXPECT_EQ(fs::file_size(dir_ / "media/picture/demo.mp4"), 3u);
}

TEST_F(VideoExportTest, AFullDiskStopsWithOneLineAndLeavesAPlayableShorterVideo) {
  Start();
  // crf 0 makes the encoder lossless, so the 1.5 MB limit is reached part way.
  Viewer().export_crf = 0;  // lossless: large frames
  SetFakeVideoDiskLimit(1'500'000);
  EXPORT_REPORT report;
  EXPECT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), -1);
  // If more than one line is logged, the first is shown with the failure.
  ASSERT_EQ(plat::LogLines().size(), 1u) << plat::LogLines()[0];
  EXPECT_TRUE(Logged("The disk is full: the export stopped after")) << plat::LogLines()[0];
  EXPECT_TRUE(Logged(report.file + " plays up to there"));
  EXPECT_GT(report.written, 0);
  EXPECT_LT(report.written, 21);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(report.file, info), 0);
  // The stopped file still probes, with exactly the frames reported written.
  EXPECT_EQ(info.video_frames, report.written);
  // The last written picture still matches its frame, so the file is whole up to there.
  EXPECT_GT(Psnr(Decoded(report.file, report.written - 1), ScreenAt(report.written - 1, Rig())),
            40.0);
}

TEST_F(VideoExportTest, TooLittleFreeSpaceForTheMeasuredSizeRemovesTheStart) {
  Start(false, false);  // the demo's own dance: 121 frames
  // No limit on writing itself: only the free space reported to the export is small.
  SetFakeVideoDiskLimit(-1);
  plat::SetFakeFreeDiskSpace(200'000);
  Viewer().export_crf = 0;
  EXPORT_REPORT report;
  EXPECT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(Logged("Not enough free space for the export")) << plat::LogLines()[0];
  // Nothing of the started file is left behind.
  EXPECT_FALSE(fs::exists(report.file));
}

// Both exports switch the wait for the vertical blank off while they run and
// leave it as they found it.
TEST_F(VideoExportTest, TheExportsLeaveTheVsyncSettingAsTheyFoundIt) {
  Start(true, false);
  // Only frame 0 is exported, for each of the two vsync settings.
  Viewer().export_last = 0;
  for (const int vsync : {0, 1}) {
    plat::SetWaitVSync(vsync);
    ASSERT_EQ(ExportMotionVideo(Viewer(), Rig()), 0);
    EXPECT_EQ(plat::GetWaitVSync(), vsync);
    ASSERT_EQ(ExportMotionImages(Viewer(), Rig()), 0);
    EXPECT_EQ(plat::GetWaitVSync(), vsync);
  }
}

TEST_F(VideoExportTest, WithoutAModelNothingIsWritten) {
  VIEWER_OPTIONS options;
  options.headless = true;
  // No model path is given, so no model is loaded.
  ASSERT_EQ(ViewerStartUp(options), 0);
  started_ = true;
  plat::LogClear();
  EXPECT_EQ(ExportMotionVideo(Viewer(), Rig()), -1);
  // Not even the media directory is made.
  EXPECT_FALSE(fs::exists(dir_ / "media"));
  ASSERT_EQ(plat::LogLines().size(), 1u);
}

// A song named with --audio that cannot be read: one line naming it, and no
// video; one found beside the motion that cannot be decoded: one line, and
// the video without sound.
TEST_F(VideoExportTest, ANamedSongThatCannotBeReadStopsTheVideo) {
  Start(true, false);
  const std::string undecodable = (dir_ / "noise.ogg").string();
  ASSERT_EQ(plat::WriteWholeFile(undecodable, "not a song", 10), 0);
  EXPORT_REPORT report;
  for (const std::string& named : {(dir_ / "missing.ogg").string(), undecodable}) {
    // Each name is given in turn as the named song: one missing, one not a song.
    GiveSongs({named}, 0.0);
    plat::LogClear();
    EXPECT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), -1);
    ASSERT_EQ(plat::LogLines().size(), 1u);
    EXPECT_TRUE(Logged("Cannot read the song " + named + ": no video was written"));
    // The video a successful export would make is not there.
    EXPECT_FALSE(fs::exists(dir_ / "media/picture/demo.mp4"));
  }
  // Beside the motion, not named: the video is made silent, with its line.
  GiveSongs({}, 0.0);
  const std::string beside = (dir_ / "model/demo000.ogg").string();
  ASSERT_EQ(plat::WriteWholeFile(beside, "not a song", 10), 0);
  plat::LogClear();
  // Here the export still succeeds, only without sound.
  ASSERT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), 0);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(Logged("Cannot read the song " + beside + ": the video has no sound"));
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(report.file, info), 0);
  EXPECT_FALSE(info.has_sound);
}

// The export takes the song the viewer has decoded for the motion: it
// does not read the file again (here it was spoilt after the viewer read
// it), and the song keeps its place in the video.
TEST_F(VideoExportTest, TheVideoTakesTheSongTheViewerDecoded) {
  Start();
  VIEWER_OPTIONS options;
  options.headless = true;
  // Loads the song beside the motion for the viewer as playback would.
  UpdateDanceSong(options, Viewer());
  const std::string song = (dir_ / "model/demo000.wav").string();
  ASSERT_EQ(DanceSong().player.path(), song);
  ASSERT_NE(DecodedSong(song), nullptr);
  // The file is spoilt after decoding, so sound in the video can come only from the decoded copy.
  ASSERT_EQ(plat::WriteWholeFile(song, "not a song", 10), 0);
  plat::LogClear();
  EXPORT_REPORT report;
  ASSERT_EQ(ExportMotionVideo(Viewer(), Rig(), &report), 0);
  // No "no sound" line, and the sound keeps the video's 0.7 s length.
  EXPECT_FALSE(Logged("Cannot read the song " + song + ": the video has no sound"));
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(report.file, info), 0);
  EXPECT_TRUE(info.has_sound);
  EXPECT_NEAR(info.sound_seconds, 21.0 / 30.0, 0.03);
}

TEST(VideoExportRules, FileNamesAndTheSongBesideTheMotion) {
  // Copy 1 has no suffix, copy 3 gets -3.
  EXPECT_EQ(VideoFileName("/out", "/m/Alicia.pmx", 1), "/out/Alicia.mp4");
  EXPECT_EQ(VideoFileName("/out", "/m/Alicia.pmx", 3), "/out/Alicia-3.mp4");
  // Only the last extension is dropped, so model.v2 keeps its dot.
  EXPECT_EQ(VideoFileName("out", "model.v2.pmd", 1), "out/model.v2.mp4");
  // An empty model path falls back to tandoria.mp4.
  EXPECT_EQ(VideoFileName("out", "", 1), "out/tandoria.mp4");
}

}  // namespace
