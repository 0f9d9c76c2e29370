// Writes the seed songs of the song decoding fuzzer: a short click track in
// every kind the decoder takes, mono and stereo.
#include <cstdio>
#include <string>

#include "platform/file.h"
#include "tools/fixtures/song_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_song_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const fixtures::SongPcm stereo = fixtures::ClickTrack(0.05, 0.02, 8000, 2);
  const fixtures::SongPcm mono = fixtures::ClickTrack(0.05, 0.02, 8000, 1);
  // Opus codes 48 kHz (or a few lower rates); MP3 and AAC take 8 kHz.
  const fixtures::SongPcm opus = fixtures::ClickTrack(0.05, 0.02, 48000, 2);
  const std::vector<uint8_t> wav = fixtures::WavImage(mono);
  int failed = plat::WriteWholeFile(dir + "/mono.wav", wav.data(), wav.size());
  struct Kind {
    const char* name;
    fixtures::SongKind kind;
    const fixtures::SongPcm* pcm;
  } kinds[] = {{"stereo.wav", fixtures::SongKind::kWav, &stereo},
               {"mono.flac", fixtures::SongKind::kFlac, &mono},
               {"stereo.ogg", fixtures::SongKind::kOggVorbis, &stereo},
               {"stereo.opus", fixtures::SongKind::kOggOpus, &opus},
               {"stereo.mp3", fixtures::SongKind::kMp3, &stereo},
               {"stereo.m4a", fixtures::SongKind::kM4a, &stereo},
               {"mono.aac", fixtures::SongKind::kAdts, &mono}};
  for (const Kind& k : kinds) {
    if (fixtures::WriteSong(dir + "/" + k.name, *k.pcm, k.kind) != 0) {
      std::fprintf(stderr, "make_song_seeds: cannot write %s\n", k.name);
      failed = 1;
    }
  }
  return failed ? 1 : 0;
}
