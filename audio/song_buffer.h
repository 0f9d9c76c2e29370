#pragma once
// A song decoded on a helper thread into 16-bit stereo frames, kept in
// blocks that the thread publishes one by one: readers (the frame loop, the
// audio device's thread) see the frames decoded so far and never wait for
// the rest.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Frames per block of the buffer.
constexpr int64_t kSongBlockFrames = 16384;
// The most frames kept (256 MB, over 23 minutes at 48 kHz): a small file
// can decode to hours of silence, so the length is capped, not trusted.
constexpr int64_t kSongMaxFrames = int64_t{1} << 26;
// The largest song file read: it is held whole while it is decoded. A file
// beyond it, or a header claiming more than kSongMaxFrames, is refused
// before anything is read or decoded.
constexpr int64_t kSongMaxFileBytes = int64_t{1} << 30;

enum class SongState : int {
  kLoading,      // the file is being read and opened
  kDecoding,     // the rate is known; frames are coming
  kDone,         // every frame is decoded
  kUnreadable,   // the file cannot be read (missing, a folder, no rights)
  kUndecodable,  // the bytes are no song the decoder knows
  kTooLarge,     // the file, or the song its header claims, is too large to hold
  kFailed        // the decoding stopped on an error (what was decoded stays)
};

// Tests: the next decoding throws at its start (0: nothing, 1: std::bad_alloc,
// 2: another exception), as a failure inside the decoder library would.
void SetSongDecodeFaultForTests(int fault);

class SongBuffer {
 public:
  SongBuffer() = default;
  ~SongBuffer();  // stops and joins the decoding thread
  SongBuffer(const SongBuffer&) = delete;
  SongBuffer& operator=(const SongBuffer&) = delete;

  // Starts decoding a file, or an image already in memory, on a helper
  // thread. Any earlier decoding is stopped first.
  void StartFile(const std::string& path);
  void StartImage(std::vector<uint8_t> image);
  void Stop();

  SongState state() const { return state_.load(std::memory_order_acquire); }
  // Valid once the state is kDecoding or kDone.
  int sample_rate() const { return rate_; }
  // Frames decoded and readable so far.
  int64_t ready_frames() const { return ready_.load(std::memory_order_acquire); }
  // Copies frames [from, from + count) as left/right pairs; frames before 0
  // or not decoded (yet) are silence.
  void CopyFrames(int64_t from, int16_t* out, int64_t count) const;

 private:
  // The thread's body: no exception leaves it.
  void Run(std::stop_token stop, std::string path, std::vector<uint8_t> image);
  void Decode(std::stop_token stop, std::string path, std::vector<uint8_t> image);
  void DecodeFrames(std::stop_token stop, class SongDecoder& decoder);

  std::atomic<SongState> state_{SongState::kLoading};
  std::atomic<int64_t> ready_{0};
  int rate_ = 0;
  int64_t block_capacity_ = 0;
  std::unique_ptr<std::unique_ptr<int16_t[]>[]> blocks_;
  std::jthread thread_;
};
