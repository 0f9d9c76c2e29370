#include "audio/song_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "audio/song_decoder.h"
#include "platform/ffmpeg_api.h"
#include "platform/file.h"

namespace {

std::atomic<int> g_decode_fault{0};

void ThrowInjectedFault() {
  const int fault = g_decode_fault.exchange(0);
  if (fault == 1) throw std::bad_alloc();
  if (fault == 2) throw std::runtime_error("injected");
}

}  // namespace

void SetSongDecodeFaultForTests(int fault) { g_decode_fault.store(fault); }

SongBuffer::~SongBuffer() { Stop(); }

void SongBuffer::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void SongBuffer::StartFile(const std::string& path) {
  Stop();
  // FFmpeg is loaded here, on the caller's thread, so that a missing
  // library is logged there; the helper finds it loaded (or not).
  plat::FfmpegReady();
  state_.store(SongState::kLoading, std::memory_order_relaxed);
  ready_.store(0, std::memory_order_relaxed);
  thread_ =
      std::jthread([this, path](std::stop_token stop) { Run(stop, path, std::vector<uint8_t>{}); });
}

void SongBuffer::StartImage(std::vector<uint8_t> image) {
  Stop();
  // FFmpeg is loaded here, on the caller's thread, so that a missing
  // library is logged there; the helper finds it loaded (or not).
  plat::FfmpegReady();
  state_.store(SongState::kLoading, std::memory_order_relaxed);
  ready_.store(0, std::memory_order_relaxed);
  thread_ = std::jthread([this, img = std::move(image)](std::stop_token stop) mutable {
    Run(stop, std::string(), std::move(img));
  });
}

void SongBuffer::Run(std::stop_token stop, std::string path, std::vector<uint8_t> image) {
  try {
    Decode(stop, std::move(path), std::move(image));
  } catch (const std::bad_alloc&) {
    state_.store(SongState::kTooLarge, std::memory_order_release);
  } catch (...) {
    state_.store(SongState::kFailed, std::memory_order_release);
  }
}

void SongBuffer::Decode(std::stop_token stop, std::string path, std::vector<uint8_t> image) {
  ThrowInjectedFault();
  if (!path.empty()) {
    const int64_t size = plat::FileSize(path);
    if (size > kSongMaxFileBytes) {
      state_.store(SongState::kTooLarge, std::memory_order_release);
      return;
    }
    if (size < 0 || plat::ReadWholeFile(path, image) != 0) {
      state_.store(SongState::kUnreadable, std::memory_order_release);
      return;
    }
  }
  SongDecoder decoder;
  if (decoder.Open(image.data(), image.size()) != 0) {
    state_.store(SongState::kUndecodable, std::memory_order_release);
    return;
  }
  // Frames are held as 16-bit stereo whatever the channels: the header's
  // length tells the size before anything is decoded.
  if (decoder.frames() > kSongMaxFrames) {
    state_.store(SongState::kTooLarge, std::memory_order_release);
    return;
  }
  rate_ = decoder.sample_rate();
  block_capacity_ = kSongMaxFrames / kSongBlockFrames;
  blocks_.reset(new (std::nothrow) std::unique_ptr<int16_t[]>[block_capacity_]);
  if (!blocks_) {
    state_.store(SongState::kUndecodable, std::memory_order_release);
    return;
  }
  // Readers may look at the rate and the block table from here on.
  state_.store(SongState::kDecoding, std::memory_order_release);
  DecodeFrames(stop, decoder);
}

void SongBuffer::DecodeFrames(std::stop_token stop, SongDecoder& decoder) {
  int64_t frames = 0;
  bool decoded_any = false;
  for (int64_t b = 0; b < block_capacity_ && !stop.stop_requested(); ++b) {
    std::unique_ptr<int16_t[]> block(new (std::nothrow) int16_t[2 * kSongBlockFrames]);
    if (!block) break;  // out of memory: the song ends here
    const int64_t got = decoder.ReadStereo(block.get(), kSongBlockFrames);
    if (got < 0 && !decoded_any) {
      state_.store(SongState::kUndecodable, std::memory_order_release);
      return;
    }
    if (got <= 0) break;  // the end, or damage after a good start: the song ends there
    decoded_any = true;
    blocks_[b] = std::move(block);
    frames += got;
    ready_.store(frames, std::memory_order_release);
    if (got < kSongBlockFrames) break;
  }
  state_.store(SongState::kDone, std::memory_order_release);
}

void SongBuffer::CopyFrames(int64_t from, int16_t* out, int64_t count) const {
  const int64_t ready = ready_frames();
  int64_t done = 0;
  while (done < count) {
    const int64_t f = from + done;
    if (f < 0) {
      const int64_t n = std::min(count - done, -f);
      std::memset(out + 2 * done, 0, static_cast<size_t>(2 * n) * sizeof(int16_t));
      done += n;
      continue;
    }
    if (f >= ready) {
      std::memset(out + 2 * done, 0, static_cast<size_t>(2 * (count - done)) * sizeof(int16_t));
      return;
    }
    const int64_t b = f / kSongBlockFrames;
    const int64_t at = f % kSongBlockFrames;
    const int64_t n = std::min({count - done, kSongBlockFrames - at, ready - f});
    std::memcpy(out + 2 * done, blocks_[b].get() + 2 * at,
                static_cast<size_t>(2 * n) * sizeof(int16_t));
    done += n;
  }
}
