#pragma once
// A song for the video's sound: any WAV, Ogg, FLAC or MP3 file, decoded by
// FFmpeg and resampled to stereo float samples at the video's audio rate,
// read from a given song time onward. Only those four containers and plain
// files are accepted, whatever the file claims to be.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

namespace video {

class SongReader {
 public:
  SongReader() = default;
  ~SongReader();
  SongReader(const SongReader&) = delete;
  SongReader& operator=(const SongReader&) = delete;

  // Opens the song; the first sample read is the song at start_seconds
  // (before the song's start: silence until it begins). 0 or -1.
  int Open(const std::string& path, int sample_rate, double start_seconds);
  // Fills count samples of each channel; after the song's end, silence.
  void Read(float* left, float* right, int count);

 private:
  int OpenDecoder();
  int OpenResampler(int sample_rate);
  // Decodes the next packets into the pending samples; false at the end.
  bool DecodeMore();
  void TakeDecodedFrame();
  void Resample(const uint8_t** input, int input_count);
  void SkipPending();
  void Release();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool ended_ = false;
  int64_t silence_left_ = 0;  // samples of silence before the song begins
  int64_t skip_left_ = 0;     // samples of the song's start not wanted
  std::vector<float> left_, right_;
  size_t pending_from_ = 0;  // the first sample of left_/right_ not yet read
};

}  // namespace video
