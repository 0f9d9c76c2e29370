/*
 * Drives FFmpeg's libx264 and AAC encoders and the MP4 muxer on an encoder thread that is fed
 * through a FrameQueue. Open checks the size, builds CODECS and runs OpenCodecs, which sets up the
 * song track, the reserved output file, both streams, the scaler and the header; then it starts
 * Run. Run takes each filled frame, converts it to YUV, encodes it along with the sound up to that
 * frame's end, and writes the packets. When input ends, Run drains both encoders, and FinishFile
 * writes the trailer and closes the file. The result then reaches Status and the caller of Finish
 * or Stop.
 */
#include "video/video_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "video/output_file.h"
#include "platform/ffmpeg_api.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace video {

namespace {

// Frames in flight between drawing and encoding: enough to ride out an
// uneven frame, few enough to keep memory small (4 x 5.8 MB at 1600x900).
constexpr int kQueuedFrames = 4;
// The size measure: the bytes of the first second of video.
constexpr int64_t kMeasuredFrames = kFrameRate;
// The reserve covers the file's index (a few dozen bytes per frame), the
// container's buffers and the sound and pictures waiting to be interleaved.
constexpr int64_t kReserveBase = 4 * 1024 * 1024;
constexpr int64_t kReservePerFrame = 128;
constexpr int kSoundBitRate = 192000;
// 48000 / 30 = 1600 sound samples belong to each video frame.
constexpr int kSamplesPerFrame = kAudioRate / kFrameRate;
// A keyframe every five seconds: players seek within that.
constexpr int kKeyframeInterval = 5 * kFrameRate;
// Fast enough to keep up with the drawing; flat-shaded pictures lose
// little to the faster presets (see the README's figures).
constexpr const char* kPreset = "veryfast";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// For example, 9000 frames reserve 4194304 + 128 x 9000 = 5346304 bytes; a negative count reserves
// just the base.
int64_t ReserveBytes(int64_t frame_count) {
  return kReserveBase + kReservePerFrame * std::max<int64_t>(frame_count, 0);
}

// Everything one export opens, along with the count of sound samples sent. The destructor frees
// the FFmpeg objects, and the file and song close through their own destructors.
struct VideoWriter::CODECS {
  OutputFile file;
  SongTrack song;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* sound = nullptr;
  AVStream* video_stream = nullptr;
  AVStream* sound_stream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* samples = nullptr;
  AVPacket* packet = nullptr;
  int width = 0, height = 0;
  Layout layout = kLayoutFull;
  // Sound samples already given to the encoder; this is also the next sound frame's pts.
  int64_t samples_sent = 0;
  bool header_written = false;

  ~CODECS() {
    plat::Ff().av_packet_free(&packet);
    plat::Ff().av_frame_free(&samples);
    plat::Ff().av_frame_free(&picture);
    plat::Ff().sws_freeContext(scaler);
    plat::Ff().avcodec_free_context(&sound);
    plat::Ff().avcodec_free_context(&video);
    if (format) format->pb = nullptr;  // the file's own I/O
    plat::Ff().avformat_free_context(format);
  }

