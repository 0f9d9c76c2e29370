#include "audio/song_decoder.h"
#include "platform/ffmpeg_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace {

// The demuxers a song may come through ("m4a" names the MP4 demuxer). A
// file that probes as anything else (a playlist, a video, an image) is
// refused.
constexpr const char* kSongFormats = "wav,ogg,flac,mp3,aac,m4a";
// The decoders a song may need, by FFmpeg's names (two for MP3 and AAC:
// FFmpeg has a float and a fixed-point one).
constexpr const char* kSongCodecs =
    "pcm_u8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le,pcm_alaw,pcm_mulaw,"
    "adpcm_ms,adpcm_ima_wav,vorbis,libvorbis,opus,libopus,flac,mp3,mp3float,aac,aac_fixed,alac";
constexpr AVCodecID kSongCodecIds[] = {
    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,     AV_CODEC_ID_PCM_S24LE,
    AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F64LE,     AV_CODEC_ID_PCM_ALAW,
    AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_ADPCM_MS,  AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_VORBIS,
    AV_CODEC_ID_OPUS,      AV_CODEC_ID_FLAC,      AV_CODEC_ID_MP3,           AV_CODEC_ID_AAC,
    AV_CODEC_ID_ALAC};
// FFmpeg's reads of the image go through a buffer of this size.
constexpr int kIoBufferBytes = 64 * 1024;

bool IsSongCodec(AVCodecID id) {
  return std::find(std::begin(kSongCodecIds), std::end(kSongCodecIds), id) !=
         std::end(kSongCodecIds);
}

int ReadPacket(void* user, uint8_t* out, int count) {
  const int64_t got = SongSourceRead(*static_cast<SONG_SOURCE*>(user), out, count);
  return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
}

int64_t SeekSource(void* user, int64_t offset, int whence) {
  SONG_SOURCE& s = *static_cast<SONG_SOURCE*>(user);
  if (whence & AVSEEK_SIZE) return s.size;
  const int64_t at = SongSourceSeek(s, offset, whence & ~AVSEEK_FORCE);
  return at >= 0 ? at : AVERROR(EINVAL);
}

// A demuxer that asks for another file (a playlist's entry, an MP4's
// external reference) gets none: the song is the image and nothing else.
int RefuseOtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// FFmpeg would write its own messages to standard error from the decoding
// thread; the viewer tells what became of the song instead.
void QuietFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { plat::Ff().av_log_set_level(AV_LOG_QUIET); });
}

// The frames a duration in the stream's time base makes at the rate;
// INT64_MAX for a claim beyond any count, -1 when there is none.
int64_t ClaimedFrames(const AVFormatContext* format, const AVStream* stream, int rate) {
  if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0) return -1;
  // A length guessed from the bit rate is no claim of the file's.
  if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
  const AVRational base = stream->time_base;
  if (base.num <= 0 || base.den <= 0) return -1;
  const double frames = static_cast<double>(stream->duration) * base.num * rate / base.den;
  if (!(frames < 9.0e18)) return INT64_MAX;
  return std::llround(frames);
}

}  // namespace

int64_t SongSourceRead(SONG_SOURCE& s, uint8_t* out, int64_t count) {
  if (count <= 0 || s.position < 0 || s.position >= s.size) return 0;
  const int64_t n = std::min(count, s.size - s.position);
  std::memcpy(out, s.data + s.position, static_cast<size_t>(n));
  s.position += n;
  return n;
}

int64_t SongSourceSeek(SONG_SOURCE& s, int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = s.position;
  } else if (whence == SEEK_END) {
    base = s.size;
  } else if (whence != SEEK_SET) {
    return -1;
  }
  // Offsets are checked before they are added: a huge one cannot overflow.
  if (offset < -base || offset > s.size - base) return -1;
  s.position = base + offset;
  return s.position;
}

// What FFmpeg holds for one open song.
struct SongDecoder::FFMPEG {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* converter = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int converter_format = -1;  // the sample format the converter takes

