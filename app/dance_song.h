#pragma once
// The dance's song in the viewer: which song goes with the played motion
// (the file beside it or the one given with --audio), loading it when the
// model or the motion changes, the one line about a song that cannot play,
// and the play clock following the sound device while the song plays.
#include <cstdint>
#include <string>

#include "app/viewer_state.h"
#include "audio/song_player.h"

struct DANCE_SONG_STATE {
  SongPlayer player;
  // What the loaded song belongs to: a change of any reloads it.
  int model = -1;
  int set_index = -1;
  std::string model_path;
  std::string song_path;  // empty: the motion has no song
  std::string dropped;    // a song dropped on the window, for every motion
};

DANCE_SONG_STATE& DanceSong();

// The motion file that motion number set_index of the model at model_path
// was baked from: the listed one (--motion), else the numbered file beside
// the model. Empty when it cannot be told.
std::string PlayedMotionPath(const VIEWER_OPTIONS& options, const std::string& model_path,
                             int set_index);

// Makes a song dropped on the window the song of every motion from now on.
void UseDroppedSong(const std::string& path);

// A file dropped on the window that is a camera-only motion becomes the
// dance's camera, a song file the song. 0 when the file was taken so;
// -1 when it is neither (the caller tries it as a model or a dance).
int UseDroppedCameraOrSong(const std::string& path);

// Once per frame before the clock moves: finds and loads the song when the
// model or the motion changed and says once what became of it.
void UpdateDanceSong(const VIEWER_OPTIONS& options, VIEWER_STATE& v);
// Moves the play time: from the device's played position while the song
// plays (the dance's loop restarts the song; a song longer than the motion
// stops there), else by the tick count as without a song.
void AdvancePlayTimeWithSong(VIEWER_STATE& v, uint32_t now);
// The play time (frames) at a song position given as the dance's seconds:
// false when the dance has reached its total time there, the play time then
// back at 0 (the loop; the caller restarts the song).
bool PlayTimeFromSong(double dance_seconds, float total_time, float& play_time);
// The song follows a play time set from outside the clock (a seek).
void SeekDanceSong(float play_time);
// Stops the song and forgets it and a missing device (start-up, shutdown).
void StopDanceSong();
