// CP932 conversion of one million characters of each kind, both ways:
// ASCII, kana and kanji, and characters the other side lacks (U+0100 has no
// CP932 form; the byte pair 0x85 0x40 is unassigned in CP932).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/codepage.h"

namespace {

constexpr size_t kCharacters = 1000000;

enum Kind { kAscii, kKanaKanji, kLacking };

std::string Repeat(const char* unit, size_t times) {
  std::string s;
  const std::string u(unit);
  s.reserve(u.size() * times);
  for (size_t i = 0; i < times; ++i) s += u;
  return s;
}

// One million characters as UTF-8.
std::string Utf8Text(int kind) {
  switch (kind) {
    case kAscii: return Repeat("a", kCharacters);
    case kKanaKanji: return Repeat("あ表", kCharacters / 2);
    default: return Repeat("\xC4\x80", kCharacters);  // U+0100
  }
}

// One million characters (or unassigned pairs) as CP932.
std::string Cp932Text(int kind) {
  switch (kind) {
    case kAscii: return Repeat("a", kCharacters);
    case kKanaKanji: return Repeat("\x82\xA0\x95\x5C", kCharacters / 2);
    default: return Repeat("\x85\x40", kCharacters);
  }
}

void SetLabel(benchmark::State& state) {
  static const char* const kNames[] = {"ascii", "kana/kanji", "lacking"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCharacters));
}

void BM_Cp932ToUtf8(benchmark::State& state) {
  const std::string in = Cp932Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plat::Cp932ToUtf8(in));
  SetLabel(state);
}
BENCHMARK(BM_Cp932ToUtf8)->DenseRange(kAscii, kLacking)->Unit(benchmark::kMillisecond);

void BM_Cp932ToUtf16(benchmark::State& state) {
  const std::string in = Cp932Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plat::Cp932ToUtf16(in));
  SetLabel(state);
}
BENCHMARK(BM_Cp932ToUtf16)->DenseRange(kAscii, kLacking)->Unit(benchmark::kMillisecond);

void BM_Utf8ToCp932(benchmark::State& state) {
  const std::string in = Utf8Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plat::Utf8ToCp932(in));
  SetLabel(state);
}
BENCHMARK(BM_Utf8ToCp932)->DenseRange(kAscii, kLacking)->Unit(benchmark::kMillisecond);

void BM_Utf16ToCp932(benchmark::State& state) {
  const std::u16string in = plat::Utf8ToUtf16(Utf8Text(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(plat::Utf16ToCp932(in));
  SetLabel(state);
}
BENCHMARK(BM_Utf16ToCp932)->DenseRange(kAscii, kLacking)->Unit(benchmark::kMillisecond);

}  // namespace
