#include "audio/song_clock.h"

#include <algorithm>

void SongClockSeek(SONG_CLOCK& clock, int64_t frame) {
  clock.seek_frame = frame;
  clock.handed_end = frame;
  clock.chunk_frames = 0;
  clock.handed = false;
}

void SongClockHanded(SONG_CLOCK& clock, int64_t end, int64_t frames, int64_t now_ns) {
  clock.handed_end = end;
  clock.chunk_frames = frames;
  clock.handed_ns = now_ns;
  clock.handed = true;
}

double SongClockPlayed(const SONG_CLOCK& clock, int64_t now_ns) {
  const double start = static_cast<double>(clock.seek_frame);
  if (!clock.handed || clock.rate <= 0) return start;
  // Heard when the chunk was taken: what came before it, less what still
  // waits in the device.
  const double heard = static_cast<double>(clock.handed_end - clock.latency_frames);
  const double since = static_cast<double>(std::max<int64_t>(now_ns - clock.handed_ns, 0)) * 1e-9 *
                       static_cast<double>(clock.rate);
  // The device cannot have played more than one chunk before it asks again.
  const double moved = std::min(since, static_cast<double>(clock.chunk_frames));
  return std::max(start, heard + moved);
}