  ~FFMPEG() {
    plat::Ff().av_frame_free(&frame);
    plat::Ff().av_packet_free(&packet);
    plat::Ff().swr_free(&converter);
    plat::Ff().avcodec_free_context(&codec);
    plat::Ff().avformat_close_input(&format);
    if (io) plat::Ff().av_freep(&io->buffer);
    plat::Ff().avio_context_free(&io);
  }

  int OpenInput(SONG_SOURCE* source);
  int OpenCodec();
  // Sets the converter up for frames of this sample format: 16-bit
  // interleaved, the channels and the rate as they are.
  int UseConverterFor(int sample_format);
};

int SongDecoder::FFMPEG::OpenInput(SONG_SOURCE* source) {
  auto* buffer = static_cast<uint8_t*>(plat::Ff().av_malloc(kIoBufferBytes));
  if (!buffer) return -1;
  io = plat::Ff().avio_alloc_context(buffer, kIoBufferBytes, 0, source, ReadPacket, nullptr,
                                     SeekSource);
  if (!io) {
    plat::Ff().av_free(buffer);
    return -1;
  }
  format = plat::Ff().avformat_alloc_context();
  if (!format) return -1;
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->format_whitelist = plat::Ff().av_strdup(kSongFormats);
  format->codec_whitelist = plat::Ff().av_strdup(kSongCodecs);
  format->protocol_whitelist = plat::Ff().av_strdup("none");
  format->io_open = RefuseOtherFiles;
  if (!format->format_whitelist || !format->codec_whitelist || !format->protocol_whitelist)
    return -1;
  // On failure avformat_open_input frees the context (not our I/O).
  if (plat::Ff().avformat_open_input(&format, "song", nullptr, nullptr) < 0) return -1;
  if (plat::Ff().avformat_find_stream_info(format, nullptr) < 0) return -1;
  stream = plat::Ff().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  return stream >= 0 ? 0 : -1;
}

int SongDecoder::FFMPEG::OpenCodec() {
  const AVCodecParameters* params = format->streams[stream]->codecpar;
  if (!IsSongCodec(params->codec_id)) return -1;
  const AVCodec* decoder = plat::Ff().avcodec_find_decoder(params->codec_id);
  if (!decoder) return -1;
  codec = plat::Ff().avcodec_alloc_context3(decoder);
  if (!codec || plat::Ff().avcodec_parameters_to_context(codec, params) < 0) return -1;
  // One thread: the song already decodes on a helper thread of its own.
  codec->thread_count = 1;
  codec->codec_whitelist = plat::Ff().av_strdup(kSongCodecs);
  if (!codec->codec_whitelist || plat::Ff().avcodec_open2(codec, decoder, nullptr) < 0) return -1;
  packet = plat::Ff().av_packet_alloc();
  frame = plat::Ff().av_frame_alloc();
  return packet && frame ? 0 : -1;
}

int SongDecoder::FFMPEG::UseConverterFor(int sample_format) {
  if (converter && converter_format == sample_format) return 0;
  plat::Ff().swr_free(&converter);
  converter_format = -1;
  AVChannelLayout layout{};
  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    plat::Ff().av_channel_layout_default(&layout, codec->ch_layout.nb_channels);
  } else if (plat::Ff().av_channel_layout_copy(&layout, &codec->ch_layout) < 0) {
    return -1;
  }
  const int made = plat::Ff().swr_alloc_set_opts2(
      &converter, &layout, AV_SAMPLE_FMT_S16, codec->sample_rate, &layout,
      static_cast<AVSampleFormat>(sample_format), codec->sample_rate, 0, nullptr);
  plat::Ff().av_channel_layout_uninit(&layout);
  if (made < 0 || plat::Ff().swr_init(converter) < 0) return -1;
  converter_format = sample_format;
  return 0;
}

SongDecoder::SongDecoder() = default;

SongDecoder::~SongDecoder() { Close(); }

