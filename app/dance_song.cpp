#include "app/dance_song.h"

#include <cstdlib>

#include "app/dance_camera.h"
#include "audio/song_files.h"
#include "model/runtime/animation_playback.h"
#include "motion/camera_track.h"
#include "motion/motion_files.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"

namespace {

constexpr double kFramesPerSecond = 30.0;

// The folder and the stem (name without its last extension) of a path.
void SplitModelPath(const std::string& path, std::string& folder, std::string& stem) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  stem = dot == std::string::npos ? name : name.substr(0, dot);
}

// A run without a window opens a sound device only when the environment
// names an audio driver (tests use SDL's dummy driver): a batch export
// stays silent.
bool DeviceAllowed() {
  if (!plat::IsHeadless()) return true;
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  return driver != nullptr && *driver != '\0';
}

void SayWhatBecameOfTheSong(SongEvent event, const DANCE_SONG_STATE& s) {
  switch (event) {
    case SongEvent::kUnreadable:
      plat::LogAdd(plat::Msg(plat::kMsgSongUnreadable), s.song_path.c_str());
      break;
    case SongEvent::kUndecodable:
      plat::LogAdd(plat::Msg(plat::kMsgSongUndecodable), s.song_path.c_str());
      break;
    case SongEvent::kNoDevice:
      plat::LogAdd(plat::Msg(plat::kMsgNoSoundDevice), s.player.device_error().c_str());
      break;
    case SongEvent::kNone:
    case SongEvent::kStarted: break;
  }
}

}  // namespace

DANCE_SONG_STATE& DanceSong() {
  static DANCE_SONG_STATE state;
  return state;
}

std::string PlayedMotionPath(const VIEWER_OPTIONS& options, const std::string& model_path,
                             int set_index) {
  if (set_index < 0) return std::string();
  if (!options.motion_files.empty()) {
    const size_t i = static_cast<size_t>(set_index);
    return i < options.motion_files.size() ? options.motion_files[i] : std::string();
  }
  if (model_path.empty()) return std::string();
  std::string folder, stem;
  SplitModelPath(model_path, folder, stem);
  return FindMotionFilePath(folder, stem, set_index);
}

void UseDroppedSong(const std::string& path) {
  DANCE_SONG_STATE& s = DanceSong();
  s.dropped = path;
  s.model = -2;  // reload at the next frame
}

int UseDroppedCameraOrSong(const std::string& path) {
  if (IsSongFileName(path)) {
    UseDroppedSong(path);
    return 0;
  }
  std::vector<uint8_t> image;
  if (plat::ReadWholeFile(path, image) != 0 || !IsCameraOnlyMotion(image.data(), image.size())) {
    return -1;
  }
  LoadDanceCamera(path);
  return 0;
}

void UpdateDanceSong(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  DANCE_SONG_STATE& s = DanceSong();
  const int set_index = GetAnimationSetIndex(v.model, v.attach_index);
  if (s.model != v.model || s.set_index != set_index || s.model_path != v.path) {
    s.model = v.model;
    s.set_index = set_index;
    s.model_path = v.path;
    std::string song;
    // A held clock (--time) shows one moment: nothing to play.
    if (set_index >= 0 && !options.hold_time) {
      song = s.dropped.empty() ? FindSongFile(PlayedMotionPath(options, v.path, set_index),
                                              options.audio_files, static_cast<size_t>(set_index))
                               : s.dropped;
    }
    if (song != s.song_path || song.empty()) {
      s.song_path = song;
      s.player.SetDeviceAllowed(DeviceAllowed());
      if (song.empty()) {
        s.player.Unload();
      } else {
        s.player.Load(song, static_cast<double>(options.audio_offset_ms) / 1000.0);
      }
    } else {
      // The same song for another motion starts again with it.
      s.player.Seek(v.play_time / kFramesPerSecond);
    }
  }
  SayWhatBecameOfTheSong(s.player.Poll(v.play_time / kFramesPerSecond), s);
}

bool PlayTimeFromSong(double dance_seconds, float total_time, float& play_time) {
  const double frames = dance_seconds * kFramesPerSecond;
  if (!(frames < static_cast<double>(total_time))) {
    play_time = 0.0f;
    return false;
  }
  play_time = frames > 0.0 ? static_cast<float>(frames) : 0.0f;
  return true;
}

void AdvancePlayTimeWithSong(VIEWER_STATE& v, uint32_t now) {
  SongPlayer& player = DanceSong().player;
  if (!player.HasClock()) {
    AdvancePlayTime(v, now);
    return;
  }
  v.last_tick = now;
  // The dance's loop: the song starts again with it.
  if (!PlayTimeFromSong(player.DanceSeconds(), v.total_time, v.play_time)) player.Seek(0.0);
}

void SeekDanceSong(float play_time) {
  DanceSong().player.Seek(static_cast<double>(play_time) / kFramesPerSecond);
}

void StopDanceSong() {
  DANCE_SONG_STATE& s = DanceSong();
  s.player.Reset();
  s.model = -1;
  s.set_index = -1;
  s.model_path.clear();
  s.song_path.clear();
  s.dropped.clear();
}
