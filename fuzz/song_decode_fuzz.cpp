// Arbitrary bytes as a song image through our FFmpeg decoder (the
// bounds-checked memory source, the demuxers and decoders songs come in,
// the conversion and the narrowing to stereo): no crash, no read outside
// the image, and never more frames than asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/song_decoder.h"

namespace {

// Enough to reach the body of most formats without decoding minutes of
// silence that a few bytes of FLAC can describe.
constexpr int64_t kMaxFrames = 1 << 18;
constexpr int64_t kChunk = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SongDecoder decoder;
  if (decoder.Open(data, size) != 0) return 0;
  if (decoder.sample_rate() < kSongMinRate || decoder.sample_rate() > kSongMaxRate) std::abort();
  if (decoder.channels() < 1 || decoder.channels() > kSongMaxChannels) std::abort();
  std::vector<int16_t> out(2 * kChunk);
  for (int64_t done = 0; done < kMaxFrames;) {
    const int64_t got = decoder.ReadStereo(out.data(), kChunk);
    if (got > kChunk) std::abort();
    if (got <= 0) break;
    done += got;
  }
  return 0;
}
