/*
 * Plays a song through the sound device and turns its played position into the dance's clock. Load
 * or LoadImage start a SongBuffer, and Poll, called each frame, reports the buffer's state once
 * and opens the device when decoding has begun. The device thread pulls frames through Fill into
 * FillFrames, which advances cursor_ and records each handed chunk in clock_ under mutex_. Seek
 * and SetPaused move cursor_ and the clock together between device_.Lock and Unlock.
 */
#include "audio/song_player.h"

#include <chrono>
#include <cmath>

int64_t SongNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SongPlayer::~SongPlayer() { Unload(); }

void SongPlayer::Load(const std::string& path, double offset_seconds) {
  Unload();
  path_ = path;
  offset_seconds_ = offset_seconds;
  buffer_ = std::make_shared<SongBuffer>();
  buffer_->StartFile(path);
}

void SongPlayer::LoadImage(std::vector<uint8_t> image, double offset_seconds) {
  Unload();
  path_.clear();
  offset_seconds_ = offset_seconds;
  buffer_ = std::make_shared<SongBuffer>();
  buffer_->StartImage(std::move(image));
}

void SongPlayer::Unload() {
  device_.Close();  // no callback runs from here on
  buffer_.reset();
  reported_ = false;
  failure_told_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = SONG_CLOCK{};
}

void SongPlayer::Reset() {
  Unload();
  device_failed_ = false;
  device_error_.clear();
  paused_ = false;
  volume_.store(1.0f, std::memory_order_relaxed);
}

int64_t SongPlayer::SongFrame(double dance_seconds) const {
  // Dance time minus the offset, times the rate, rounded to nearest: at 48000 Hz with a 1.5 s
  // offset, 2.0 s gives 24000, and 1.0 s gives -24000. With no rate yet the result is 0, as it is
  // for a non-finite product.
  const double frame = std::floor((dance_seconds - offset_seconds_) * clock_.rate + 0.5);
  if (!std::isfinite(frame)) return 0;
  return static_cast<int64_t>(frame);
}

SongEvent SongPlayer::Poll(double dance_seconds) {
  if (!buffer_) return SongEvent::kNone;
  const SongState state = buffer_->state();
  // A failure is told once, even after the song started with what was
  // decoded before it.
  if (state == SongState::kFailed && !failure_told_) {
    failure_told_ = true;
    reported_ = true;
    return SongEvent::kFailed;
  }
  // After its one report Poll stays quiet, except for the later failure checked above.
  if (reported_) return SongEvent::kNone;
  switch (state) {
    case SongState::kLoading: return SongEvent::kNone;
    case SongState::kUnreadable: reported_ = true; return SongEvent::kUnreadable;
    case SongState::kUndecodable: reported_ = true; return SongEvent::kUndecodable;
    case SongState::kTooLarge: reported_ = true; return SongEvent::kTooLarge;
    case SongState::kFailed: return SongEvent::kNone;
    case SongState::kDecoding:
    case SongState::kDone: break;
  }
  reported_ = true;
  // A song with no device is never played; only the run's first such song returns kNoDevice.
  if (!device_allowed_ || device_failed_) {
    // One line for the run, not one per song.
    const bool first = !device_failed_;
    device_failed_ = true;
    if (!device_allowed_ && device_error_.empty()) device_error_ = "headless run";
    return first ? SongEvent::kNoDevice : SongEvent::kNone;
  }
  StartDevice(dance_seconds);
  if (!device_.is_open()) {
    device_failed_ = true;
    return SongEvent::kNoDevice;
  }
  return SongEvent::kStarted;
}

void SongPlayer::StartDevice(double dance_seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The rate is set before Open, so the clock already has it once the device starts calling
    // back.
    clock_.rate = buffer_->sample_rate();
  }
  if (device_.Open(buffer_->sample_rate(), &SongPlayer::Fill, this, &device_error_) != 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When the device asks for a chunk, the one before it waits in the
    // device while the one before that plays: what is heard then lies two
    // chunks behind the end of what was handed over.
    clock_.latency_frames = 2 * static_cast<int64_t>(device_.buffer_frames());
  }
  // The cursor goes to the dance's present time before the pause state is applied.
  Seek(dance_seconds);
  device_.SetPaused(paused_);
}

void SongPlayer::Fill(void* self, short* out, int frames) {
  static_cast<SongPlayer*>(self)->FillFrames(out, frames);
}

void SongPlayer::FillFrames(short* out, int frames) {
  if (!buffer_ || frames <= 0) return;
  buffer_->CopyFrames(cursor_, out, frames);
  const float volume = volume_.load(std::memory_order_relaxed);
  // Full volume leaves the samples as copied; below it each is scaled and rounded, so 1000 at 0.25
  // becomes 250.
  if (volume < 1.0f) {
    for (int i = 0; i < 2 * frames; ++i) {
      out[i] = static_cast<short>(std::lround(static_cast<float>(out[i]) * volume));
    }
  }
  cursor_ += frames;
  // The clock gets the new cursor with the moment this chunk was handed over, the record
  // DanceSeconds reads back.
  const int64_t now = SongNowNs();
  std::lock_guard<std::mutex> lock(mutex_);
  SongClockHanded(clock_, cursor_, frames, now);
}

double SongPlayer::DanceSeconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clock_.rate <= 0) return offset_seconds_;
  // Played frames over the rate plus the offset: 96000 frames at 48000 Hz with a 0.5 s offset give
  // 2.5 s.
  return SongClockPlayed(clock_, SongNowNs()) / clock_.rate + offset_seconds_;
}

void SongPlayer::Seek(double dance_seconds) {
  if (!HasClock()) return;
  const int64_t frame = SongFrame(dance_seconds);
  // With the device locked, FillFrames cannot advance cursor_ between its move and the clock's.
  device_.Lock();
  cursor_ = frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SongClockSeek(clock_, frame);
  }
  device_.Unlock();
}

void SongPlayer::SetPaused(bool paused) {
  // paused_ is kept even without a device; StartDevice applies it once one opens.
  if (paused == paused_) return;
  paused_ = paused;
  if (!HasClock()) return;
  if (paused) {
    // The dance stops where the song is heard; resuming starts there again
    // (what the device still held is dropped).
    const double at = DanceSeconds();
    device_.SetPaused(true);
    Seek(at);
  } else {
    Seek(DanceSeconds());
    device_.SetPaused(false);
  }
}

void SongPlayer::SetVolume(float volume) {
  // The negated test also turns NaN into 0.
  if (!(volume >= 0.0f)) volume = 0.0f;
  if (volume > 1.0f) volume = 1.0f;
  volume_.store(volume, std::memory_order_relaxed);
}