  int OpenVideo(const AVCodec* codec, int crf);
  int OpenSound(const AVCodec* codec);
  int OpenScaler();
  int Convert(const FRAME_BUFFER& frame);
  int SendVideo(AVFrame* frame, VideoWriter& writer, VIDEO_STEP_TIMES& times);
  int SendSound(int64_t up_to, bool last, VIDEO_STEP_TIMES& times);
  int WritePackets(AVCodecContext* codec, AVStream* stream, VideoWriter* writer,
                   VIDEO_STEP_TIMES& times);
};

int VideoWriter::CODECS::OpenVideo(const AVCodec* codec, int crf) {
  video_stream = plat::Ff().avformat_new_stream(format, nullptr);
  video = plat::Ff().avcodec_alloc_context3(codec);
  if (!video_stream || !video) return -1;
  video->width = width;
  video->height = height;
  // A time base of one frame makes each picture's pts its frame index, as Convert sets it.
  video->time_base = AVRational{1, kFrameRate};
  video->framerate = AVRational{kFrameRate, 1};
  video->pix_fmt = AV_PIX_FMT_YUV420P;
  // 150 frames between keyframes at 30 fps.
  video->gop_size = kKeyframeInterval;
  // The stream is tagged limited-range BT.709, which matches how OpenScaler converts.
  video->color_range = AVCOL_RANGE_MPEG;
  video->colorspace = AVCOL_SPC_BT709;
  video->color_primaries = AVCOL_PRI_BT709;
  video->color_trc = AVCOL_TRC_BT709;
  // With a global header, as MP4 asks, the codec setup goes into extradata for the container.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  plat::Ff().av_dict_set(&options, "preset", kPreset, 0);
  plat::Ff().av_dict_set_int(&options, "crf", crf, 0);
  // The half layout tells 3D televisions that it is a side-by-side pair.
  if (layout == kLayoutHalf) plat::Ff().av_dict_set(&options, "x264-params", "frame-packing=3", 0);
  const int opened = plat::Ff().avcodec_open2(video, codec, &options);
  plat::Ff().av_dict_free(&options);
  if (opened < 0) return -1;
  // These are only requests: avformat_write_header may choose another time base for the stream,
  // which is why WritePackets rescales.
  video_stream->time_base = video->time_base;
  video_stream->avg_frame_rate = video->framerate;
  return plat::Ff().avcodec_parameters_from_context(video_stream->codecpar, video) < 0 ? -1 : 0;
}

int VideoWriter::CODECS::OpenSound(const AVCodec* codec) {
  sound_stream = plat::Ff().avformat_new_stream(format, nullptr);
  sound = plat::Ff().avcodec_alloc_context3(codec);
  if (!sound_stream || !sound) return -1;
  sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
  sound->sample_rate = kAudioRate;
  sound->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  sound->bit_rate = kSoundBitRate;
  sound->time_base = AVRational{1, kAudioRate};
  if (format->oformat->flags & AVFMT_GLOBALHEADER) sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (plat::Ff().avcodec_open2(sound, codec, nullptr) < 0) return -1;
  sound_stream->time_base = sound->time_base;
  if (plat::Ff().avcodec_parameters_from_context(sound_stream->codecpar, sound) < 0) return -1;
  samples = plat::Ff().av_frame_alloc();
  if (!samples) return -1;
  samples->format = AV_SAMPLE_FMT_FLTP;
  samples->sample_rate = kAudioRate;
  samples->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  // An encoder with no fixed frame size gets 1024-sample frames. The buffer is allocated at this
  // size, and SendSound only ever lowers it for one frame.
  samples->nb_samples = sound->frame_size > 0 ? sound->frame_size : 1024;
  return plat::Ff().av_frame_get_buffer(samples, 0) < 0 ? -1 : 0;
}

int VideoWriter::CODECS::OpenScaler() {
  // Each eye of the half layout is scaled on its own, so that the filter
  // never mixes the two eyes at the seam.
  const int out_width = layout == kLayoutHalf ? width / 2 : width;
  // Each eye arrives at the full screen width and, in the half layout, is squeezed to half: 1600
  // columns become 800.
  scaler = plat::Ff().sws_getContext(width, height, AV_PIX_FMT_RGBA, out_width, height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                     nullptr, nullptr);
  if (!scaler) return -1;
  // Full-range RGB into the limited-range BT.709 that players expect of HD.
  const int* bt709 = plat::Ff().sws_getCoefficients(SWS_CS_ITU709);
  // The arguments are a full-range source, a limited-range output, brightness 0, and contrast and
  // saturation of 1.0 in 16.16 fixed point.
  plat::Ff().sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  picture = plat::Ff().av_frame_alloc();
  if (!picture) return -1;
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  return plat::Ff().av_frame_get_buffer(picture, 0) < 0 ? -1 : 0;
}

int VideoWriter::CODECS::Convert(const FRAME_BUFFER& frame) {
  // The encoder may still hold the last picture's buffer; make_writable moves it to a fresh buffer
  // instead of overwriting it.
  if (plat::Ff().av_frame_make_writable(picture) < 0) return -1;
  const size_t picture_bytes = static_cast<size_t>(width) * height * 4;
  const int pictures = layout == kLayoutHalf ? 2 : 1;
  // A frame short of its pictures fails rather than reading past its end.
  if (frame.rgba.size() < picture_bytes * pictures) return -1;
  for (int eye = 0; eye < pictures; ++eye) {
    // Rows come bottom first: start at the top row and step backwards.
    const uint8_t* top = frame.rgba.data() + picture_bytes * eye + picture_bytes - width * 4;
    const uint8_t* source[1] = {top};
    const int source_stride[1] = {-width * 4};
    // Chroma is half width in 4:2:0, so at width 1600 the right eye starts at luma column 800 and
    // chroma column 400. Open's width check keeps both exact.
    const int luma_x = eye * (width / 2), chroma_x = eye * (width / 4);
    uint8_t* target[3] = {picture->data[0] + luma_x, picture->data[1] + chroma_x,
                          picture->data[2] + chroma_x};
    if (plat::Ff().sws_scale(scaler, source, source_stride, 0, height, target, picture->linesize) !=
        height)
      return -1;
  }
  // The pts is the frame index, in the 1/30 time base.
  picture->pts = frame.index;
  return 0;
}

int VideoWriter::CODECS::WritePackets(AVCodecContext* codec, AVStream* stream, VideoWriter* writer,
                                      VIDEO_STEP_TIMES& times) {
  for (;;) {
    const int got = plat::Ff().avcodec_receive_packet(codec, packet);
    // EAGAIN means the encoder wants more input and EOF means it is drained; either way, there is
    // nothing more to write now.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
    if (got < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    // Only video packets are counted, for FramesInFile and BytesPerFrame.
    if (writer) writer->NoteVideoPacket(packet->size);
    // Timestamps move from the codec's time base to the one the muxer chose.
    plat::Ff().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const int written = plat::Ff().av_interleaved_write_frame(format, packet);
    times.write += Seconds(start);
    if (written < 0) return -1;
  }
}

int VideoWriter::CODECS::SendVideo(AVFrame* frame, VideoWriter& writer, VIDEO_STEP_TIMES& times) {
  const auto start = std::chrono::steady_clock::now();
  // A null frame starts the flush that Drain needs.
  const int sent = plat::Ff().avcodec_send_frame(video, frame);
  times.encode += Seconds(start);
  if (sent < 0) return -1;
  const double write_before = times.write;
  const auto receive = std::chrono::steady_clock::now();
  const int result = WritePackets(video, video_stream, &writer, times);
  // Time spent writing packets inside the receive loop is subtracted, so that encode and write do
  // not count it twice.
  times.encode += Seconds(receive) - (times.write - write_before);
  return result;
}

int VideoWriter::CODECS::SendSound(int64_t up_to, bool last, VIDEO_STEP_TIMES& times) {
  if (!sound) return 0;
  const int frame_size = samples->nb_samples;
  for (;;) {
    // up_to is the sample total the sound should reach. After frame 0 it is 1600, so with
    // 1024-sample frames one frame goes out and 576 samples wait; after frame 1, two more frames
    // bring the total to 3072.
    const int64_t wanted = up_to - samples_sent;
    // Whole encoder frames; a shorter one only at the very end.
    if (wanted <= 0 || (wanted < frame_size && !last)) return 0;
    const int count = static_cast<int>(std::min<int64_t>(frame_size, wanted));
    const auto start = std::chrono::steady_clock::now();
    if (plat::Ff().av_frame_make_writable(samples) < 0) return -1;
    samples->nb_samples = count;
    // Past the song's end Read gives silence, so the sound track lasts as long as the video.
    song.Read(reinterpret_cast<float*>(samples->data[0]),
              reinterpret_cast<float*>(samples->data[1]), count);
    samples->pts = samples_sent;
    samples_sent += count;
    const int sent = plat::Ff().avcodec_send_frame(sound, samples);
    // The full size is restored, so the next call sees the encoder's frame size again.
    samples->nb_samples = frame_size;
    times.encode += Seconds(start);
    if (sent < 0) return -1;
    if (WritePackets(sound, sound_stream, nullptr, times) != 0) return -1;
  }
}

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter() {
  // A writer still encoding is stopped, so the file is finished with what it holds.
  if (codecs_ && thread_.joinable()) Stop();
}

int VideoWriter::PicturesPerFrame() const {
  return codecs_ && codecs_->layout == kLayoutHalf ? 2 : 1;
}

int64_t VideoWriter::SoundBytesPerSecond() const {
  // 192000 bits a second is 24000 bytes.
  return codecs_ && codecs_->sound ? kSoundBitRate / 8 : 0;
}

VideoResult VideoWriter::OpenCodecs(const VIDEO_SETTINGS& settings) {
  CODECS& c = *codecs_;
  const AVCodec* h264 = plat::Ff().avcodec_find_encoder_by_name("libx264");
  const AVCodec* aac = plat::Ff().avcodec_find_encoder_by_name("aac");
  // A song rate of 0 means a video without sound, and the AAC encoder is then not needed.
  const bool with_song = settings.song.rate > 0;
  if (!h264 || (with_song && !aac)) {
    missing_encoder_ = h264 ? "aac" : "libx264";
    return kVideoNoEncoder;
  }
  if (plat::Ff().avformat_alloc_output_context2(&c.format, nullptr, "mp4", nullptr) < 0) {
    return kVideoEncodeFailed;
  }
  // The song is opened before the file is created, so a failure here leaves no file created.
  if (with_song && c.song.Open(settings.song, kAudioRate, settings.song_start) != 0) {
    return kVideoEncodeFailed;
  }
  switch (c.file.Create(settings.path, ReserveBytes(settings.frame_count), settings.write_limit)) {
    case kOutputCreated: break;
    case kOutputExists: return kVideoFileExists;
    case kOutputNoSpace: return kVideoNoSpace;
    default: return kVideoCreateFailed;
  }
  // The muxer writes through the output file's own I/O, which the destructor keeps it from
  // freeing.
  c.format->pb = c.file.Io();
  if (c.OpenVideo(h264, settings.crf) != 0) return kVideoEncodeFailed;
  if (with_song && c.OpenSound(aac) != 0) {
    return kVideoEncodeFailed;
  }
  if (c.OpenScaler() != 0) return kVideoEncodeFailed;
  c.packet = plat::Ff().av_packet_alloc();
  if (!c.packet) return kVideoEncodeFailed;
  if (plat::Ff().avformat_write_header(c.format, nullptr) < 0) {
    // A header that fails because space ran out is reported as no space, not as an encoder fault.
    return c.file.ReserveSpent() || c.file.Broken() ? kVideoNoSpace : kVideoEncodeFailed;
  }
  c.header_written = true;
  return kVideoOk;
}

VideoResult VideoWriter::Open(const VIDEO_SETTINGS& settings) {
  // The width must divide by 4 and the height by 2: 4:2:0 halves the chroma, and the half layout
  // halves the width again.
  if (codecs_ || settings.width <= 0 || settings.height <= 0 || settings.width % 4 != 0 ||
      settings.height % 2 != 0 || !plat::FfmpegReady()) {
    return kVideoEncodeFailed;
  }
  // FFmpeg's own messages would reach standard error from the encoder
  // thread; the caller says what went wrong instead.
  plat::Ff().av_log_set_level(AV_LOG_QUIET);
  codecs_ = std::make_unique<CODECS>();
  codecs_->width = settings.width;
  codecs_->height = settings.height;
  codecs_->layout = settings.layout;
  frame_count_ = settings.frame_count;
  const VideoResult opened = OpenCodecs(settings);
  if (opened != kVideoOk) {
    // The file is ours only when it was created: a taken name is left alone.
    if (opened != kVideoFileExists) codecs_->file.Remove();
    codecs_.reset();
    return opened;
  }
  const size_t picture_bytes = static_cast<size_t>(settings.width) * settings.height * 4;
  // Each queued buffer holds all of a frame's pictures: 1600 x 900 x 4 = 5760000 bytes, and twice
  // that in the half layout.
  queue_ = std::make_unique<FrameQueue>(kQueuedFrames, picture_bytes * PicturesPerFrame());
  // The thread starts last, once everything Run uses exists.
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  return kVideoOk;
}

FRAME_BUFFER* VideoWriter::TakeFrame() {
  if (!queue_) return nullptr;
  FRAME_BUFFER* frame = queue_->TakeEmpty();
  if (frame) frame->pictures = PicturesPerFrame();
  return frame;
}

void VideoWriter::PushFrame(FRAME_BUFFER* frame) {
  if (queue_ && frame) queue_->PushFilled(frame);
}

void VideoWriter::NoteVideoPacket(int64_t bytes) {
  // Runs on the encoder thread once per video packet; count is the number of packets written so
  // far, this one included.
  const int64_t count = frames_in_file_.load(std::memory_order_relaxed) + 1;
  // The measure covers the first second, or the whole video when that is shorter. With 10 frames
  // it is 10, and the average is stored once, after the tenth packet.
  const int64_t measured = std::min<int64_t>(kMeasuredFrames, std::max<int64_t>(frame_count_, 1));
  if (count <= measured) {
    first_frames_bytes_ += bytes;
    if (count == measured) {
      bytes_per_frame_.store(first_frames_bytes_ / measured, std::memory_order_release);
    }
  }
  frames_in_file_.store(count, std::memory_order_release);
}

VideoResult VideoWriter::EncodeFrame(const FRAME_BUFFER& frame) {
  CODECS& c = *codecs_;
  const auto start = std::chrono::steady_clock::now();
  if (c.Convert(frame) != 0) return kVideoEncodeFailed;
  times_.convert += Seconds(start);
  // Sound follows the picture up to this frame's end: frame index 4 asks for 5 x 1600 = 8000
  // samples.
  const bool sent = c.SendVideo(c.picture, *this, times_) == 0 &&
                    c.SendSound((frame.index + 1) * kSamplesPerFrame, false, times_) == 0;
  // A broken file or a spent reserve is reported ahead of an encoder failure.
  if (c.file.Broken()) return kVideoWriteFailed;
  if (c.file.ReserveSpent()) return kVideoDiskFull;
  return sent ? kVideoOk : kVideoEncodeFailed;
}

VideoResult VideoWriter::Drain(int64_t frames_sent) {
  CODECS& c = *codecs_;
  // The video is flushed first, then the sound: its last short frame, and then its own flush.
  bool ok = c.SendVideo(nullptr, *this, times_) == 0;
  if (c.sound) {
    ok = ok && c.SendSound(frames_sent * kSamplesPerFrame, true, times_) == 0;
    ok = ok && plat::Ff().avcodec_send_frame(c.sound, nullptr) >= 0 &&
         c.WritePackets(c.sound, c.sound_stream, nullptr, times_) == 0;
  }
  if (c.file.Broken()) return kVideoWriteFailed;
  return ok ? kVideoOk : kVideoEncodeFailed;
}

VideoResult VideoWriter::FinishFile(VideoResult result) {
  CODECS& c = *codecs_;
  // The trailer, which holds the MP4 index, is written only into a file that has a header and
  // still takes writes.
  if (c.header_written && !c.file.Broken()) {
    const auto start = std::chrono::steady_clock::now();
    if (plat::Ff().av_write_trailer(c.format) < 0 && result == kVideoOk)
      result = kVideoEncodeFailed;
    times_.write += Seconds(start);
  }
  // A failed close turns any result into a write failure.
  if (c.file.Close() != 0 || c.file.Broken()) result = kVideoWriteFailed;
  return result;
}

void VideoWriter::Run(std::stop_token stop) {
  VideoResult result = kVideoOk;
  int64_t last_index = -1;
  // The loop ends when TakeFilled gives no frame; if a stop was requested, the result becomes
  // kVideoStopped below.
  while (FRAME_BUFFER* frame = queue_->TakeFilled(stop)) {
    result = EncodeFrame(*frame);
    last_index = frame->index;
    queue_->GiveBack(frame);
    // The first failure ends encoding, and frames still queued are not encoded.
    if (result != kVideoOk) break;
  }
  if (result == kVideoOk && stop.stop_requested()) result = kVideoStopped;
  // The encoder's last frames are worth the wait only when nothing failed;
  // a stop or a full disk keeps what the file already has.
  if (result == kVideoOk && last_index >= 0) result = Drain(last_index + 1);
  final_ = FinishFile(result);
  // Status leaves kVideoOk only here, once the thread is done.
  status_.store(final_ == kVideoOk ? kVideoOk : final_, std::memory_order_release);
  // The drawing side waiting for a buffer learns that nothing more is taken.
  queue_->Shut();
}

VideoResult VideoWriter::WaitForEnd() {
  // The join makes final_, times_ and everything else the thread wrote visible here.
  if (thread_.joinable()) thread_.join();
  return final_;
}

VideoResult VideoWriter::Finish() {
  if (!codecs_) return kVideoEncodeFailed;
  // Ending the input lets Run encode what is queued, then drain the encoders and finish the file.
  queue_->EndInput();
  return WaitForEnd();
}

VideoResult VideoWriter::Stop() {
  if (!codecs_) return kVideoEncodeFailed;
  // Run sees the stop through its token and finishes the file with what it has.
  thread_.request_stop();
  return WaitForEnd();
}

void VideoWriter::Discard() {
  if (!codecs_) return;
  Stop();
  // The file is removed only after the thread has closed it.
  codecs_->file.Remove();
}

}  // namespace video
