// How far the dance's time strays from the song over five minutes of play,
// in simulated time through the song's clock (SONG_CLOCK) and the viewer's
// play clock (PLAY_CLOCK) that takes it as its time source. The sound device
// is modelled as real ones behave: its clock runs a little off the system's
// (100 ppm), it asks for each chunk of a 48 kHz click track a chunk ahead
// of playing it (the clock assumes this: two chunks between the end of
// what was handed over and what is heard), or with a chunk more or less of
// latency than that, its requests come late by up to 5 ms, the frame loop
// runs at 60 Hz with its own jitter. The figure: the largest distance between
// the dance's time in a frame and the song's position heard then, and
// between each click heard and the dance crossing that beat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "app/play_clock.h"
#include "audio/song_clock.h"
#include "tools/fixtures/song_writer.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 1024;  // SDL's buffer at 48 kHz
constexpr double kSeconds = 300.0;
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kOneDanceFrameMs = 1000.0 / 30.0;

// The song's clock read at the simulated time, as the viewer's song source
// reads the device's.
class SimulatedSong : public PlayTimeSource {
 public:
  SimulatedSong(SONG_CLOCK& clock, const double& now) : clock_(clock), now_(now) {}
  void PlayFrom(double frames) override {
    SongClockSeek(clock_, static_cast<int64_t>(std::llround(frames / 30.0 * kRate)));
  }
  void Pause() override {}
  double PlayedFrames() override {
    return SongClockPlayed(clock_, static_cast<int64_t>(std::llround(now_ * 1e9))) / kRate * 30.0;
  }

 private:
  SONG_CLOCK& clock_;
  const double& now_;
};

struct DriftResult {
  double max_frame_drift_ms = 0.0;  // |dance time - heard position| in any frame
  double max_click_drift_ms = 0.0;  // |dance crossing a beat - click heard|
  int clicks = 0;
  int loops = 0;
};

// latency_chunks: how many chunks ahead of playing the device asks for one
// (the clock assumes one).
DriftResult Simulate(int latency_chunks, double skew_ppm, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> late(0.0, 0.005);
  std::uniform_real_distribution<double> frame_jitter(-0.002, 0.002);
  const fixtures::SongPcm song = fixtures::ClickTrack(kSeconds, 0.5, kRate, 1);
  const std::vector<int64_t> clicks = fixtures::ClickFrames(song);
  const double frame_time = 1.0 / (kRate * (1.0 + skew_ppm * 1e-6));  // device seconds per frame
  const double start = 1.0;  // the first chunk plays at t = 1 s
  // The song frame truly heard at t.
  const auto heard = [&](double t) { return t < start ? 0.0 : (t - start) / frame_time; };

  SONG_CLOCK clock;
  clock.rate = kRate;
  clock.latency_frames = 2 * kChunk;  // as the player sets it
  double t = 0.0;
  SimulatedSong source(clock, t);
  PLAY_CLOCK play;
  // A motion longer than the song: no loop in the five minutes.
  RestartPlayClock(play, static_cast<float>(kSeconds * 30.0 + 300.0), 0);
  SetPlayClockSource(play, &source, 0);
  DriftResult r;
  int64_t next_chunk = 0;
  size_t next_click = 0;
  double previous_dance = 0.0;
  double previous_t = 0.0;
  for (; t < start + kSeconds; t += kFrameSeconds + frame_jitter(random)) {
    // The device's requests up to now: chunk k is asked for latency_chunks
    // chunks before it starts playing, a little late.
    for (;;) {
      const double plays = start + static_cast<double>(next_chunk * kChunk) * frame_time;
      const double asked = plays - latency_chunks * kChunk * frame_time + late(random);
      if (asked > t) break;
      SongClockHanded(clock, (next_chunk + 1) * kChunk, kChunk,
                      static_cast<int64_t>(std::llround(asked * 1e9)));
      ++next_chunk;
    }
    AdvancePlayClock(play, static_cast<uint32_t>(std::llround(t * 1000.0)));
    const double dance = PlayClockFrame(play) / 30.0;
    if (t > start + 0.1) {
      const double drift = std::fabs(dance - heard(t) / kRate) * 1000.0;
      r.max_frame_drift_ms = std::max(r.max_frame_drift_ms, drift);
    }
    // A beat crossed in this frame: when was its click heard?
    while (next_click < clicks.size() && dance >= static_cast<double>(clicks[next_click]) / kRate) {
      const double beat = static_cast<double>(clicks[next_click]) / kRate;
      if (previous_dance < beat && t > start) {
        // When the dance passed the beat, between this frame and the last.
        const double crossed =
            previous_t + (t - previous_t) * (beat - previous_dance) / (dance - previous_dance);
        const double click_heard = start + static_cast<double>(clicks[next_click]) * frame_time;
        r.max_click_drift_ms =
            std::max(r.max_click_drift_ms, std::fabs(crossed - click_heard) * 1000.0);
        ++r.clicks;
      }
      ++next_click;
    }
    previous_dance = dance;
    previous_t = t;
  }
  r.loops = play.loops;
  return r;
}

TEST(SongDrift, FiveMinutesStayWithinOneDanceFrame) {
  struct Case {
    const char* what;
    int latency_chunks;
    double skew_ppm;
  } cases[] = {{"device as the clock assumes", 1, 100.0},
               {"slow device clock", 1, -100.0},
               {"a chunk more latency than assumed", 2, 100.0},
               {"a chunk less latency than assumed", 0, 100.0}};
  for (const Case& c : cases) {
    const DriftResult r = Simulate(c.latency_chunks, c.skew_ppm, 7);
    std::printf("  %-38s frame drift max %.1f ms, click drift max %.1f ms (%d clicks)\n", c.what,
                r.max_frame_drift_ms, r.max_click_drift_ms, r.clicks);
    EXPECT_GT(r.clicks, 590) << c.what;
    EXPECT_LT(r.max_frame_drift_ms, kOneDanceFrameMs) << c.what;
    EXPECT_LT(r.max_click_drift_ms, kOneDanceFrameMs) << c.what;
    EXPECT_EQ(r.loops, 0) << c.what;
  }
}

}  // namespace
