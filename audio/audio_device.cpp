#include "audio/audio_device.h"

#include <SDL.h>
#include <dlfcn.h>

namespace {

// ALSA's error handler: its lines say nothing a user can act on ("cannot
// find card '0'" on a machine without a sound card); the caller says in
// one line of its own that there is no sound device.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its errors to standard error unless a handler takes them.
// SDL loads libasound itself, by the same name, so the handler set here on
// the same library takes the lines SDL's use of it makes. The library
// stays loaded for the handler to stay in place. Nothing happens where
// libasound is not installed.
void QuietAlsa() {
  static const bool done = [] {
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"));
    if (set) set(&QuietAlsaError);
    return set != nullptr;
  }();
  (void)done;
}

// About 20 ms of frames, a power of two as SDL prefers.
Uint16 BufferFrames(int rate) {
  Uint16 frames = 256;
  while (frames < 4096 && frames < rate / 50) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

}  // namespace

AudioDevice::~AudioDevice() { Close(); }

void AudioDevice::Callback(void* self, unsigned char* stream, int bytes) {
  const AudioDevice& d = *static_cast<AudioDevice*>(self);
  d.fill_(d.user_, reinterpret_cast<short*>(stream), bytes / 4);
}

int AudioDevice::Open(int rate, FillFunction fill, void* user, std::string* why) {
  Close();
  QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (why) *why = SDL_GetError();
    return -1;
  }
  subsystem_ = true;
  fill_ = fill;
  user_ = user;
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = BufferFrames(rate);
  want.callback = &AudioDevice::Callback;
  want.userdata = this;
  SDL_AudioSpec got{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (device_ == 0) {
    if (why) *why = SDL_GetError();
    Close();
    return -1;
  }
  buffer_frames_ = got.samples;
  return 0;
}

void AudioDevice::Close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_ = false;
  buffer_frames_ = 0;
}

void AudioDevice::SetPaused(bool paused) {
  if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioDevice::Lock() {
  if (device_ != 0) SDL_LockAudioDevice(device_);
}

void AudioDevice::Unlock() {
  if (device_ != 0) SDL_UnlockAudioDevice(device_);
}
