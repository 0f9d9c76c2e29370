#pragma once
// Writes the stereo pair as an H.264 video (libx264) in an MP4 file, with a
// song as its AAC sound track. The drawing side fills frame buffers and
// hands them over; an encoder thread converts, encodes and writes them, so
// that drawing and encoding overlap. When the disk fills up the encoder
// stops and still finishes the file with what it holds: a shorter video
// that plays. Nothing here logs: results are codes the caller turns into
// lines for the user.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "video/frame_queue.h"
#include "video/song_track.h"

namespace video {

constexpr int kFrameRate = 30;
constexpr int kAudioRate = 48000;
// x264's constant rate factor: lower is better and larger; 0 is lossless.
// At 14 a decoded frame of a flat-shaded model differs from the screen by
// less than the 4:2:0 colour sampling itself costs (RGB PSNR above 40 dB,
// lossless reaches 44), at about 25 KB a 1600x900 frame.
constexpr int kDefaultCrf = 14;
constexpr int kMaxCrf = 51;

// The disk space set aside while a video of frame_count frames is written,
// so that it can be finished when the disk fills up.
int64_t ReserveBytes(int64_t frame_count);

// How the two eyes fill the video's picture.
enum Layout {
  kLayoutFull = 0,  // the drawing screen as it is: each eye in its half
  kLayoutHalf = 1,  // each eye drawn across the screen, squeezed to half width
};

struct VIDEO_SETTINGS {
  std::string path;  // the MP4 to create; an existing file is never replaced
  int width = 0;     // the drawing screen's size, which is the video's
  int height = 0;
  Layout layout = kLayoutFull;
  int crf = kDefaultCrf;
  int64_t frame_count = 0;   // frames the video will get (sizes the reserve)
  SONG_FRAMES song;          // the decoded song; rate 0: no sound track
  double song_start = 0.0;   // the song's time, in seconds, at the first frame
  int64_t write_limit = -1;  // tests: the disk is full past this many bytes
};

enum VideoResult {
  kVideoOk = 0,
  kVideoFileExists,    // the name is taken: try the next one
  kVideoNoSpace,       // not even the reserve for finishing the file fits
  kVideoNoEncoder,     // FFmpeg lacks an encoder (see MissingEncoder)
  kVideoCreateFailed,  // the file cannot be created
  kVideoEncodeFailed,  // the encoder or the container refused
  kVideoDiskFull,      // stopped early; the file plays up to where it stopped
  kVideoWriteFailed,   // the file could not be finished
  kVideoStopped,       // stopped on request; the file plays up to there
};

// The encoder thread's time per step, in seconds (read after Finish).
struct VIDEO_STEP_TIMES {
  double convert = 0.0;  // RGBA to YUV, with the half layout's scaling
  double encode = 0.0;   // picture and sound encoders
  double write = 0.0;    // the container and the file
};

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Creates the file, sets up the encoders and starts the encoder thread.
  VideoResult Open(const VIDEO_SETTINGS& settings);
  const char* MissingEncoder() const { return missing_encoder_; }
  // Pictures per frame: 1 (full) or 2 (half: left eye, then right eye).
  int PicturesPerFrame() const;

  // An empty frame to fill with PicturesPerFrame() pictures of width x
  // height RGBA, bottom row first; waits while the encoder is behind. Null
  // when the encoder has stopped (see Status).
  FRAME_BUFFER* TakeFrame();
  void PushFrame(FRAME_BUFFER* frame);

  // kVideoOk while all goes well, else why the encoder stopped.
  VideoResult Status() const { return status_.load(std::memory_order_acquire); }
  // Video frames given to the file so far.
  int64_t FramesInFile() const { return frames_in_file_.load(std::memory_order_acquire); }
  // Bytes a frame takes, measured over the first frames; -1 until then.
  int64_t BytesPerFrame() const { return bytes_per_frame_.load(std::memory_order_acquire); }
  // Bytes a second of sound takes (0 without sound).
  int64_t SoundBytesPerSecond() const;

  // Waits for every frame to be encoded and finishes the file. kVideoOk,
  // kVideoDiskFull, kVideoWriteFailed or kVideoEncodeFailed.
  VideoResult Finish();
  // Ends at once; the file is finished with the frames encoded so far.
  VideoResult Stop();
  // Ends at once and deletes the file.
  void Discard();
  VIDEO_STEP_TIMES StepTimes() const { return times_; }

 private:
  struct CODECS;
  VideoResult OpenCodecs(const VIDEO_SETTINGS& settings);
  void Run(std::stop_token stop);
  VideoResult EncodeFrame(const FRAME_BUFFER& frame);
  VideoResult Drain(int64_t frames_sent);
  VideoResult FinishFile(VideoResult result);
  void NoteVideoPacket(int64_t bytes);
  VideoResult WaitForEnd();

  std::unique_ptr<CODECS> codecs_;
  std::unique_ptr<FrameQueue> queue_;
  std::jthread thread_;
  const char* missing_encoder_ = "";
  int64_t frame_count_ = 0;
  std::atomic<VideoResult> status_{kVideoOk};
  std::atomic<int64_t> frames_in_file_{0};
  std::atomic<int64_t> bytes_per_frame_{-1};
  int64_t first_frames_bytes_ = 0;  // encoder thread only
  VideoResult final_ = kVideoOk;    // written by the encoder thread before it ends
  VIDEO_STEP_TIMES times_;          // likewise
};

}  // namespace video
