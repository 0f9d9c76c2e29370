// The video writer on generated pictures and songs: what the file holds,
// the half layout's geometry, a full disk and a taken name.
#include "video/video_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "video/song_track.h"
#include "video/video_probe.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// ctest runs cases in parallel processes: one folder per case.
fs::path ScratchFolder() {
  const fs::path dir =
      fs::path(TANDORIA_BINARY_DIR) /
      (std::string("video_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A decoded 16-bit stereo song: left a ramp of sample numbers (mod 2^15),
// right silent. The ramp lets a test tell which song sample came out.
video::SONG_FRAMES RampSong(int rate, int64_t frames) {
  auto samples = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(2 * frames), 0);
  for (int64_t i = 0; i < frames; ++i) (*samples)[static_cast<size_t>(2 * i)] = i % 32768;
  video::SONG_FRAMES song;
  song.rate = rate;
  song.copy = [samples, frames](int64_t from, int16_t* out, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      const int64_t f = from + i;
      const bool inside = f >= 0 && f < frames;
      out[2 * i] = inside ? (*samples)[static_cast<size_t>(2 * f)] : 0;
      out[2 * i + 1] = inside ? (*samples)[static_cast<size_t>(2 * f + 1)] : 0;
    }
  };
  return song;
}

// Fills one picture (bottom row first, as read from the screen) from a
// function of the top-down position.
template <typename Colour>
void Paint(uint8_t* rgba, Colour colour) {
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = rgba + static_cast<size_t>(kHeight - 1 - y) * kWidth * 4;
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t c = colour(x, y);
      row[x * 4 + 0] = static_cast<uint8_t>(c >> 16);
      row[x * 4 + 1] = static_cast<uint8_t>(c >> 8);
      row[x * 4 + 2] = static_cast<uint8_t>(c);
      row[x * 4 + 3] = 255;
    }
  }
}

// Pseudo-random pixels: frames that do not compress.
uint32_t Noise(int x, int y, int64_t frame) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(frame) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

video::VIDEO_SETTINGS Settings(const fs::path& path, int64_t frames) {
  video::VIDEO_SETTINGS s;
  s.path = path.string();
  s.width = kWidth;
  s.height = kHeight;
  s.frame_count = frames;
  return s;
}

// A moving bar, one picture per frame.
void PushBars(video::VideoWriter& writer, int64_t frames) {
  for (int64_t i = 0; i < frames; ++i) {
    video::FRAME_BUFFER* frame = writer.TakeFrame();
    if (!frame) return;
    frame->index = i;
    Paint(frame->rgba.data(), [&](int x, int) {
      return std::abs(x - static_cast<int>(i * 4) % kWidth) < 20 ? 0xffffffu : 0x203040u;
    });
    writer.PushFrame(frame);
  }
}

uint8_t Channel(const std::vector<uint8_t>& rgb, int x, int y, int c) {
  return rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + c];
}

TEST(VideoWriter, FramesRateSizeAndASongTrimmedToTheVideo) {
  const fs::path dir = ScratchFolder();
  video::VIDEO_SETTINGS s = Settings(dir / "out.mp4", 45);
  s.song = RampSong(44100, 44100 * 5);  // longer than the video
  video::VideoWriter writer;
  ASSERT_EQ(writer.Open(s), video::kVideoOk);
  PushBars(writer, 45);
  ASSERT_EQ(writer.Finish(), video::kVideoOk);
  EXPECT_EQ(writer.FramesInFile(), 45);
  EXPECT_GT(writer.BytesPerFrame(), 0);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(s.path, info), 0);
  EXPECT_EQ(info.video_codec, "h264");
  EXPECT_EQ(info.width, kWidth);
  EXPECT_EQ(info.height, kHeight);
  EXPECT_DOUBLE_EQ(info.frame_rate, 30.0);
  EXPECT_EQ(info.video_frames, 45);
  ASSERT_TRUE(info.has_sound);
  EXPECT_EQ(info.sound_codec, "aac");
  EXPECT_EQ(info.sound_rate, video::kAudioRate);
  EXPECT_NEAR(info.sound_seconds, 1.5, 0.03);
  EXPECT_FALSE(info.stereo_packing);
}

