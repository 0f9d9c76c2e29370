#include "app/dance_song.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/song_files.h"
#include "runtime/animation_playback.h"
#include "motion/motion_files.h"
#include "platform/draw2d.h"
#include "platform/timer.h"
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

// One line: the error log and, with a window, the screen.
void Say(plat::MessageId id, const std::string& detail) {
  plat::LogAdd(plat::Msg(id), detail.c_str());
  if (!plat::IsHeadless()) plat::ConsolePrintf(plat::Msg(id), detail.c_str());
}

void SayWhatBecameOfTheSong(SongEvent event, const DANCE_SONG_STATE& s) {
  switch (event) {
    case SongEvent::kUnreadable: Say(plat::kMsgSongUnreadable, s.song_path); break;
    case SongEvent::kUndecodable: Say(plat::kMsgSongUndecodable, s.song_path); break;
    case SongEvent::kTooLarge: Say(plat::kMsgSongTooLarge, s.song_path); break;
    case SongEvent::kFailed: Say(plat::kMsgSongFailed, s.song_path); break;
    case SongEvent::kNoDevice: Say(plat::kMsgNoSoundDevice, s.player.device_error()); break;
    case SongEvent::kNone:
    case SongEvent::kStarted: break;
  }
}

}  // namespace

DANCE_SONG_STATE& DanceSong() {
  static DANCE_SONG_STATE state;
  return state;
}

std::string PlayedMotionPath(const VIEWER_STATE& v, int set_index) {
  if (set_index < 0) return std::string();
  const auto added = v.added_dances.find(set_index);
  if (added != v.added_dances.end()) return added->second;
  if (!v.motion_files.empty()) {
    const size_t i = static_cast<size_t>(set_index);
    return i < v.motion_files.size() ? v.motion_files[i] : std::string();
  }
  if (v.path.empty()) return std::string();
  std::string folder, stem;
  SplitModelPath(v.path, folder, stem);
  return FindMotionFilePath(folder, stem, set_index);
}

MOTION_SONG SongOfMotion(const VIEWER_STATE& v, int set_index) {
  MOTION_SONG song;
  if (set_index < 0) return song;
  const DANCE_SONG_STATE& s = DanceSong();
  if (!s.dropped.empty()) return MOTION_SONG{s.dropped, true};
  // The given songs go with the motions the model was loaded with, not with
  // dances dropped on it later.
  const bool added = v.added_dances.count(set_index) != 0;
  const std::vector<std::string> none;
  const std::vector<std::string>& given = added ? none : s.given;
  const size_t index = static_cast<size_t>(set_index);
  song.path = FindSongFile(PlayedMotionPath(v, set_index), given, index);
  song.named = given.size() == 1 || index < given.size();
  return song;
}

void GiveSongs(const std::vector<std::string>& songs, double offset_seconds) {
  DANCE_SONG_STATE& s = DanceSong();
  s.given = songs;
  s.given_offset_seconds = offset_seconds;
  s.model = -2;  // reload at the next frame
}

void UseDroppedSong(const std::string& path) {
  DANCE_SONG_STATE& s = DanceSong();
  s.dropped = path;
  s.model = -2;  // reload at the next frame
}

void ForgetNamedSongs() {
  DANCE_SONG_STATE& s = DanceSong();
  s.given.clear();
  s.dropped.clear();
  s.model = -2;
}

void SongTimeSource::PlayFrom(double frames) {
  player_.Seek(frames / kFramesPerSecond);
  player_.SetPaused(false);
}

void SongTimeSource::Pause() { player_.SetPaused(true); }

double SongTimeSource::PlayedFrames() {
  return player_.HasClock() ? player_.DanceSeconds() * kFramesPerSecond : -1.0;
}

void UpdateDanceSong(const VIEWER_OPTIONS& options, VIEWER_STATE& v) {
  DANCE_SONG_STATE& s = DanceSong();
  if (v.clock.source != &s.source) SetPlayClockSource(v.clock, &s.source, plat::GetTickCount());
  s.player.SetVolume(static_cast<float>(v.settings.music_volume) / 100.0f);
  const int set_index = GetAnimationSetIndex(v.model, v.attach_index);
  if (s.model != v.model || s.set_index != set_index || s.model_path != v.path) {
    s.model = v.model;
    s.set_index = set_index;
    s.model_path = v.path;
    std::string song;
    // A held clock (--time) shows one moment: nothing to play.
    if (!options.hold_time) song = SongOfMotion(v, set_index).path;
    if (song != s.song_path || song.empty()) {
      s.song_path = song;
      s.player.SetDeviceAllowed(DeviceAllowed());
      if (song.empty()) {
        s.player.Unload();
      } else {
        s.offset_seconds = s.given_offset_seconds;
        s.player.Load(song, s.offset_seconds);
      }
    }
    // The same song for another motion: the clock's restart moved it.
  }
  SayWhatBecameOfTheSong(s.player.Poll(v.play_time / kFramesPerSecond), s);
}

void StopDanceSong() {
  DANCE_SONG_STATE& s = DanceSong();
  s.player.Reset();
  s.model = -1;
  s.set_index = -1;
  s.model_path.clear();
  s.song_path.clear();
  s.dropped.clear();
  s.given.clear();
  s.given_offset_seconds = 0.0;
}

std::shared_ptr<const SongBuffer> DecodedSong(const std::string& path) {
  const DANCE_SONG_STATE& s = DanceSong();
  std::shared_ptr<const SongBuffer> buffer;
  if (s.player.path() == path) buffer = s.player.buffer();
  if (!buffer) {
    auto own = std::make_shared<SongBuffer>();
    own->StartFile(path);
    buffer = std::move(own);
  }
  // The decoder's helper thread finishes on its own: a song of minutes
  // takes a second or two.
  for (;;) {
    const SongState state = buffer->state();
    if (state != SongState::kLoading && state != SongState::kDecoding) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const SongState state = buffer->state();
  const bool usable =
      state == SongState::kDone || (state == SongState::kFailed && buffer->ready_frames() > 0);
  return usable ? buffer : nullptr;
}
