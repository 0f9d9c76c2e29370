#pragma once
// The dance's song in the viewer: which song goes with the played motion
// (the file beside it or the one given with --audio), loading it when the
// model or the motion changes, the one line about a song that cannot play,
// and the song as the play clock's time source: the clock follows the
// sound device's played position, and every pause, seek, step, loop and
// motion change of the clock moves the song with the dance.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // The songs given on the command line (--audio) for the start-up model's
  // motions; a model loaded later plays the songs beside its own.
  std::vector<std::string> given;
  double given_offset_seconds = 0.0;
};

// The song of a motion and whether the user named it (--audio or a drop)
// rather than it being found beside the motion.
struct MOTION_SONG {
  std::string path;  // empty: none
  bool named = false;
};

DANCE_SONG_STATE& DanceSong();

// The motion file that motion number set_index of the model on screen was
// baked from: a dance dropped on it, else the file it was loaded with
// (--motion or a drop with the model), else the numbered file beside the
// model. Empty when it cannot be told.
std::string PlayedMotionPath(const VIEWER_STATE& v, int set_index);

// The song that goes with motion set_index of the model on screen: a song
// dropped on the window, else the given ones (FindSongFile), else the one
// beside the motion's file.
MOTION_SONG SongOfMotion(const VIEWER_STATE& v, int set_index);

// The command line's songs and offset, for the start-up model.
void GiveSongs(const std::vector<std::string>& songs, double offset_seconds);
// Makes a song dropped on the window the song of every motion from now on.
void UseDroppedSong(const std::string& path);
// Another model replaces the one on screen: the given and dropped songs were
// for the motions that go.
void ForgetNamedSongs();

// Once per frame before the clock moves: makes the song the play clock's
// time source, finds and loads the song when the model or the motion
// changed, says once what became of it, and sets its volume from the
// settings. While the song plays on a sound device, the clock takes its
// played position; otherwise the tick count runs it.
void UpdateDanceSong(const VIEWER_OPTIONS& options, VIEWER_STATE& v);
// Stops the song and forgets it and a missing device (start-up, shutdown).
void StopDanceSong();

// The song file's decoded frames, whole: the viewer's own when it plays
// that file (waiting for the rest of its decoding), else decoded now on the
// same decoder. Null when the file cannot be read or decoded, or nothing of
// it could be.
std::shared_ptr<const SongBuffer> DecodedSong(const std::string& path);
