#include "audio/song_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// libsndfile's virtual reader over a SONG_SOURCE: every read and seek is
// checked against the image's size.
sf_count_t SourceLength(void* user) { return static_cast<SONG_SOURCE*>(user)->size; }

sf_count_t SourceSeek(sf_count_t offset, int whence, void* user) {
  SONG_SOURCE& s = *static_cast<SONG_SOURCE*>(user);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = s.position;
  if (whence == SEEK_END) base = s.size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // Offsets are checked before they are added: a huge one cannot overflow.
  if (offset < -base || offset > s.size - base) return -1;
  s.position = base + offset;
  return s.position;
}

sf_count_t SourceRead(void* out, sf_count_t count, void* user) {
  SONG_SOURCE& s = *static_cast<SONG_SOURCE*>(user);
  if (count <= 0) return 0;
  const int64_t left = s.size - s.position;
  const int64_t n = std::min<int64_t>(count, left);
  if (n <= 0) return 0;
  std::memcpy(out, s.data + s.position, static_cast<size_t>(n));
  s.position += n;
  return n;
}

sf_count_t SourceWrite(const void*, sf_count_t, void*) { return 0; }  // read only

sf_count_t SourceTell(void* user) { return static_cast<SONG_SOURCE*>(user)->position; }

SF_VIRTUAL_IO kSourceIo = {SourceLength, SourceSeek, SourceRead, SourceWrite, SourceTell};

// Frames decoded per libsndfile call when a wide song is narrowed to stereo.
constexpr int64_t kWideChunkFrames = 1024;

}  // namespace

SongDecoder::~SongDecoder() { Close(); }

void SongDecoder::Close() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  rate_ = 0;
  channels_ = 0;
  frames_ = -1;
}

int SongDecoder::Open(const uint8_t* data, size_t size) {
  Close();
  if (!data || size == 0) return -1;
  source_ = SONG_SOURCE{data, static_cast<int64_t>(size), 0};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&kSourceIo, SFM_READ, &info, &source_);
  if (!file) return -1;
  file_ = file;
  if (info.samplerate < kSongMinRate || info.samplerate > kSongMaxRate || info.channels < 1 ||
      info.channels > kSongMaxChannels) {
    Close();
    return -1;
  }
  rate_ = info.samplerate;
  channels_ = info.channels;
  frames_ = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
  // Floating-point files are scaled into the 16-bit range instead of clipped.
  sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  return 0;
}

int64_t SongDecoder::ReadStereo(int16_t* out, int64_t frames) {
  if (!file_ || frames <= 0) return file_ ? 0 : -1;
  SNDFILE* file = static_cast<SNDFILE*>(file_);
  if (channels_ == 2) {
    const sf_count_t got = sf_readf_short(file, out, frames);
    if (got == 0 && sf_error(file) != SF_ERR_NO_ERROR) return -1;
    return got;
  }
  if (channels_ == 1) {
    // Read into the second half of out, then spread each sample to both sides.
    const sf_count_t got = sf_readf_short(file, out + frames, frames);
    if (got == 0 && sf_error(file) != SF_ERR_NO_ERROR) return -1;
    for (sf_count_t i = 0; i < got; ++i) {
      const int16_t v = out[frames + i];
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
    return got;
  }
  std::vector<int16_t> wide(static_cast<size_t>(kWideChunkFrames * channels_));
  int64_t done = 0;
  while (done < frames) {
    const int64_t want = std::min(kWideChunkFrames, frames - done);
    const sf_count_t got = sf_readf_short(file, wide.data(), want);
    if (got == 0 && done == 0 && sf_error(file) != SF_ERR_NO_ERROR) return -1;
    for (sf_count_t i = 0; i < got; ++i) {
      out[2 * (done + i)] = wide[static_cast<size_t>(i * channels_)];
      out[2 * (done + i) + 1] = wide[static_cast<size_t>(i * channels_ + 1)];
    }
    done += got;
    if (got < want) break;
  }
  return done;
}
