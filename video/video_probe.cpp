/*
 * Opens a video file with FFmpeg, either to report its streams or to decode one picture.
 * OPENED_VIDEO owns the FFmpeg objects of one look and frees them when it goes out of scope; its
 * Open finds the best video and sound streams and fails without a video one. ProbeVideoFile reads
 * every packet to count video packets and find the sound's end, then seeks back and decodes the
 * first picture for its stereo side data. DecodeVideoPicture decodes forward to one picture and
 * converts it to RGB.
 */
#include "video/video_probe.h"
#include "platform/ffmpeg_api.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/stereo3d.h>
#include <libswscale/swscale.h>
}

namespace video {

namespace {

// Owns what one look into a file opens.
struct OPENED_VIDEO {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = plat::Ff().av_packet_alloc();
  AVFrame* frame = plat::Ff().av_frame_alloc();
  SwsContext* scaler = nullptr;
  int video_stream = -1;
  int sound_stream = -1;
  ~OPENED_VIDEO() {
    plat::Ff().sws_freeContext(scaler);
    plat::Ff().av_frame_free(&frame);
    plat::Ff().av_packet_free(&packet);
    plat::Ff().avcodec_free_context(&decoder);
    plat::Ff().avformat_close_input(&format);
  }
  int Open(const std::string& path) {
    if (!packet || !frame) return -1;
    AVDictionary* options = nullptr;
    // Only the file protocol is allowed, and the path gets a file: prefix so that a name
    // containing a colon is not read as another protocol.
    plat::Ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened =
        plat::Ff().avformat_open_input(&format, ("file:" + path).c_str(), nullptr, &options);
    plat::Ff().av_dict_free(&options);
    if (opened < 0 || plat::Ff().avformat_find_stream_info(format, nullptr) < 0) return -1;
    video_stream = plat::Ff().av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    sound_stream = plat::Ff().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // A file without a video stream is refused, even when it has sound.
    return video_stream >= 0 ? 0 : -1;
  }
  int OpenDecoder() {
    const AVCodecParameters* params = format->streams[video_stream]->codecpar;
    const AVCodec* codec = plat::Ff().avcodec_find_decoder(params->codec_id);
    decoder = codec ? plat::Ff().avcodec_alloc_context3(codec) : nullptr;
    if (!decoder || plat::Ff().avcodec_parameters_to_context(decoder, params) < 0) return -1;
    return plat::Ff().avcodec_open2(decoder, codec, nullptr) < 0 ? -1 : 0;
  }
  int ToRgb(std::vector<uint8_t>& rgb) {
    const int w = frame->width, h = frame->height;
    scaler = plat::Ff().sws_getCachedContext(
        scaler, w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGB24,
        SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!scaler) return -1;
    const int space = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const int full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The source coefficients follow the frame's tags, BT.709 or the default. The output is
    // full-range RGB, with brightness 0, and contrast and saturation of 1.0 in 16.16 fixed point.
    plat::Ff().sws_setColorspaceDetails(scaler, plat::Ff().sws_getCoefficients(space), full,
                                        plat::Ff().sws_getCoefficients(space), 1, 0, 1 << 16,
                                        1 << 16);
    // Rows are packed with no padding at 3 bytes a pixel, so a 1920x1080 picture takes 6220800
    // bytes.
    rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    uint8_t* target[1] = {rgb.data()};
    const int stride[1] = {w * 3};
    return plat::Ff().sws_scale(scaler, frame->data, frame->linesize, 0, h, target, stride) == h
               ? 0
               : -1;
  }
};

// Decodes up to the picture of frame index (from 0) into v.frame. 0 or -1.
int DecodePicture(OPENED_VIDEO& v, int64_t index) {
  // seen counts pictures in the order the decoder yields them; the matching picture is left in
  // v.frame, not released.
  int64_t seen = 0;
  bool input_left = true;
  while (true) {
    const int got = plat::Ff().avcodec_receive_frame(v.decoder, v.frame);
    if (got == 0) {
      if (seen++ == index) return 0;
      plat::Ff().av_frame_unref(v.frame);
      continue;
    }
    // Any error other than a request for input ends with -1, and so does such a request after the
    // flush. An index past the last picture ends here, at end of stream.
    if (got != AVERROR(EAGAIN) || !input_left) return -1;
    if (plat::Ff().av_read_frame(v.format, v.packet) < 0) {
      input_left = false;
      // A null packet flushes the decoder, so that the pictures it holds back come out.
      plat::Ff().avcodec_send_packet(v.decoder, nullptr);
      continue;
    }
    // Packets of other streams are dropped without being sent.
    if (v.packet->stream_index == v.video_stream)
      plat::Ff().avcodec_send_packet(v.decoder, v.packet);
    plat::Ff().av_packet_unref(v.packet);
  }
}

int DecodeFirstPicture(OPENED_VIDEO& v) {
  if (v.OpenDecoder() != 0) return -1;
  // The probe has already read to the end of the file, so reading starts again from the first
  // packet.
  plat::Ff().av_seek_frame(v.format, v.video_stream, 0, AVSEEK_FLAG_BACKWARD);
  return DecodePicture(v, 0);
}

}  // namespace

int ProbeVideoFile(const std::string& path, VIDEO_FILE_INFO& info) {
  // The info is cleared first, so a failure leaves every field at its default.
  info = VIDEO_FILE_INFO{};
  if (!plat::FfmpegReady()) return -1;
  OPENED_VIDEO v;
  if (v.Open(path) != 0) return -1;
  const AVStream* video = v.format->streams[v.video_stream];
  info.width = video->codecpar->width;
  info.height = video->codecpar->height;
  info.frame_rate = av_q2d(video->avg_frame_rate);
  info.video_codec = plat::Ff().avcodec_get_name(video->codecpar->codec_id);
  const AVStream* sound = v.sound_stream >= 0 ? v.format->streams[v.sound_stream] : nullptr;
  if (sound) {
    info.has_sound = true;
    info.sound_rate = sound->codecpar->sample_rate;
    info.sound_codec = plat::Ff().avcodec_get_name(sound->codecpar->codec_id);
  }
  int64_t sound_end = 0;
  while (plat::Ff().av_read_frame(v.format, v.packet) >= 0) {
    // This counts the video stream's packets and takes them as its pictures.
    if (v.packet->stream_index == v.video_stream) ++info.video_frames;
    if (sound && v.packet->stream_index == v.sound_stream) {
      // The sound's end is the furthest packet end in the stream's time base. For example, pts
      // 46976 plus duration 1024 at 1/48000 gives 1.0 seconds.
      sound_end = std::max(sound_end, v.packet->pts + v.packet->duration);
    }
    plat::Ff().av_packet_unref(v.packet);
  }
  if (sound) info.sound_seconds = static_cast<double>(sound_end) * av_q2d(sound->time_base);
  // Only the first picture's side data is checked. A failed decode leaves stereo_packing false,
  // and the probe still succeeds.
  if (info.video_frames > 0 && DecodeFirstPicture(v) == 0) {
    info.stereo_packing =
        plat::Ff().av_frame_get_side_data(v.frame, AV_FRAME_DATA_STEREO3D) != nullptr;
  }
  return 0;
}

int DecodeVideoPicture(const std::string& path, int64_t index, std::vector<uint8_t>& rgb,
                       int& width, int& height) {
  if (!plat::FfmpegReady()) return -1;
  OPENED_VIDEO v;
  if (index < 0 || v.Open(path) != 0 || v.OpenDecoder() != 0) return -1;
  if (DecodePicture(v, index) != 0) return -1;
  width = v.frame->width;
  height = v.frame->height;
  return v.ToRgb(rgb);
}

}  // namespace video
