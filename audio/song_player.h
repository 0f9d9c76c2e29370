#pragma once
// The dance's song: decoded on a helper thread (SongBuffer), played through
// the sound device (AudioDevice), and the clock the dance follows while it
// plays (SONG_CLOCK). Every call is made on the frame loop's thread; the
// device's thread only takes frames.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/song_buffer.h"
#include "audio/song_clock.h"

// What Poll has to tell, once each.
enum class SongEvent {
  kNone,
  kStarted,      // the device plays the song: the dance follows it
  kNoDevice,     // no sound device: the dance goes on by the wall clock
  kUnreadable,   // the song file cannot be read: the dance plays silently
  kUndecodable,  // the file is no song the decoder knows: silently too
  kTooLarge,     // the song is too large to hold: silently too
  kFailed,       // the decoding stopped on an error: what was decoded plays
};

class SongPlayer {
 public:
  SongPlayer() = default;
  ~SongPlayer();
  SongPlayer(const SongPlayer&) = delete;
  SongPlayer& operator=(const SongPlayer&) = delete;

  // A run without a sound device (headless) never opens one; Poll then
  // reports kNoDevice for the first song.
  void SetDeviceAllowed(bool allowed) { device_allowed_ = allowed; }
  // Starts reading and decoding a song; offset_seconds shifts it against the
  // dance (positive: the song starts that much after the dance's start,
  // negative: its beginning is skipped). Any earlier song stops.
  void Load(const std::string& path, double offset_seconds);
  void LoadImage(std::vector<uint8_t> image, double offset_seconds);
  void Unload();
  // Unloads and forgets a missing device, the pause and the volume: a new
  // run of the viewer in the same process.
  void Reset();

  // Once per frame: opens the device once the song's rate is known and
  // starts it at dance_seconds (paused if the dance is).
  SongEvent Poll(double dance_seconds);
  // True while the device plays the loaded song: its position is the clock.
  bool HasClock() const { return device_.is_open() && buffer_ != nullptr; }
  // The dance's time (seconds) at the device's played position.
  double DanceSeconds() const;
  // The song follows the dance to this time (seek, loop, motion change).
  void Seek(double dance_seconds);
  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  void SetVolume(float volume);  // 0 .. 1
  float volume() const { return volume_.load(std::memory_order_relaxed); }
  // SDL's reason when there was no device.
  const std::string& device_error() const { return device_error_; }
  const std::string& path() const { return path_; }
  // Song frames per second (0 before the song is open) and the device's
  // chunk size: for tests and the drift measurement.
  int sample_rate() const { return clock_.rate; }
  int device_buffer_frames() const { return device_.buffer_frames(); }
  // Song frames decoded so far (0 without a song).
  int64_t ready_frames() const { return buffer_ ? buffer_->ready_frames() : 0; }
  // The loaded song's decoded frames (null without a song), shared so that
  // another user (the video export) keeps them after an unload.
  std::shared_ptr<const SongBuffer> buffer() const { return buffer_; }

  // What the device gets: the next frames left/right at the volume. Runs on
  // the device's thread; tests call it while the device is paused.
  void FillFrames(short* out, int frames);

 private:
  static void Fill(void* self, short* out, int frames);
  void StartDevice(double dance_seconds);
  int64_t SongFrame(double dance_seconds) const;

  AudioDevice device_;
  std::shared_ptr<SongBuffer> buffer_;
  std::string path_;
  std::string device_error_;
  double offset_seconds_ = 0.0;
  bool device_allowed_ = true;
  bool device_failed_ = false;  // tried once and found none: not tried again
  bool reported_ = false;       // Poll told what became of this song
  bool failure_told_ = false;   // Poll told of a failure after the start
  bool paused_ = false;
  std::atomic<float> volume_{1.0f};
  int64_t cursor_ = 0;        // the next song frame handed to the device (device thread)
  mutable std::mutex mutex_;  // guards clock_
  SONG_CLOCK clock_;
};

// Monotonic nanoseconds, the clock's time base.
int64_t SongNowNs();
