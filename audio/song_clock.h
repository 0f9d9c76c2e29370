#pragma once
// Where a song is being heard, told from what the sound device has taken:
// the device asks for frames in chunks; the frames of the last chunk are
// heard after the device's latency, and between two requests the heard
// position moves on with the wall clock, never past what was handed over.
// The clock is plain data: the device's thread writes it, the frame loop
// reads it, under the player's lock (tests drive it with simulated time).
#include <cstdint>

struct SONG_CLOCK {
  int rate = 48000;            // frames per second
  int64_t latency_frames = 0;  // frames handed over but not heard yet
  int64_t seek_frame = 0;      // where playing (re)started
  int64_t handed_end = 0;      // the frame after the last one handed over
  int64_t handed_ns = 0;       // when that chunk was handed over
  int64_t chunk_frames = 0;    // frames in that chunk
  bool handed = false;         // a chunk was handed over since the seek
};

// Playing starts again at frame (a seek, a pause, a resume): the position
// holds there until the device has taken the next chunk.
void SongClockSeek(SONG_CLOCK& clock, int64_t frame);
// The device took frames [end - frames, end) at now_ns.
void SongClockHanded(SONG_CLOCK& clock, int64_t end, int64_t frames, int64_t now_ns);
// The song frame being heard at now_ns (fractional).
double SongClockPlayed(const SONG_CLOCK& clock, int64_t now_ns);
