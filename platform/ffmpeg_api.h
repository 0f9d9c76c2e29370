#pragma once
// FFmpeg's entry points, loaded on first use (the song decoder, the video
// export and its probe), so that the viewer's start links none of FFmpeg's
// libraries. Code that uses FFmpeg calls FfmpegReady() first and then the
// functions through Ff(); a missing library is logged once and the feature
// fails, never the start.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace plat {

// X(name) for every FFmpeg function the viewer calls.
#define TANDORIA_FFMPEG_FUNCTIONS(X) \
  X(av_channel_layout_copy)          \
  X(av_channel_layout_default)       \
  X(av_channel_layout_uninit)        \
  X(av_dict_free)                    \
  X(av_dict_set)                     \
  X(av_dict_set_int)                 \
  X(av_find_best_stream)             \
  X(av_frame_alloc)                  \
  X(av_frame_free)                   \
  X(av_frame_get_buffer)             \
  X(av_frame_get_side_data)          \
  X(av_frame_make_writable)          \
  X(av_frame_unref)                  \
  X(av_free)                         \
  X(av_freep)                        \
  X(av_interleaved_write_frame)      \
  X(av_log_set_level)                \
  X(av_malloc)                       \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_rescale_ts)            \
  X(av_packet_unref)                 \
  X(av_read_frame)                   \
  X(av_seek_frame)                   \
  X(av_strdup)                       \
  X(av_write_trailer)                \
  X(avcodec_alloc_context3)          \
  X(avcodec_find_decoder)            \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_free_context)            \
  X(avcodec_get_name)                \
  X(avcodec_open2)                   \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context)   \
  X(avcodec_receive_frame)           \
  X(avcodec_receive_packet)          \
  X(avcodec_send_frame)              \
  X(avcodec_send_packet)             \
  X(avformat_alloc_context)          \
  X(avformat_alloc_output_context2)  \
  X(avformat_close_input)            \
  X(avformat_find_stream_info)       \
  X(avformat_free_context)           \
  X(avformat_new_stream)             \
  X(avformat_open_input)             \
  X(avformat_write_header)           \
  X(avio_alloc_context)              \
  X(avio_context_free)               \
  X(avio_flush)                      \
  X(swr_alloc_set_opts2)             \
  X(swr_convert)                     \
  X(swr_free)                        \
  X(swr_get_out_samples)             \
  X(swr_init)                        \
  X(sws_freeContext)                 \
  X(sws_getCachedContext)            \
  X(sws_getCoefficients)             \
  X(sws_getContext)                  \
  X(sws_scale)                       \
  X(sws_setColorspaceDetails)

struct FFMPEG_API {
#define TANDORIA_FFMPEG_SLOT(name) decltype(&::name) name = nullptr;
  TANDORIA_FFMPEG_FUNCTIONS(TANDORIA_FFMPEG_SLOT)
#undef TANDORIA_FFMPEG_SLOT
};

// Loads FFmpeg's libraries and entry points the first time (thread-safe);
// false, with one line logged, when one cannot be loaded.
bool FfmpegReady();

// The entry points; valid once FfmpegReady() has returned true.
const FFMPEG_API& Ff();

}  // namespace plat
