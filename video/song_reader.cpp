/*
 * Decodes the best audio stream of a song file into planar stereo floats at the caller's rate,
 * starting at a chosen time. Open restricts the demuxer to the listed formats and to local files,
 * opens the decoder and the resampler, and turns the start time into either leading silence or
 * samples to skip. Read always fills count samples per channel: first the silence, then samples
 * buffered in left_ and right_ from pending_from_ on, refilled by DecodeMore, then zeros after the
 * end. After a failed Open, format_ is null and Read writes only zeros.
 */
#include "video/song_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace video {

namespace {

// The song formats a user has beside a dance; no playlists, no network.
constexpr const char* kSongFormats = "wav,ogg,flac,mp3";
// Rates and channel counts of real songs. A damaged header claiming more
// would make the resampler build filters for minutes.
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;
constexpr int kMostChannels = 64;

}  // namespace

SongReader::~SongReader() { Release(); }

// Each FFmpeg free call takes null and nulls its pointer, so Release can run from both Open and
// the destructor.
void SongReader::Release() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  swr_free(&resampler_);
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
}

int SongReader::OpenDecoder() {
  // stream_ is kept so that DecodeMore can drop packets of other streams.
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_ < 0) return -1;
  const AVCodecParameters* params = format_->streams[stream_]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (!codec) return -1;
  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_ || avcodec_parameters_to_context(decoder_, params) < 0) return -1;
  if (avcodec_open2(decoder_, codec, nullptr) < 0) return -1;
  // The rate and channel count are checked only after opening, because they come from the file's
  // header.
  if (decoder_->sample_rate < kLowestRate || decoder_->sample_rate > kHighestRate) return -1;
  const int channels = decoder_->ch_layout.nb_channels;
  if (channels <= 0 || channels > kMostChannels) return -1;
  return 0;
}

int SongReader::OpenResampler(int sample_rate) {
  AVChannelLayout in_layout{};
  // An unordered layout is replaced by the default layout for its channel count, so that the
  // resampler gets a known layout.
  if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in_layout, decoder_->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in_layout, &decoder_->ch_layout) < 0) {
    return -1;
  }
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  // The output is always planar float stereo at the requested rate, so each plane fills one of
  // left_ and right_ directly. Other channel counts are mixed to two.
  const int made =
      swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_FLTP, sample_rate, &in_layout,
                          decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (made < 0 || swr_init(resampler_) < 0) return -1;
  return 0;
}

int SongReader::Open(const std::string& path, int sample_rate, double start_seconds) {
  Release();
  format_ = avformat_alloc_context();
  if (!format_) return -1;
  format_->format_whitelist = av_strdup(kSongFormats);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // "file:" keeps a name with a colon from being taken for a protocol.
  const int opened = avformat_open_input(&format_, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return -1;  // avformat_open_input frees the context
  if (avformat_find_stream_info(format_, nullptr) < 0 || OpenDecoder() != 0 ||
      OpenResampler(sample_rate) != 0) {
    Release();
    return -1;
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) {
    Release();
    return -1;
  }
  // At 48000 Hz, a start of -0.5 s gives 24000 samples of silence, and a start of 2.0 s gives
  // 96000 samples to skip.
  const int64_t start = std::llround(start_seconds * sample_rate);
  silence_left_ = start < 0 ? -start : 0;
  skip_left_ = start > 0 ? start : 0;
  ended_ = false;
  return 0;
}

void SongReader::Resample(const uint8_t** input, int input_count) {
  // swr_get_out_samples gives the most output that input_count samples plus what the resampler
  // holds can produce. With no input at the end, it is what remains to flush.
  const int room = swr_get_out_samples(resampler_, input_count);
  if (room <= 0) return;
  const size_t at = left_.size();
  left_.resize(at + static_cast<size_t>(room));
  right_.resize(at + static_cast<size_t>(room));
  uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left_.data() + at),
                     reinterpret_cast<uint8_t*>(right_.data() + at)};
  const int got = swr_convert(resampler_, out, room, input, input_count);
  // The buffers shrink back to what was really converted. An error counts as zero samples.
  left_.resize(at + static_cast<size_t>(std::max(got, 0)));
  right_.resize(left_.size());
}

void SongReader::TakeDecodedFrame() {
  Resample(const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
  av_frame_unref(frame_);
}

bool SongReader::DecodeMore() {
  if (ended_) return false;
  // A packet can yield several frames, so a frame already waiting in the decoder is taken before
  // reading a new packet.
  if (avcodec_receive_frame(decoder_, frame_) == 0) {
    TakeDecodedFrame();
    return true;
  }
  while (av_read_frame(format_, packet_) >= 0) {
    const bool ours = packet_->stream_index == stream_;
    // A damaged packet is skipped; the song goes on after it.
    if (ours) avcodec_send_packet(decoder_, packet_);
    av_packet_unref(packet_);
    if (ours && avcodec_receive_frame(decoder_, frame_) == 0) {
      TakeDecodedFrame();
      return true;
    }
  }
  // The end: what the decoder and the resampler still hold.
  avcodec_send_packet(decoder_, nullptr);
  while (avcodec_receive_frame(decoder_, frame_) == 0) TakeDecodedFrame();
  Resample(nullptr, 0);
  ended_ = true;
  return true;
}

// For example, with 1000 samples to skip and 300 buffered, all 300 are dropped and 700 remain.
// Read then sees skip_left_ > 0 and decodes more.
void SongReader::SkipPending() {
  const size_t available = left_.size() - pending_from_;
  const size_t skip =
      static_cast<size_t>(std::min<int64_t>(skip_left_, static_cast<int64_t>(available)));
  pending_from_ += skip;
  skip_left_ -= static_cast<int64_t>(skip);
}

void SongReader::Read(float* left, float* right, int count) {
  int done = 0;
  // For example, with 1500 samples of silence left and count 1024, the whole call is zeros and 476
  // remain for the next call.
  const int silence = static_cast<int>(std::min<int64_t>(silence_left_, count));
  std::fill(left, left + silence, 0.0f);
  std::fill(right, right + silence, 0.0f);
  silence_left_ -= silence;
  done = silence;
  while (done < count && format_) {
    SkipPending();
    const size_t available = left_.size() - pending_from_;
    if (available == 0 || skip_left_ > 0) {
      // The consumed front is erased only before decoding more, so the buffers hold only unread
      // samples plus one new frame.
      left_.erase(left_.begin(), left_.begin() + static_cast<ptrdiff_t>(pending_from_));
      right_.erase(right_.begin(), right_.begin() + static_cast<ptrdiff_t>(pending_from_));
      pending_from_ = 0;
      if (!DecodeMore()) break;
      continue;
    }
    const size_t take = std::min(available, static_cast<size_t>(count - done));
    std::memcpy(left + done, left_.data() + pending_from_, take * sizeof(float));
    std::memcpy(right + done, right_.data() + pending_from_, take * sizeof(float));
    pending_from_ += take;
    done += static_cast<int>(take);
  }
  // Whatever the song could not supply, after its end or a failed Open, is filled with zeros.
  std::fill(left + done, left + count, 0.0f);
  std::fill(right + done, right + count, 0.0f);
}

}  // namespace video
