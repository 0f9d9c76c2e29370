// Decoding a four-minute song of each kind whole (what the viewer's helper
// thread does before the song has played through, and what a batch video
// export waits for), and resampling it to the video's rate. The song is
// generated: chords of a few partials that change every half second, a
// click on every beat, and a little noise, 44.1 kHz stereo (Opus: 48 kHz).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/song_decoder.h"
#include "platform/file.h"
#include "tools/fixtures/song_writer.h"
#include "video/song_track.h"

namespace {

using fixtures::SongKind;

constexpr double kSeconds = 240.0;

fixtures::SongPcm MusicLike(int rate) {
  fixtures::SongPcm pcm = fixtures::ClickTrack(kSeconds, 0.5, rate, 2);
  uint32_t noise = 1;
  for (int64_t f = 0; f < pcm.frames(); ++f) {
    const double t = static_cast<double>(f) / rate;
    const double root = 110.0 * std::pow(2.0, static_cast<int>(t * 2) % 12 / 12.0);
    double v = 0.0;
    for (int k = 1; k <= 4; ++k) v += std::sin(2 * M_PI * root * k * 1.5 * t) / k;
    noise = noise * 1664525u + 1013904223u;
    v = v * 6000.0 + static_cast<double>(noise >> 20) - 2048.0;
    for (int c = 0; c < 2; ++c) {
      int16_t& s = pcm.samples[static_cast<size_t>(2 * f + c)];
      s = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, s * 0.5 + v)));
    }
  }
  return pcm;
}

struct KIND {
  const char* name;
  SongKind kind;
  int rate;
};
const KIND kKinds[] = {{"wav", SongKind::kWav, 44100},       {"flac", SongKind::kFlac, 44100},
                       {"ogg", SongKind::kOggVorbis, 44100}, {"opus", SongKind::kOggOpus, 48000},
                       {"mp3", SongKind::kMp3, 44100},       {"m4a", SongKind::kM4a, 44100},
                       {"aac", SongKind::kAdts, 44100}};

// The song's file image, written once per kind.
const std::vector<uint8_t>& SongImage(int kind) {
  static std::vector<uint8_t> images[std::size(kKinds)];
  std::vector<uint8_t>& image = images[kind];
  if (image.empty()) {
    const std::string path =
        "/tmp/tandoria_song_bench_" + std::to_string(getpid()) + "." + kKinds[kind].name;
    if (fixtures::WriteSong(path, MusicLike(kKinds[kind].rate), kKinds[kind].kind) == 0) {
      plat::ReadWholeFile(path, image);
    }
    std::remove(path.c_str());
  }
  return image;
}

void BM_DecodeSong(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& image = SongImage(kind);
  if (image.empty()) {
    state.SkipWithError("the song cannot be written");
    return;
  }
  std::vector<int16_t> out(2 * 16384);
  int64_t frames = 0;
  for (auto _ : state) {
    SongDecoder decoder;
    if (decoder.Open(image.data(), image.size()) != 0) {
      state.SkipWithError("the song cannot be decoded");
      return;
    }
    frames = 0;
    for (int64_t got; (got = decoder.ReadStereo(out.data(), 16384)) > 0;) frames += got;
  }
  state.SetLabel(std::string(kKinds[kind].name) + ", " + std::to_string(image.size() / 1024) +
                 " KB, " + std::to_string(frames) + " frames");
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSong)->DenseRange(0, std::size(kKinds) - 1)->Unit(benchmark::kMillisecond);

// The export's share: four minutes of decoded 44.1 kHz frames to 48 kHz.
void BM_ResampleForVideo(benchmark::State& state) {
  const fixtures::SongPcm pcm = MusicLike(44100);
  video::SONG_FRAMES song;
  song.rate = pcm.rate;
  song.copy = [&pcm](int64_t from, int16_t* out, int64_t count) {
    for (int64_t i = 0; i < 2 * count; ++i) {
      const int64_t at = 2 * from + i;
      out[i] = at >= 0 && at < static_cast<int64_t>(pcm.samples.size())
                   ? pcm.samples[static_cast<size_t>(at)]
                   : 0;
    }
  };
  std::vector<float> left(1024), right(1024);
  const int64_t wanted = static_cast<int64_t>(kSeconds * 48000);
  for (auto _ : state) {
    video::SongTrack track;
    track.Open(song, 48000, 0.0);
    for (int64_t done = 0; done < wanted; done += 1024) track.Read(left.data(), right.data(), 1024);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleForVideo)->Unit(benchmark::kMillisecond);

}  // namespace