void SongDecoder::Close() {
  ff_.reset();
  rate_ = 0;
  channels_ = 0;
  frames_ = -1;
  ended_ = false;
  draining_ = false;
  decoded_any_ = false;
  pending_.clear();
  pending_frames_ = 0;
  pending_from_ = 0;
}

int SongDecoder::Open(const uint8_t* data, size_t size) {
  Close();
  if (!data || size == 0 || !plat::FfmpegReady()) return -1;
  QuietFfmpeg();
  source_ = SONG_SOURCE{data, static_cast<int64_t>(size), 0};
  ff_ = std::make_unique<FFMPEG>();
  if (ff_->OpenInput(&source_) != 0 || ff_->OpenCodec() != 0) {
    Close();
    return -1;
  }
  return OpenStream();
}

int SongDecoder::OpenStream() {
  const AVCodecContext* codec = ff_->codec;
  const int channels = codec->ch_layout.nb_channels;
  if (codec->sample_rate < kSongMinRate || codec->sample_rate > kSongMaxRate || channels < 1 ||
      channels > kSongMaxChannels) {
    Close();
    return -1;
  }
  rate_ = codec->sample_rate;
  channels_ = channels;
  frames_ = ClaimedFrames(ff_->format, ff_->format->streams[ff_->stream], rate_);
  return 0;
}

void SongDecoder::TakeFrame() {
  AVFrame* frame = ff_->frame;
  const int count = frame->nb_samples;
  // A frame whose rate or channels differ from the song's (a chained stream
  // of another kind) is left out: the song keeps one rate and one width.
  const bool fits = count > 0 && frame->sample_rate == rate_ &&
                    frame->ch_layout.nb_channels == channels_ &&
                    ff_->UseConverterFor(frame->format) == 0;
  if (fits) {
    pending_.resize(static_cast<size_t>(count) * channels_);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data())};
    const int got = plat::Ff().swr_convert(
        ff_->converter, out, count, const_cast<const uint8_t**>(frame->extended_data), count);
    pending_frames_ = std::max(got, 0);
    pending_from_ = 0;
    if (got > 0) decoded_any_ = true;
  }
  plat::Ff().av_frame_unref(frame);
}

bool SongDecoder::DecodeMore() {
  while (!ended_) {
    const int received = plat::Ff().avcodec_receive_frame(ff_->codec, ff_->frame);
    if (received == 0) {
      TakeFrame();
      return true;
    }
    // The end of the drain, or an error while draining: nothing more.
    if (received == AVERROR_EOF || draining_) break;
    // The decoder wants input (or refused a damaged packet, which is
    // skipped: the song goes on after it).
    if (plat::Ff().av_read_frame(ff_->format, ff_->packet) < 0) {
      plat::Ff().avcodec_send_packet(ff_->codec, nullptr);
      draining_ = true;
      continue;
    }
    if (ff_->packet->stream_index == ff_->stream)
      plat::Ff().avcodec_send_packet(ff_->codec, ff_->packet);
    plat::Ff().av_packet_unref(ff_->packet);
  }
  ended_ = true;
  return false;
}

int64_t SongDecoder::ReadStereo(int16_t* out, int64_t frames) {
  if (!ff_) return -1;
  int64_t done = 0;
  while (done < frames) {
    if (pending_from_ >= pending_frames_) {
      if (!DecodeMore()) break;
      continue;
    }
    const int64_t n = std::min(frames - done, pending_frames_ - pending_from_);
    const int16_t* in = pending_.data() + pending_from_ * channels_;
    const int right = channels_ > 1 ? 1 : 0;
    for (int64_t i = 0; i < n; ++i) {
      out[2 * (done + i)] = in[i * channels_];
      out[2 * (done + i) + 1] = in[i * channels_ + right];
    }
    pending_from_ += n;
    done += n;
  }
  if (done == 0 && !decoded_any_ && frames > 0) return -1;
  return done;
}
