// Arbitrary bytes as a song image through our libsndfile reader (the
// bounds-checked memory source and the narrowing to stereo): no crash, no
// read outside the image, and never more frames than asked for.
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

// Debian 12's libsndfile 1.2.0 loses a libvorbis header record on some
// damaged Ogg streams; leaks that start inside the decoding libraries are
// theirs, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvorbis.so\nleak:libogg.so\nleak:libFLAC.so\nleak:libopus.so\n"
         "leak:libmpg123.so\nleak:libsndfile.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SongDecoder decoder;
  if (decoder.Open(data, size) != 0) return 0;
  if (decoder.sample_rate() < kSongMinRate || decoder.sample_rate() > kSongMaxRate) std::abort();
  std::vector<int16_t> out(2 * kChunk);
  for (int64_t done = 0; done < kMaxFrames;) {
    const int64_t got = decoder.ReadStereo(out.data(), kChunk);
    if (got > kChunk) std::abort();
    if (got <= 0) break;
    done += got;
  }
  return 0;
}
