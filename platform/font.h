#pragma once
// The default font: a font with Japanese glyphs found through fontconfig,
// rasterised by FreeType at a fixed pixel size. Internal to the platform
// layer (the 2D drawing builds its glyph atlas from it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One antialiased glyph. The bitmap's top-left pixel lies at
// (pen_x + left, baseline_y - top).
struct GLYPH_BITMAP {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  int advance = 0;                // pixels to the next pen position
  std::vector<uint8_t> coverage;  // width * height bytes, rows top to bottom
};

// Finds the font file: family "IPAexGothic" first, then any font for the
// language "ja", then any font that has the katakana U+30E2; each candidate is
// checked for that character because fontconfig answers every question with
// some font. Empty when fontconfig finds nothing at all; *japanese tells
// whether the file covers Japanese. The search runs once per process.
std::string FindDefaultFontFile(bool* japanese);

// Opens the default font at the pixel size (once; later calls reuse it).
// 0 or -1; logs one line when no Japanese font is installed.
int OpenDefaultFont(int pixel_size);
void CloseDefaultFont();
// Pixels from the text's top to the baseline, and from line to line.
int FontAscender();
int FontLineHeight();
// Rasterises one character. 0 or -1 (font not open).
int RasteriseGlyph(char32_t code, GLYPH_BITMAP& out);
// The advance of a character in pixels, -1 when the font is not open.
int GlyphAdvance(char32_t code);

// Decodes one UTF-8 character at text[pos]; returns the bytes used (at least
// 1 when pos < size). Malformed sequences (overlong, surrogate, beyond
// U+10FFFF, truncated) decode as U+FFFD using one byte.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t* code);

}  // namespace plat