TEST(VideoWriter, WithoutASongThereIsNoSoundTrack) {
  const fs::path dir = ScratchFolder();
  video::VIDEO_SETTINGS s = Settings(dir / "out.mp4", 3);
  video::VideoWriter writer;
  ASSERT_EQ(writer.Open(s), video::kVideoOk);
  PushBars(writer, 3);
  ASSERT_EQ(writer.Finish(), video::kVideoOk);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(s.path, info), 0);
  EXPECT_EQ(info.video_frames, 3);
  EXPECT_FALSE(info.has_sound);
}

TEST(VideoWriter, HalfLayoutSqueezesEachEyeIntoItsHalf) {
  const fs::path dir = ScratchFolder();
  video::VIDEO_SETTINGS s = Settings(dir / "half.mp4", 1);
  s.layout = video::kLayoutHalf;
  video::VideoWriter writer;
  ASSERT_EQ(writer.Open(s), video::kVideoOk);
  ASSERT_EQ(writer.PicturesPerFrame(), 2);
  video::FRAME_BUFFER* frame = writer.TakeFrame();
  ASSERT_NE(frame, nullptr);
  frame->index = 0;
  const size_t picture = static_cast<size_t>(kWidth) * kHeight * 4;
  // Left eye: white on its left half, black on its right; right eye: blue
  // on its top half, red below.
  Paint(frame->rgba.data(), [](int x, int) { return x < kWidth / 2 ? 0xffffffu : 0x000000u; });
  Paint(frame->rgba.data() + picture,
        [](int, int y) { return y < kHeight / 2 ? 0x0000ffu : 0xff0000u; });
  writer.PushFrame(frame);
  ASSERT_EQ(writer.Finish(), video::kVideoOk);
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  ASSERT_EQ(video::DecodeVideoPicture(s.path, 0, rgb, w, h), 0);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  const int quarter = kWidth / 4;
  // Clear of the edges, where the filter blends: the left eye, half as wide.
  for (int y = 10; y < kHeight - 10; y += 20) {
    EXPECT_GT(Channel(rgb, quarter - 6, y, 1), 240) << y;
    EXPECT_LT(Channel(rgb, quarter + 6, y, 1), 15) << y;
    EXPECT_LT(Channel(rgb, 2 * quarter - 6, y, 1), 15) << y;
  }
  // The right eye, whole in the right half.
  EXPECT_GT(Channel(rgb, 2 * quarter + 6, 20, 2), 230);
  EXPECT_LT(Channel(rgb, 2 * quarter + 6, 20, 0), 25);
  EXPECT_GT(Channel(rgb, kWidth - 6, kHeight - 20, 0), 230);
  EXPECT_LT(Channel(rgb, kWidth - 6, kHeight - 20, 2), 25);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(s.path, info), 0);
  EXPECT_TRUE(info.stereo_packing);
}

TEST(VideoWriter, AFullDiskStopsEarlyAndLeavesAPlayableShorterFile) {
  const fs::path dir = ScratchFolder();
  constexpr int64_t kFrames = 120;
  video::VIDEO_SETTINGS s = Settings(dir / "full.mp4", kFrames);
  s.crf = 0;  // noise at lossless: every frame is large
  s.write_limit = 1'500'000;
  s.song = RampSong(48000, 48000 * 5);
  video::VideoWriter writer;
  ASSERT_EQ(writer.Open(s), video::kVideoOk);
  int64_t pushed = 0;
  for (; pushed < kFrames; ++pushed) {
    video::FRAME_BUFFER* frame = writer.TakeFrame();
    if (!frame) break;
    frame->index = pushed;
    Paint(frame->rgba.data(), [&](int x, int y) { return Noise(x, y, pushed); });
    writer.PushFrame(frame);
  }
  EXPECT_EQ(writer.Finish(), video::kVideoDiskFull);
  const int64_t in_file = writer.FramesInFile();
  EXPECT_GT(in_file, 0);
  EXPECT_LT(in_file, kFrames);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile(s.path, info), 0);
  EXPECT_EQ(info.video_frames, in_file);
  EXPECT_TRUE(info.has_sound);
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  EXPECT_EQ(video::DecodeVideoPicture(s.path, in_file - 1, rgb, w, h), 0);
  EXPECT_EQ(w, kWidth);
}

