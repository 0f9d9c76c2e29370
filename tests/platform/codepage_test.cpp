/*
 * Checks the plat conversions between CP932, UTF-8 and UTF-16 against fixed tables, against lossy
 * and malformed input, against random bytes, and against glibc's iconv over every single byte,
 * every two-byte pair and every BMP character. WholeStringIconv turns each point where iconv stops
 * into one replacement string, so that its output can be compared byte for byte with the plat
 * functions. The CP932 lead-byte test is checked on its own and is also used to decide how far an
 * iconv stop skips.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One character string in both encodings; each form must convert exactly to the other, and `what`
// names the case when it fails.
struct RoundTrip {
  const char* what;
  std::string utf8;
  std::string cp932;
};

// Several cases put 0x5C, the ASCII backslash, as the second byte of a pair, so code that treats
// 0x5C as a character of its own would split those characters. The embedded-zero case uses the
// length constructor, because a plain literal would end at the zero.
const RoundTrip kRoundTrips[] = {
    {"ASCII", "abc XYZ 019 ~", "abc XYZ 019 ~"},
    {"backslash stays a backslash (not a yen sign)", "a\\b", "a\\b"},
    {"hiragana", "あ", "\x82\xA0"},
    {"katakana with trail byte 0x5C", "ソ", "\x83\x5C"},
    {"kanji with trail byte 0x5C", "表", "\x95\x5C"},
    {"two 0x5C trail bytes in a row", "ソ能", "\x83\x5C\x94\x5C"},
    {"half-width katakana", "ｱｲｳ", "\xB1\xB2\xB3"},
    {"full-width digits", "１２３", "\x82\x50\x82\x51\x82\x52"},
    {"table name", "３Ｄモデル", "\x82\x52\x82\x63\x83\x82\x83\x66\x83\x8B"},
    {"full-width tilde, CP932's own mapping", "～", "\x81\x60"},
    {"circled digit, NEC row 13", "①", "\x87\x40"},
    {"long vowel mark", "ー", "\x81\x5B"},
    {"mixed", "右足ＩＫ.bmp", "\x89\x45\x91\xAB\x82\x68\x82\x6A.bmp"},
    {"embedded zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"empty", "", ""},
};

// Each case goes through five paths, so the UTF-16 built from CP932 must equal the UTF-16 built
// from UTF-8, and both directions must match the table.
TEST(Codepage, RoundTripsBetweenCp932AndUnicode) {
  for (const RoundTrip& c : kRoundTrips) {
    EXPECT_EQ(plat::Cp932ToUtf8(c.cp932), c.utf8) << c.what;
    EXPECT_EQ(plat::Utf8ToCp932(c.utf8), c.cp932) << c.what;
    const std::u16string utf16 = plat::Cp932ToUtf16(c.cp932);
    EXPECT_EQ(plat::Utf16ToUtf8(utf16), c.utf8) << c.what;
    EXPECT_EQ(plat::Utf16ToCp932(utf16), c.cp932) << c.what;
    EXPECT_EQ(plat::Utf8ToUtf16(c.utf8), utf16) << c.what;
  }
}

// The UTF-16 output holds real Unicode code units: a character past the BMP becomes a surrogate
// pair in UTF-16 and four bytes in UTF-8.
TEST(Codepage, Utf16UnitsAreUnicodeCodeUnits) {
  EXPECT_EQ(plat::Cp932ToUtf16("\x83\x5C"), u"\u30BD");
  EXPECT_EQ(plat::Cp932ToUtf16("\xB1"), u"\uFF71");
  EXPECT_EQ(plat::Cp932ToUtf16("\x81\x60"), u"\uFF5E");
  EXPECT_EQ(plat::Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(plat::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

// UTF-8 input together with the CP932 it must become when some of its characters have no CP932
// form.
struct Lossy {
  const char* what;
  std::string utf8_in;
  std::string cp932_out;
};

TEST(Codepage, CharactersCp932LacksBecomeQuestionMarks) {
  // Each unmappable character becomes exactly one '?', whatever its UTF-8 length, and its
  // neighbours still convert. The literals are split after a hex escape so that the next letter is
  // not read as more hex digits.
  const Lossy cases[] = {
      {"emoji (outside the BMP)",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
      {"latin with accent", "caf\xC3\xA9", "caf?"},
      {"hangul", "\xED\x95\x9C", "?"},
      {"replacement character", "\xEF\xBF\xBD", "?"},
      {"invalid UTF-8 byte", "x\xFFy", "x?y"},
      {"kanji kept beside an unmappable one", "表\xF0\x9F\x98\x80ソ", "\x95\x5C?\x83\x5C"},
  };
  for (const Lossy& c : cases) EXPECT_EQ(plat::Utf8ToCp932(c.utf8_in), c.cp932_out) << c.what;
  // The split after the surrogate keeps "b" out of the escape; a lone high surrogate gives one
  // '?', just as a lone low one does.
  EXPECT_EQ(plat::Utf16ToCp932(u"a\xD800"
                               u"b"),
            "a?b")
      << "unpaired surrogate";
  EXPECT_EQ(plat::Utf16ToCp932(u"\xDC00"), "?") << "lone low surrogate";
}

struct BadInput {
  const char* what;
  std::string cp932;
  std::string utf8;
};

// Each invalid spot gives one U+FFFD and decoding goes on. A lead byte followed by a byte that
// cannot be a trail byte (end of input, control, space) uses up only itself, while an unassigned
// but well-formed pair is used up whole.
TEST(Codepage, InvalidCp932BecomesReplacementAndConversionGoesOn) {
  const std::string fffd = "\xEF\xBF\xBD";
  const BadInput cases[] = {
      {"lead byte at the end", "a\x82", "a" + fffd},
      {"lead byte before an ASCII control",
       "\x82\x0A"
       "b",
       fffd + "\nb"},
      {"lead byte before a space", "\x82 b", fffd + " b"},
      {"byte 0xFF", "x\xFFy", "x" + fffd + "y"},
      {"byte 0xA0",
       "\xA0"
       "z",
       fffd + "z"},
      {"unassigned pair counts once",
       "\x85\x40"
       "x",
       fffd + "x"},
      {"trail byte 0x5C after a lead byte still reads as a pair",
       "\x83\x5C"
       "\\",
       "ソ\\"},
  };
  for (const BadInput& c : cases) EXPECT_EQ(plat::Cp932ToUtf8(c.cp932), c.utf8) << c.what;
}

// Every byte of these ill-formed UTF-8 sequences is replaced on its own: the cut-off byte gives
// one U+FFFD, the overlong pair two, the encoded surrogate three and the value past U+10FFFF four.
TEST(Codepage, InvalidUtf8BecomesReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(plat::Utf16ToUtf8(plat::Utf8ToUtf16("\xC3")), fffd) << "cut off";
  EXPECT_EQ(plat::Utf16ToUtf8(plat::Utf8ToUtf16("\xC0\xAF")), fffd + fffd) << "overlong";
  EXPECT_EQ(plat::Utf16ToUtf8(plat::Utf8ToUtf16("\xED\xA0\x80")), fffd + fffd + fffd)
      << "encoded surrogate";
  EXPECT_EQ(plat::Utf16ToUtf8(plat::Utf8ToUtf16("\xF4\x90\x80\x80")), fffd + fffd + fffd + fffd)
      << "beyond U+10FFFF";
  EXPECT_EQ(plat::Utf16ToUtf8(u"\xD83D"), fffd) << "unpaired surrogate";
}

// Random bytes never make a conversion hang or fail, and what comes out is
// well-formed: converting it again changes nothing.
TEST(Codepage, ArbitraryBytesConvertToWellFormedText) {
  // The fixed seed makes every run produce the same strings, so a failure repeats. Each linear
  // congruential step hands out the top byte of the 32-bit state.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<char>(state >> 24);
  };
  for (int round = 0; round < 2000; ++round) {
    // Lengths cycle from 0 to 36, so empty input and input cut inside a pair both occur.
    std::string bytes(static_cast<size_t>(round % 37), '\0');
    for (char& b : bytes) b = next();
    const std::string utf8 = plat::Cp932ToUtf8(bytes);
    EXPECT_EQ(plat::Utf16ToUtf8(plat::Utf8ToUtf16(utf8)), utf8);
    // Random bytes read as UTF-8 are mostly invalid, so this exercises the lossy path. CP932 that
    // is well-formed must come back unchanged after a round trip.
    const std::string cp932 = plat::Utf8ToCp932(bytes);
    EXPECT_EQ(plat::Utf8ToCp932(plat::Cp932ToUtf8(cp932)), cp932);
  }
}

// The conversion as it was done before the tables: glibc's iconv over the
// whole string, one replacement per place it stops at. The tables must
// answer exactly like it.
class WholeStringIconv {
 public:
  // iconv_open returns (iconv_t)-1 on failure, which ok() checks; the destructor closes only a
  // descriptor that opened.
  WholeStringIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~WholeStringIconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // skip(bytes left) says how many bytes a stop passes over; EINVAL passes
  // over the rest.
  template <class Skip>
  std::string Convert(const std::string& in, const std::string& replacement, Skip skip) {
    std::string out;
    // Four output bytes per input byte plus some slack. If the buffer still fills, iconv reports
    // E2BIG, and the loop appends what was written and calls again with the buffer empty.
    std::vector<char> buffer(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    // Resets the shift state so that nothing from a previous call carries over.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (left > 0) {
      char* dst = buffer.data();
      size_t room = buffer.size();
      const size_t rc = iconv(cd_, &src, &left, &dst, &room);
      const int err = rc == static_cast<size_t>(-1) ? errno : 0;
      // Output written before a stop is kept in every case, including on an error.
      out.append(buffer.data(), buffer.size() - room);
      if (err == 0 || err == E2BIG) continue;
      out += replacement;
      // EILSEQ marks an invalid sequence at src, and `skip` says how many bytes it covers. EINVAL
      // marks an incomplete sequence at the end, so the rest of the input is dropped behind a
      // single replacement.
      const size_t n = err == EILSEQ ? skip(src, left) : left;
      src += n;
      left -= n;
      // Clears any half-read state after a stop, so the bytes after it decode from a clean start.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Builds the UTF-16 form of one code point and appends its UTF-8 form. For U+1F600: 0x1F600 -
// 0x10000 = 0xF600, and 0xF600 >> 10 = 0x3D gives 0xD83D, while 0xF600 & 0x3FF = 0x200 gives
// 0xDE00.
void AppendUtf8(std::string& s, char32_t c) {
  const std::u16string one =
      c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                  : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                   static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
  s += plat::Utf16ToUtf8(one);
}

TEST(Codepage, TablesAnswerLikeIconvOverWholeStrings) {
  WholeStringIconv decode("UTF-8", "CP932");
  WholeStringIconv encode("CP932", "UTF-8");
  // If glibc has no CP932 converter, the comparison cannot run and the test stops here.
  ASSERT_TRUE(decode.ok() && encode.ok());
  const std::string fffd = "\xEF\xBF\xBD";
  // Copies how the plat decoder spends bytes: a lead byte followed by 0x40..0xFC other than 0x7F
  // is skipped as a pair, and anything else as one byte. For example, in "\x82 b" the space is no
  // trail byte, so only 0x82 is skipped and the space still converts.
  auto cp932_skip = [](const char* p, size_t left) -> size_t {
    const auto c = static_cast<unsigned char>(p[0]);
    // With no byte after the lead byte, t is 0, which fails the trail test.
    const auto t = left >= 2 ? static_cast<unsigned char>(p[1]) : 0;
    const bool trail = t >= 0x40 && t <= 0xFC && t != 0x7F;
    return plat::IsCp932LeadByte(c) && left >= 2 && trail ? 2 : 1;
  };
  // Every byte alone, then every byte before every other byte, and each
  // byte cut off at the end.
  std::vector<std::string> cp932(1, "a");
  // The first string holds all 256 byte values in order after "a".
  for (int b = 0; b < 256; ++b) cp932[0] += static_cast<char>(b);
  // For each high byte, one string pairs it with every possible second byte and then ends with
  // that byte alone, which reaches iconv's EINVAL path when it is a lead byte.
  for (int b = 0x80; b < 256; ++b) {
    std::string s = "x";
    for (int t = 0; t < 256; ++t) s += {static_cast<char>(b), static_cast<char>(t)};
    s += static_cast<char>(b);
    cp932.push_back(s);
  }
  for (const std::string& s : cp932) {
    // s[1] is the byte under test for the pair strings, so a failure names it.
    EXPECT_EQ(plat::Cp932ToUtf8(s), decode.Convert(s, fffd, cp932_skip))
        << int(static_cast<unsigned char>(s[1]));
  }
  // Every BMP character in runs of 512, and characters past the BMP that
  // glibc drops (tag characters) or refuses.
  auto utf8_skip = [](const char* p, size_t) -> size_t {
    // Skips a whole sequence, with its length read from the first byte. Every input here is
    // well-formed, so iconv stops only at the start of a character.
    const auto c = static_cast<unsigned char>(p[0]);
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  };
  std::vector<std::string> utf8;
  // Starts 512 apart from 0x80 make 128 runs. The last run starts at 0xFE80 and goes on to
  // U+1007F, which AppendUtf8 writes as surrogate pairs. Surrogate code points themselves are left
  // out because they have no UTF-8 form.
  for (char32_t first = 0x80; first < 0x10000; first += 512) {
    std::string s = "a";
    for (char32_t c = first; c < first + 512; ++c) {
      if (c < 0xD800 || c > 0xDFFF) AppendUtf8(s, c);
    }
    utf8.push_back(s);
  }
  utf8.emplace_back("x");
  // The final BMP character checks that encoding carries on after the characters glibc drops or
  // refuses.
  for (char32_t c : {0xE0000u, 0xE0001u, 0xE007Fu, 0xE0080u, 0x1F600u, 0x10FFFFu, 0x3042u})
    AppendUtf8(utf8.back(), c);
  for (const std::string& s : utf8) {
    EXPECT_EQ(plat::Utf8ToCp932(s), encode.Convert(s, "?", utf8_skip)) << s.size();
  }
}

TEST(Codepage, LeadBytes) {
  struct Case {
    unsigned char byte;
    bool lead;
  };
  const Case cases[] = {{0x00, false}, {0x5C, false}, {0x7F, false}, {0x80, false}, {0x81, true},
                        {0x9F, true},  {0xA0, false}, {0xA1, false}, {0xDF, false}, {0xE0, true},
                        {0xEF, true},  {0xFC, true},  {0xFD, false}, {0xFF, false}};
  // The cases sit at the edges of the lead-byte ranges 0x81..0x9F and 0xE0..0xFC and just outside
  // them. The half-width bytes 0xA1..0xDF stay single bytes.
  for (const Case& c : cases) EXPECT_EQ(plat::IsCp932LeadByte(c.byte), c.lead) << int(c.byte);
}

}  // namespace
