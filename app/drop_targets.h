#pragma once
// Where a dropped camera motion and a dropped song go. Each takes the file's
// path and returns 0 when it took the file, or -1 after saying why in one
// line (the error log and, with a window, the screen).
#include <string>

// A VMD with camera keys and no bone or morph keys: the dance's camera.
int UseCameraFile(const std::string& path);
// A music file (WAV, Ogg, FLAC, MP3): the song of the dance.
int UseSongFile(const std::string& path);
