// Songs decoded from every kind the decoder takes, on the helper thread, and
// the files that are no song (or no song of ours): their state, never a
// crash or a wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "audio/song_buffer.h"
#include "audio/song_decoder.h"
#include "platform/file.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/song_writer.h"

namespace {

using fixtures::SongKind;
using fixtures::SongPcm;

// Waits (at most ten seconds) until the buffer has finished one way or
// another.
SongState WaitDecoded(const SongBuffer& buffer) {
  for (int i = 0; i < 1000; ++i) {
    const SongState s = buffer.state();
    if (s != SongState::kLoading && s != SongState::kDecoding) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return buffer.state();
}

// The decoded song as one PCM block.
SongPcm Decoded(const SongBuffer& buffer) {
  SongPcm pcm;
  pcm.rate = buffer.sample_rate();
  pcm.channels = 2;
  pcm.samples.resize(static_cast<size_t>(2 * buffer.ready_frames()));
  buffer.CopyFrames(0, pcm.samples.data(), buffer.ready_frames());
  return pcm;
}

struct KindCase {
  const char* name;
  SongKind kind;
  int rate;
  int channels;
  double click_tolerance_ms;  // lossy coders shift and smear the clicks a little
};

class SongKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SongKinds, DecodeToStereoWithTheClicksInPlace) {
  const KindCase& c = GetParam();
  TempFolder folder;
  const SongPcm song = fixtures::ClickTrack(3.0, 0.5, c.rate, c.channels);
  const std::string path = folder.path() + "/song." + c.name;
  ASSERT_EQ(fixtures::WriteSong(path, song, c.kind), 0) << "FFmpeg cannot write " << c.name;
  SongBuffer buffer;
  buffer.StartFile(path);
  ASSERT_EQ(WaitDecoded(buffer), SongState::kDone);
  EXPECT_EQ(buffer.sample_rate(), c.rate);
  const SongPcm got = Decoded(buffer);
  // Lossy coders pad the end a little.
  EXPECT_NEAR(static_cast<double>(got.frames()), static_cast<double>(song.frames()), 0.06 * c.rate);
  const std::vector<int64_t> want = fixtures::ClickFrames(song);
  const std::vector<int64_t> heard = fixtures::ClickFrames(got);
  ASSERT_EQ(heard.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(heard[i] - want[i]) * 1000.0 / c.rate, 0.0,
                c.click_tolerance_ms)
        << "click " << i;
  }
  // A mono song plays on both sides.
  if (c.channels == 1) {
    for (int64_t f = 0; f < got.frames(); ++f) {
      ASSERT_EQ(got.samples[static_cast<size_t>(2 * f)],
                got.samples[static_cast<size_t>(2 * f + 1)]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Song, SongKinds,
                         ::testing::Values(KindCase{"wav", SongKind::kWav, 48000, 2, 0.0},
                                           KindCase{"flac", SongKind::kFlac, 44100, 1, 0.0},
                                           KindCase{"ogg", SongKind::kOggVorbis, 44100, 2, 3.0},
                                           KindCase{"opus", SongKind::kOggOpus, 48000, 2, 3.0},
                                           KindCase{"mp3", SongKind::kMp3, 44100, 2, 3.0},
                                           KindCase{"m4a", SongKind::kM4a, 44100, 2, 3.0},
                                           // Raw AAC tells no coder delay: its
                                           // 1024 frames of priming play first.
                                           KindCase{"aac", SongKind::kAdts, 48000, 1, 22.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SongBufferTest, FilesThatAreNoSongEndInTheirState) {
  TempFolder folder;
  SongBuffer buffer;
  buffer.StartFile(folder.path() + "/missing.ogg");
  EXPECT_EQ(WaitDecoded(buffer), SongState::kUnreadable);
  buffer.StartFile(folder.path());  // a folder
  EXPECT_EQ(WaitDecoded(buffer), SongState::kUnreadable);
  buffer.StartFile(folder.Write("text.mp3", std::vector<uint8_t>(4000, 'x')));
  EXPECT_EQ(WaitDecoded(buffer), SongState::kUndecodable);
  buffer.StartFile(folder.Write("empty.wav", {}));
  EXPECT_EQ(WaitDecoded(buffer), SongState::kUndecodable);
  EXPECT_EQ(buffer.ready_frames(), 0);
}

// A song too large to hold is refused before it is read or decoded: a
// 30 GB file (sparse: it takes no room), and a small FLAC whose header
// claims more frames than are kept.
TEST(SongBufferTest, ASongTooLargeToHoldIsRefusedBeforeItIsRead) {
  TempFolder folder;
  const std::string huge =
      folder.Write("huge.wav", fixtures::WavImage(fixtures::ClickTrack(0.1, 0.05)));
  ASSERT_EQ(truncate(huge.c_str(), int64_t{30} << 30), 0);
  SongBuffer buffer;
  buffer.StartFile(huge);
  EXPECT_EQ(WaitDecoded(buffer), SongState::kTooLarge);
  EXPECT_EQ(buffer.ready_frames(), 0);

  const std::string flac = folder.path() + "/long.flac";
  ASSERT_EQ(fixtures::WriteSong(flac, fixtures::ClickTrack(0.5, 0.25), SongKind::kFlac), 0);
  std::vector<uint8_t> image;
  ASSERT_EQ(plat::ReadWholeFile(flac, image), 0);
  // STREAMINFO's 36-bit sample count (after "fLaC", the block header and 13
  // bytes of sizes, rate, channels and depth): 2^35 frames.
  ASSERT_GT(image.size(), 26u);
  image[21] = static_cast<uint8_t>((image[21] & 0xF0) | 0x08);
  for (size_t i = 22; i < 26; ++i) image[i] = 0;
  SongDecoder decoder;
  ASSERT_EQ(decoder.Open(image.data(), image.size()), 0);
  EXPECT_EQ(decoder.frames(), int64_t{1} << 35);
  buffer.StartImage(image);
  EXPECT_EQ(WaitDecoded(buffer), SongState::kTooLarge);
  EXPECT_EQ(buffer.ready_frames(), 0);
  // The same file as it was plays.
  buffer.StartFile(flac);
  EXPECT_EQ(WaitDecoded(buffer), SongState::kDone);
  EXPECT_EQ(buffer.ready_frames(), 24000);
}

// No exception leaves the decoding thread: one thrown inside it ends the
// song in a state that is told, and the next song decodes.
TEST(SongBufferTest, AnExceptionInTheDecoderEndsInAState) {
  const std::vector<uint8_t> wav = fixtures::WavImage(fixtures::ClickTrack(0.5, 0.25));
  SongBuffer buffer;
  SetSongDecodeFaultForTests(1);
  buffer.StartImage(wav);
  EXPECT_EQ(WaitDecoded(buffer), SongState::kTooLarge);
  SetSongDecodeFaultForTests(2);
  buffer.StartImage(wav);
  EXPECT_EQ(WaitDecoded(buffer), SongState::kFailed);
  buffer.StartImage(wav);
  EXPECT_EQ(WaitDecoded(buffer), SongState::kDone);
  EXPECT_EQ(buffer.ready_frames(), 24000);
}

TEST(SongBufferTest, ATruncatedSongPlaysWhatIsThere) {
  std::vector<uint8_t> wav = fixtures::WavImage(fixtures::ClickTrack(1.0, 0.25));
  wav.resize(wav.size() / 2);  // the header still claims the whole second
  SongBuffer buffer;
  buffer.StartImage(wav);
  ASSERT_EQ(WaitDecoded(buffer), SongState::kDone);
  EXPECT_GT(buffer.ready_frames(), 20000);
  EXPECT_LE(buffer.ready_frames(), 24000);
}

TEST(SongBufferTest, CopyFramesReadsSilenceOutsideTheSong) {
  SongPcm song = fixtures::ClickTrack(1.0, 0.25, 48000, 2);
  for (size_t i = 0; i < song.samples.size(); ++i)
    song.samples[i] = static_cast<int16_t>(i % 1000 + 1);
  SongBuffer buffer;
  buffer.StartImage(fixtures::WavImage(song));
  ASSERT_EQ(WaitDecoded(buffer), SongState::kDone);
  ASSERT_EQ(buffer.ready_frames(), song.frames());
  // Ten frames before the start, the song's first ten, across a block
  // boundary, and past the end.
  std::vector<int16_t> out(40, -1);
  buffer.CopyFrames(-10, out.data(), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0);
  for (int i = 20; i < 40; ++i)
    EXPECT_EQ(out[static_cast<size_t>(i)], song.samples[static_cast<size_t>(i - 20)]);
  buffer.CopyFrames(kSongBlockFrames - 5, out.data(), 20);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(out[static_cast<size_t>(i)],
              song.samples[static_cast<size_t>(2 * (kSongBlockFrames - 5) + i)]);
  }
  buffer.CopyFrames(song.frames() - 5, out.data(), 20);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(out[static_cast<size_t>(i)],
              song.samples[song.samples.size() - 10 + static_cast<size_t>(i)]);
  }
  for (int i = 10; i < 40; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0);
}

TEST(SongBufferTest, StoppingALongDecodeIsQuick) {
  // Five minutes of silence in a small FLAC file decode for a while; the
  // buffer's end stops the thread at once.
  TempFolder folder;
  const std::string path = folder.path() + "/long.flac";
  ASSERT_EQ(
      fixtures::WriteSong(path, fixtures::ClickTrack(300.0, 1000.0, 48000, 2), SongKind::kFlac), 0);
  SongBuffer buffer;
  buffer.StartFile(path);
  while (buffer.ready_frames() == 0 && buffer.state() != SongState::kDone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto start = std::chrono::steady_clock::now();
  buffer.Stop();
  EXPECT_LT(buffer.ready_frames(), 300 * 48000) << "decoded to the end before the stop";
  const auto took = std::chrono::steady_clock::now() - start;
  // A stop is checked between blocks of a third of a second of song, each
  // decoded in well under that; generous for sanitizers.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
}

TEST(SongDecoderTest, RefusesWhatIsNoSong) {
  SongDecoder decoder;
  EXPECT_EQ(decoder.Open(nullptr, 0), -1);
  const std::vector<uint8_t> noise(1000, 0x55);
  EXPECT_EQ(decoder.Open(noise.data(), noise.size()), -1);
  int16_t out[8];
  EXPECT_EQ(decoder.ReadStereo(out, 4), -1);
  const std::vector<uint8_t> wav = fixtures::WavImage(fixtures::ClickTrack(0.1, 0.05, 22050, 1));
  ASSERT_EQ(decoder.Open(wav.data(), wav.size()), 0);
  EXPECT_EQ(decoder.sample_rate(), 22050);
  EXPECT_EQ(decoder.channels(), 1);
}

// Files a crafted song could dress up as: other containers FFmpeg knows
// (a playlist that names another file, a video, a sound format no song
// comes in) are refused before anything is decoded.
TEST(SongDecoderTest, RefusesContainersSongsDoNotComeIn) {
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:/etc/passwd\n";
  const std::string video = "YUV4MPEG2 W2 H2 F30:1 Ip A1:1 C420jpeg\nFRAME\n123456";
  // A Sun/NeXT .au header (big-endian: magic, data offset 24, size, 16-bit
  // PCM, 8000 Hz, one channel) and a little silence.
  std::vector<uint8_t> au = {'.', 's', 'n', 'd', 0, 0, 0,    24,   0, 0, 0x0F, 0xA0,
                             0,   0,   0,   3,   0, 0, 0x1F, 0x40, 0, 0, 0,    1};
  au.resize(au.size() + 4000, 0);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"playlist", std::vector<uint8_t>(playlist.begin(), playlist.end())},
               {"video", std::vector<uint8_t>(video.begin(), video.end())},
               {"au", au}};
  for (const auto& c : cases) {
    SongDecoder decoder;
    EXPECT_EQ(decoder.Open(c.bytes.data(), c.bytes.size()), -1) << c.name;
    SongBuffer buffer;
    buffer.StartImage(c.bytes);
    EXPECT_EQ(WaitDecoded(buffer), SongState::kUndecodable) << c.name;
  }
}

// The image FFmpeg reads through: no read or seek leaves it.
TEST(SongDecoderTest, TheSourceStaysInsideTheImage) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    int64_t offset;
    int whence;
    int64_t want;  // the new position, or -1
  } seeks[] = {{4, SEEK_SET, 4},   {10, SEEK_SET, 10},        {11, SEEK_SET, -1},
               {-1, SEEK_SET, -1}, {-3, SEEK_END, 7},         {1, SEEK_END, -1},
               {2, SEEK_CUR, 5},   {INT64_MAX, SEEK_CUR, -1}, {INT64_MIN, SEEK_END, -1},
               {0, 99, -1}};
  for (const auto& k : seeks) {
    SONG_SOURCE source{bytes, 10, 3};
    EXPECT_EQ(SongSourceSeek(source, k.offset, k.whence), k.want) << k.offset << " " << k.whence;
    EXPECT_EQ(source.position, k.want >= 0 ? k.want : 3) << k.offset << " " << k.whence;
  }
  SONG_SOURCE source{bytes, 10, 7};
  uint8_t out[8] = {};
  EXPECT_EQ(SongSourceRead(source, out, 8), 3);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(SongSourceRead(source, out, 8), 0);
  EXPECT_EQ(SongSourceRead(source, out, -1), 0);
}

}  // namespace
