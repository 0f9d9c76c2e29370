// UTF-8 decoding, the default font's search and the window icon.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/font.h"
#include "platform/icon.h"

namespace {

// Each case decodes from offset 0; any malformed start yields U+FFFD and consumes exactly one
// byte, so a caller resumes at the very next byte instead of skipping the length the lead byte
// claims.
TEST(Utf8, DecodesWellFormedAndReplacesMalformedSequences) {
  struct Case {
    std::string_view bytes;
    char32_t code;
    size_t used;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"A"sv, U'A', 1},
      {"\xC3\xA9"sv, 0xE9, 2},
      {"\xE3\x83\xA2"sv, 0x30E2, 3},  // katakana mo
      {"\xF0\x9F\x98\x80"sv, 0x1F600, 4},
      {"\xC0\xAF"sv, 0xFFFD, 1},          // overlong '/'
      {"\xE0\x80\xAF"sv, 0xFFFD, 1},      // overlong
      {"\xED\xA0\x80"sv, 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80"sv, 0xFFFD, 1},  // beyond U+10FFFF
      {"\xE3\x83"sv, 0xFFFD, 1},          // truncated
      {"\xE3\x41\x41"sv, 0xFFFD, 1},      // bad continuation
      {"\x80"sv, 0xFFFD, 1},              // stray continuation
      {"\xFF"sv, 0xFFFD, 1},
      {"\0"sv, 0, 1},
  };
  for (const Case& c : cases) {
    // The sentinel 1234 shows the decoder writes the code point in every case, including the NUL
    // case where the expected value is 0.
    char32_t code = 1234;
    EXPECT_EQ(plat::DecodeUtf8(c.bytes, 0, &code), c.used) << std::string(c.bytes);
    EXPECT_EQ(code, c.code) << std::string(c.bytes);
  }
  char32_t code = 1;
  // Offset 2 is the end of "ab", so no byte is consumed and 0 is returned; the written value is
  // not checked.
  EXPECT_EQ(plat::DecodeUtf8("ab", 2, &code), 0u);
}

TEST(Utf8, WalksAWholeString) {
  const std::string text = "モデル\xFFok";
  std::vector<char32_t> codes;
  // The loop advances by the returned length, which is at least 1 before the end, so the stray
  // 0xFF byte costs one step and the walk never stalls.
  for (size_t pos = 0; pos < text.size();) {
    char32_t c;
    pos += plat::DecodeUtf8(text, pos, &c);
    codes.push_back(c);
  }
  EXPECT_EQ(codes, (std::vector<char32_t>{0x30E2, 0x30C7, 0x30EB, 0xFFFD, U'o', U'k'}));
}

TEST(DefaultFont, IsAJapaneseFont) {
  bool japanese = false;
  // The flag reports whether the found font has Japanese glyphs; an empty path means no font was
  // found at all.
  const std::string path = plat::FindDefaultFontFile(&japanese);
  ASSERT_FALSE(path.empty()) << "fontconfig found no font at all";
  EXPECT_TRUE(japanese) << path << " lacks Japanese glyphs; install fonts-ipaexfont-gothic";
  // The font is opened at 16 pixels, so the ascender must lie in (8, 16] and the line height must
  // be at least 16.
  ASSERT_EQ(plat::OpenDefaultFont(16), 0);
  EXPECT_GT(plat::FontAscender(), 8);
  EXPECT_LE(plat::FontAscender(), 16);
  EXPECT_GE(plat::FontLineHeight(), 16);
  plat::GLYPH_BITMAP glyph;
  // Coverage holds one byte per pixel, width * height in all, and the advance must equal what
  // GlyphAdvance reports for the same code point.
  ASSERT_EQ(plat::RasteriseGlyph(0x30E2, glyph), 0);
  EXPECT_GT(glyph.width, 4);
  EXPECT_GT(glyph.height, 4);
  EXPECT_EQ(glyph.coverage.size(), static_cast<size_t>(glyph.width) * glyph.height);
  EXPECT_GE(glyph.advance, 14);  // a full-width character at 16 px
  EXPECT_EQ(plat::GlyphAdvance(0x30E2), glyph.advance);
  // A space has a positive advance but an empty coverage buffer, so text layout still moves past
  // it.
  ASSERT_EQ(plat::RasteriseGlyph(U' ', glyph), 0);
  EXPECT_GT(glyph.advance, 0);
  EXPECT_TRUE(glyph.coverage.empty());
  // Once the font is closed, both glyph queries return -1.
  plat::CloseDefaultFont();
  EXPECT_EQ(plat::GlyphAdvance(U'a'), -1);
  EXPECT_EQ(plat::RasteriseGlyph(U'a', glyph), -1);
}

TEST(WindowIcon, IsDrawnInCode) {
  std::vector<uint8_t> rgba;
  // Sizes 8 and 1024 are refused; 64 gives 64 * 64 pixels of 4 bytes each.
  EXPECT_EQ(plat::MakeWindowIcon(8, rgba), -1);
  EXPECT_EQ(plat::MakeWindowIcon(1024, rgba), -1);
  ASSERT_EQ(plat::MakeWindowIcon(64, rgba), 0);
  ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
  // Reads byte 3 of pixel (x, y) in a buffer whose rows are 64 pixels wide.
  auto alpha = [&](int x, int y) { return rgba[(static_cast<size_t>(y) * 64 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0) << "rounded corner is transparent";
  EXPECT_EQ(alpha(32, 32), 255);
  EXPECT_EQ(alpha(32, 2), 255);
  // The two discs differ in colour left and right of the overlap.
  const size_t left = (32 * 64 + 14) * 4, right = (32 * 64 + 50) * 4;
  // Only byte 0 of each pixel is compared here.
  EXPECT_NE(rgba[left], rgba[right]);
}

}  // namespace
