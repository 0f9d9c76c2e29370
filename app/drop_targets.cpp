#include "app/drop_targets.h"

#include "app/dance_camera.h"
#include "app/dance_song.h"

int UseCameraFile(const std::string& path) { return LoadDanceCamera(path); }

int UseSongFile(const std::string& path) {
  // Whether it decodes is told once it has been read, in the frame loop.
  UseDroppedSong(path);
  return 0;
}
