#pragma once
// Decoding a song held in memory (WAV, Ogg Vorbis or Opus, FLAC, MP3: what
// libsndfile reads) into 16-bit stereo frames. libsndfile reads the image
// through our own bounds-checked source: it never sees a file name and can
// never read past the bytes it was given.
#include <cstddef>
#include <cstdint>

// The sample rates a song may have; anything else is taken for a damaged
// header.
constexpr int kSongMinRate = 8000;
constexpr int kSongMaxRate = 384000;
constexpr int kSongMaxChannels = 16;

// The bytes libsndfile reads from: an image and a read position in it.
struct SONG_SOURCE {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t position = 0;
};

class SongDecoder {
 public:
  SongDecoder() = default;
  ~SongDecoder();
  SongDecoder(const SongDecoder&) = delete;
  SongDecoder& operator=(const SongDecoder&) = delete;

  // Opens the image (which must outlive the decoder). 0, or -1 when it is
  // no song libsndfile knows or its rate or channel count is out of range.
  int Open(const uint8_t* data, size_t size);
  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  // The frames the header claims; -1 when it does not tell.
  int64_t frames() const { return frames_; }
  // Reads up to frames frames as interleaved left/right pairs (a mono song
  // on both sides, the first two channels of a wider one). The count read;
  // 0 at the end; -1 when the data cannot be decoded.
  int64_t ReadStereo(int16_t* out, int64_t frames);

 private:
  void Close();

  SONG_SOURCE source_;
  void* file_ = nullptr;  // SNDFILE*
  int rate_ = 0;
  int channels_ = 0;
  int64_t frames_ = -1;
};