TEST(VideoWriter, ATakenNameIsLeftAlone) {
  const fs::path dir = ScratchFolder();
  FILE* f = std::fopen((dir / "taken.mp4").c_str(), "wb");
  std::fputs("earlier", f);
  std::fclose(f);
  video::VideoWriter writer;
  EXPECT_EQ(writer.Open(Settings(dir / "taken.mp4", 1)), video::kVideoFileExists);
  EXPECT_EQ(fs::file_size(dir / "taken.mp4"), 7u);
  EXPECT_EQ(writer.Open(Settings(dir / "missing/x.mp4", 1)), video::kVideoCreateFailed);
}

TEST(VideoWriter, StoppingMidwayFinishesTheFile) {
  const fs::path dir = ScratchFolder();
  video::VideoWriter writer;
  ASSERT_EQ(writer.Open(Settings(dir / "stop.mp4", 100)), video::kVideoOk);
  PushBars(writer, 60);
  // The encoder holds some frames back; stop once a few reached the file.
  for (int i = 0; i < 500 && writer.FramesInFile() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(writer.Stop(), video::kVideoStopped);
  EXPECT_GE(writer.FramesInFile(), 5);
  video::VIDEO_FILE_INFO info;
  ASSERT_EQ(video::ProbeVideoFile((dir / "stop.mp4").string(), info), 0);
  EXPECT_EQ(info.video_frames, writer.FramesInFile());
}

// The song's time at the first sample: later into the song, or silence
// before a song that starts after the video; a song at another rate comes
// out at the video's.
TEST(SongTrack, StartsAtTheAskedSongTime) {
  struct Case {
    int rate;
    double start;
    int silent;      // leading samples of silence
    int first_ramp;  // the ramp value after them
  } cases[] = {
      {48000, 0.0, 0, 0}, {48000, 0.25, 0, 12000}, {48000, -0.1, 4800, 0}, {24000, 0.25, 0, 6000}};
  for (const Case& c : cases) {
    video::SongTrack song;
    ASSERT_EQ(song.Open(RampSong(c.rate, c.rate), 48000, c.start), 0);
    std::vector<float> left(8000), right(8000);
    song.Read(left.data(), right.data(), 8000);
    for (int i = 0; i < c.silent; i += 500) EXPECT_EQ(left[i], 0.0f) << c.start;
    // 100 samples at 48 kHz are 100 * rate / 48000 song frames.
    const float expected = static_cast<float>(c.first_ramp + 100 * c.rate / 48000) / 32768.0f;
    EXPECT_NEAR(left[c.silent + 100], expected, 2e-4f) << c.rate << " " << c.start;
    EXPECT_EQ(right[c.silent + 100], 0.0f);
  }
  // Past the song's end: silence, not a failure.
  video::SongTrack song;
  ASSERT_EQ(song.Open(RampSong(48000, 48000), 48000, 0.9), 0);
  std::vector<float> left(9600), right(9600);
  song.Read(left.data(), right.data(), 9600);
  EXPECT_NE(left[100], 0.0f);
  EXPECT_EQ(left[9000], 0.0f);
  // No song: nothing to open.
  EXPECT_EQ(song.Open(video::SONG_FRAMES{}, 48000, 0.0), -1);
}

}  // namespace
