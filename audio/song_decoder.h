#pragma once
// Decoding a song held in memory into 16-bit stereo frames at the song's own
// rate, with FFmpeg. FFmpeg reads the image through our own bounds-checked
// source: it never sees a file name, can never read past the bytes it was
// given, and opens nothing else (no playlists, no network, no second file).
// Only the containers and codecs songs come in are accepted: WAV (PCM),
// Ogg Vorbis and Opus, FLAC, MP3, and AAC (raw or in M4A/MP4); a file
// dressed as one of them that is really a video or anything else is refused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The sample rates a song may have; anything else is taken for a damaged
// header.
constexpr int kSongMinRate = 8000;
constexpr int kSongMaxRate = 384000;
constexpr int kSongMaxChannels = 16;

// The bytes FFmpeg reads from: an image and a read position in it.
struct SONG_SOURCE {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t position = 0;
};

// Reads up to count bytes at the position into out: the count read, 0 at
// the end.
int64_t SongSourceRead(SONG_SOURCE& source, uint8_t* out, int64_t count);
// Moves the position (SEEK_SET, SEEK_CUR or SEEK_END); the new position, or
// -1 (position unchanged) when it would leave the image.
int64_t SongSourceSeek(SONG_SOURCE& source, int64_t offset, int whence);

class SongDecoder {
 public:
  SongDecoder();
  ~SongDecoder();
  SongDecoder(const SongDecoder&) = delete;
  SongDecoder& operator=(const SongDecoder&) = delete;

  // Opens the image (which must outlive the decoder). 0, or -1 when it is
  // no song of the accepted kinds or its rate or channel count is out of
  // range.
  int Open(const uint8_t* data, size_t size);
  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  // The frames the header claims; -1 when it does not tell (or only
  // guesses from the bit rate).
  int64_t frames() const { return frames_; }
  // Reads up to frames frames as interleaved left/right pairs (a mono song
  // on both sides, the first two channels of a wider one). The count read;
  // 0 at the end; -1 when the data cannot be decoded (nothing at all came
  // out of it).
  int64_t ReadStereo(int16_t* out, int64_t frames);

 private:
  struct FFMPEG;
  void Close();
  int OpenStream();
  // Decodes the next frame into pending_; false at the end.
  bool DecodeMore();
  void TakeFrame();

  SONG_SOURCE source_;
  std::unique_ptr<FFMPEG> ff_;
  int rate_ = 0;
  int channels_ = 0;
  int64_t frames_ = -1;
  bool ended_ = false;
  bool decoded_any_ = false;
  bool draining_ = false;
  std::vector<int16_t> pending_;  // decoded frames, all channels interleaved
  int64_t pending_frames_ = 0;
  int64_t pending_from_ = 0;  // the first pending frame not yet read
};
