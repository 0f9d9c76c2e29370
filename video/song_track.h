#pragma once
// The video's sound track: the song's decoded frames, as the caller holds
// them (16-bit left/right pairs at the song's rate), resampled to stereo
// float samples at the video's audio rate and read from a given song time
// onward. The song is decoded elsewhere (the viewer's decoder); nothing here
// reads a file.
#include <cstdint>
#include <functional>
#include <vector>

struct SwrContext;

namespace video {

// A decoded song. copy must be safe to call from the encoder thread.
struct SONG_FRAMES {
  int rate = 0;  // frames per second; 0: no song
  // Copies frames [from, from + count) as interleaved left/right pairs:
  // silence before frame 0 and past the song's end.
  std::function<void(int64_t from, int16_t* out, int64_t count)> copy;
};

class SongTrack {
 public:
  SongTrack() = default;
  ~SongTrack();
  SongTrack(const SongTrack&) = delete;
  SongTrack& operator=(const SongTrack&) = delete;

  // The first sample read is the song at start_seconds (before the song's
  // start: silence until it begins). 0, or -1 when the song has no rate or
  // the resampler cannot be made.
  int Open(const SONG_FRAMES& song, int sample_rate, double start_seconds);
  // Fills count samples of each channel; after the song's end, silence.
  void Read(float* left, float* right, int count);

 private:
  // Resamples the next song frames into the pending samples.
  void ResampleMore();
  void Release();

  SONG_FRAMES song_;
  SwrContext* resampler_ = nullptr;
  int64_t next_frame_ = 0;  // the next song frame given to the resampler
  std::vector<int16_t> input_;
  std::vector<float> left_, right_;
  size_t pending_from_ = 0;  // the first sample of left_/right_ not yet read
};

}  // namespace video
