#pragma once
// The sound device, through SDL2's audio: 16-bit stereo at the song's own
// rate (SDL converts for the hardware), fed by a callback on SDL's audio
// thread.
#include <string>

class AudioDevice {
 public:
  // Fills frames left/right pairs; runs on the audio thread.
  using FillFunction = void (*)(void* user, short* out, int frames);

  AudioDevice() = default;
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Opens the default device paused. 0, or -1 with SDL's reason in why when
  // there is no device (no driver, no hardware, a headless machine); the
  // sound library's own lines about it (ALSA's) are kept off standard error.
  int Open(int rate, FillFunction fill, void* user, std::string* why);
  void Close();
  bool is_open() const { return device_ != 0; }
  void SetPaused(bool paused);
  // Frames the device asks for at a time.
  int buffer_frames() const { return buffer_frames_; }
  // Keeps the callback from running while held.
  void Lock();
  void Unlock();

 private:
  static void Callback(void* self, unsigned char* stream, int bytes);

  unsigned device_ = 0;
  bool subsystem_ = false;
  int buffer_frames_ = 0;
  FillFunction fill_ = nullptr;
  void* user_ = nullptr;
};
