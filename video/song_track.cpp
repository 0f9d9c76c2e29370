/*
 * Turns a song held as 16-bit interleaved stereo frames into planar float stereo at the video's
 * rate through one FFmpeg resampler. Open sets up the resampler and the song frame to start from.
 * Read hands out pending samples and calls ResampleMore whenever they run out; ResampleMore pulls
 * the next 1024 song frames through copy and appends what the resampler yields. Until Open
 * succeeds, Read gives only silence, since its loop needs a resampler.
 */
#include "video/song_track.h"
#include "platform/ffmpeg_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace video {

namespace {

// Song frames resampled at a time.
constexpr int64_t kChunkFrames = 1024;

}  // namespace

SongTrack::~SongTrack() { Release(); }

void SongTrack::Release() {
  if (resampler_) plat::Ff().swr_free(&resampler_);
}

int SongTrack::Open(const SONG_FRAMES& song, int sample_rate, double start_seconds) {
  Release();
  if (song.rate <= 0 || !song.copy || sample_rate <= 0 || !plat::FfmpegReady()) return -1;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (plat::Ff().swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_FLTP, sample_rate, &stereo,
                                     AV_SAMPLE_FMT_S16, song.rate, 0, nullptr) < 0 ||
      plat::Ff().swr_init(resampler_) < 0) {
    Release();
    return -1;
  }
  song_ = song;
  // Song time becomes a song frame: 1.5 s at 44100 Hz gives 66150. A negative start gives a
  // negative frame, which copy answers with silence, and NaN or infinity starts at frame 0.
  const double start = std::round(start_seconds * song.rate);
  next_frame_ = std::isfinite(start) ? static_cast<int64_t>(start) : 0;
  left_.clear();
  right_.clear();
  pending_from_ = 0;
  return 0;
}

void SongTrack::ResampleMore() {
  // Two int16 values per frame, since left and right are interleaved.
  input_.resize(static_cast<size_t>(2 * kChunkFrames));
  // Frames before the song's start and past its end come as silence: the
  // resampler is fed without end.
  song_.copy(next_frame_, input_.data(), kChunkFrames);
  next_frame_ += kChunkFrames;
  // An upper bound on what this chunk can yield, counting samples the resampler still holds.
  const int room = plat::Ff().swr_get_out_samples(resampler_, static_cast<int>(kChunkFrames));
  if (room <= 0) return;
  // Samples already read are dropped before new ones are appended, so the vectors hold only
  // pending samples and do not grow without end.
  left_.erase(left_.begin(), left_.begin() + static_cast<ptrdiff_t>(pending_from_));
  right_.erase(right_.begin(), right_.begin() + static_cast<ptrdiff_t>(pending_from_));
  pending_from_ = 0;
  const size_t at = left_.size();
  left_.resize(at + static_cast<size_t>(room));
  right_.resize(at + static_cast<size_t>(room));
  uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left_.data() + at),
                     reinterpret_cast<uint8_t*>(right_.data() + at)};
  // S16 stereo is one interleaved plane; the FLTP output has one plane per channel.
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(input_.data())};
  const int got = plat::Ff().swr_convert(resampler_, out, room, in, static_cast<int>(kChunkFrames));
  // The buffers are cut back to what swr_convert wrote; a negative result adds nothing.
  left_.resize(at + static_cast<size_t>(std::max(got, 0)));
  right_.resize(left_.size());
}

void SongTrack::Read(float* left, float* right, int count) {
  int done = 0;
  // A bound on the chunks tried: a resampler that yields nothing ends in
  // silence instead of a hang.
  for (int tries = 0; done < count && resampler_ && tries < 1000;) {
    const size_t available = left_.size() - pending_from_;
    if (available == 0) {
      ResampleMore();
      ++tries;
      continue;
    }
    const size_t take = std::min(available, static_cast<size_t>(count - done));
    std::memcpy(left + done, left_.data() + pending_from_, take * sizeof(float));
    std::memcpy(right + done, right_.data() + pending_from_, take * sizeof(float));
    pending_from_ += take;
    done += static_cast<int>(take);
    // Only an unbroken run of chunks that yield nothing counts toward the bound.
    tries = 0;
  }
  // Whatever is left is silence, and that is all of it when there is no resampler.
  std::fill(left + done, left + count, 0.0f);
  std::fill(right + done, right + count, 0.0f);
}

}  // namespace video
