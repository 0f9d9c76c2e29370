#pragma once
// The dance's song in the viewer: which song goes with the played motion
// (the file beside it or the one given with --audio), loading it when the
// model or the motion changes, the one line about a song that cannot play,
// and the song as the play clock's time source: the clock follows the
// sound device's played position, and every pause, seek, step, loop and
// motion change of the clock moves the song with the dance.
#include <cstdint>
#include <string>

#include "app/play_clock.h"
#include "app/viewer_state.h"
#include "audio/song_player.h"

// The song as the play clock sees it.
class SongTimeSource : public PlayTimeSource {
 public:
  explicit SongTimeSource(SongPlayer& player) : player_(player) {}
  void PlayFrom(double frames) override;
  void Pause() override;
  // The device's played position; -1 while no device plays the song.
  double PlayedFrames() override;

 private:
  SongPlayer& player_;
};

struct DANCE_SONG_STATE {
  SongPlayer player;
  SongTimeSource source{player};
  // What the loaded song belongs to: a change of any reloads it.
  int model = -1;
  int set_index = -1;
  std::string model_path;
  std::string song_path;        // empty: the motion has no song
  double offset_seconds = 0.0;  // --audio-offset
  std::string dropped;          // a song dropped on the window, for every motion
};

DANCE_SONG_STATE& DanceSong();

// The motion file that motion number set_index of the model at model_path
// was baked from: the listed one (--motion), else the numbered file beside
// the model. Empty when it cannot be told.
std::string PlayedMotionPath(const VIEWER_OPTIONS& options, const std::string& model_path,
                             int set_index);

// Makes a song dropped on the window the song of every motion from now on.
void UseDroppedSong(const std::string& path);

// Once per frame before the clock moves: makes the song the play clock's
// time source, finds and loads the song when the model or the motion
// changed, says once what became of it, and sets its volume from the
// settings. While the song plays on a sound device, the clock takes its
// played position; otherwise the tick count runs it.
void UpdateDanceSong(const VIEWER_OPTIONS& options, VIEWER_STATE& v);
// Stops the song and forgets it and a missing device (start-up, shutdown).
void StopDanceSong();
