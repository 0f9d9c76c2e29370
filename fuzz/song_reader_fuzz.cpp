// Arbitrary bytes as a song file for the video's sound track: the reader
// either refuses them or yields samples, never crashes or hangs, and reads
// only the file it was given (no playlists, no other protocols).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "video/song_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("song", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  video::SongReader song;
  if (song.Open("/proc/self/fd/" + std::to_string(fd), 48000, 0.01) == 0) {
    // Four video frames' worth, past any end.
    std::vector<float> left(6400), right(6400);
    for (int i = 0; i < 4; ++i) song.Read(left.data(), right.data(), 1600);
  }
  close(fd);
  return 0;
}
