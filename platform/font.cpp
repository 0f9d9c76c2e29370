/*
 * Finds one font file through fontconfig once per process, opens it with FreeType at one pixel
 * size, and answers metrics, rendered glyphs and advances from that single open face; it also
 * decodes UTF-8 for callers walking text. FindDefaultFontFile fills g_file on its first call,
 * OpenDefaultFont reads it to fill g_font, and every other call reads g_font, so they return -1 or
 * 0 until an open succeeds. CloseDefaultFont empties g_font so a later open may pick another size,
 * but the file search itself is never repeated.
 */
#include "platform/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/log.h"

namespace plat {

namespace {

// Katakana "mo": present in every Japanese font, absent from Latin ones.
constexpr FcChar32 kProbeChar = 0x30E2;

// The search result; path stays empty when nothing was found, index picks the face inside a
// collection file, and japanese records whether that face has the probe character.
struct FONT_FILE {
  bool searched = false;
  std::string path;
  int index = 0;
  bool japanese = false;
};

// library and face are owned here and freed by CloseDefaultFont; ascender and line_height are
// whole pixels; advances caches GlyphAdvance's answers, including 0 for characters that fail to
// load.
struct OPEN_FONT {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int pixel_size = 0;
  int ascender = 0;
  int line_height = 0;
  std::unordered_map<char32_t, int> advances;
};

FONT_FILE g_file;
OPEN_FONT g_font;

// The file of a matched pattern when it has the probe character (or when
// any font will do).
bool TakeMatch(FcPattern* match, bool need_japanese, FONT_FILE* out) {
  if (!match) return false;
  FcCharSet* charset = nullptr;
  // A pattern with no charset counts as lacking the probe, so it is rejected whenever Japanese is
  // required.
  const bool has_probe = FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch &&
                         FcCharSetHasChar(charset, kProbeChar);
  FcChar8* file = nullptr;
  if ((need_japanese && !has_probe) ||
      FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch)
    return false;
  int index = 0;
  // A missing FC_INDEX leaves 0, the first face of the file.
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  // The path is copied into the std::string here, so it stays valid after the pattern and the
  // configuration are destroyed.
  out->path = reinterpret_cast<const char*>(file);
  out->index = index;
  out->japanese = has_probe;
  return true;
}

bool MatchPattern(FcConfig* config, FcPattern* pattern, bool need_japanese, FONT_FILE* out) {
  // The configuration's and the default substitutions must be applied before FcFontMatch; the
  // match is owned here and destroyed, while the input pattern stays with the caller.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  const bool ok = TakeMatch(match, need_japanese, out);
  if (match) FcPatternDestroy(match);
  return ok;
}

void SearchFontFile(FONT_FILE* out) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return;
  bool found = false;
  // 1. The font the system was made with.
  if (FcPattern* p = FcPatternCreate()) {
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("IPAexGothic"));
    found = MatchPattern(config, p, true, out);
    FcPatternDestroy(p);
  }
  // 2. Whatever fontconfig prefers for Japanese.
  if (!found) {
    if (FcPattern* p = FcPatternCreate()) {
      FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
      found = MatchPattern(config, p, true, out);
      FcPatternDestroy(p);
    }
  }
  // 3. Any installed font that has the probe character.
  if (!found) {
    FcPattern* p = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_CHARSET, nullptr);
    if (p && cs && os) {
      FcCharSetAddChar(cs, kProbeChar);
      FcPatternAddCharSet(p, FC_CHARSET, cs);
      if (FcFontSet* set = FcFontList(config, p, os)) {
        // The list holds only fonts whose charset has the probe; the first one with a file name is
        // taken, in fontconfig's list order.
        for (int i = 0; i < set->nfont && !found; ++i) found = TakeMatch(set->fonts[i], true, out);
        FcFontSetDestroy(set);
      }
    }
    if (os) FcObjectSetDestroy(os);
    if (cs) FcCharSetDestroy(cs);
    if (p) FcPatternDestroy(p);
  }
  // 4. No Japanese font: any font still draws Latin text.
  if (!found) {
    if (FcPattern* p = FcPatternCreate()) {
      FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
      // The result is ignored: when even this fails, out->path stays empty and FindDefaultFontFile
      // returns "".
      MatchPattern(config, p, false, out);
      FcPatternDestroy(p);
    }
  }
  FcConfigDestroy(config);
}

// FreeType's 26.6 values have 64 units per pixel; adding 32 rounds to the nearest pixel, e.g. 1120
// (17.5 px) gives 1152 >> 6 = 18, and 1100 gives 1132 >> 6 = 17.
int RoundPixels(FT_Pos value_26_6) { return static_cast<int>((value_26_6 + 32) >> 6); }

}  // namespace

std::string FindDefaultFontFile(bool* japanese) {
  if (!g_file.searched) {
    // Set before searching, so a search that finds nothing is not run again.
    g_file.searched = true;
    SearchFontFile(&g_file);
  }
  if (japanese) *japanese = g_file.japanese;
  return g_file.path;
}

int OpenDefaultFont(int pixel_size) {
  // Once open, the same size succeeds without reopening; any other size fails until
  // CloseDefaultFont.
  if (g_font.face) return g_font.pixel_size == pixel_size ? 0 : -1;
  // Both log lines below are written only on the call that ran the search, so repeated failed
  // opens log nothing more.
  const bool first_search = !g_file.searched;
  bool japanese = false;
  const std::string path = FindDefaultFontFile(&japanese);
  if (first_search && !japanese) {
    LogAdd(
        "No font with Japanese glyphs was found (fontconfig: \"IPAexGothic\" or lang \"ja\"); "
        "install fonts-ipaexfont-gothic. Japanese text will not show.\n");
  }
  if (path.empty()) return -1;
  if (FT_Init_FreeType(&g_font.library) != 0) {
    g_font.library = nullptr;
    return -1;
  }
  if (FT_New_Face(g_font.library, path.c_str(), g_file.index, &g_font.face) != 0 ||
      FT_Set_Pixel_Sizes(g_font.face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
    if (first_search) LogAdd("The font file %s cannot be opened\n", path.c_str());
    // Frees whatever was created so far and empties g_font, so a later call can try again.
    CloseDefaultFont();
    return -1;
  }
  g_font.pixel_size = pixel_size;
  g_font.ascender = RoundPixels(g_font.face->size->metrics.ascender);
  g_font.line_height = RoundPixels(g_font.face->size->metrics.height);
  // A font whose height metric rounds below the pixel size still gets pixel_size, e.g. 15 becomes
  // 16 at size 16.
  if (g_font.line_height < pixel_size) g_font.line_height = pixel_size;
  return 0;
}

void CloseDefaultFont() {
  if (g_font.face) FT_Done_Face(g_font.face);
  if (g_font.library) FT_Done_FreeType(g_font.library);
  g_font = OPEN_FONT{};
}

int FontAscender() { return g_font.ascender; }
int FontLineHeight() { return g_font.line_height; }

int RasteriseGlyph(char32_t code, GLYPH_BITMAP& out) {
  // Reset first, so every failing or empty return leaves no stale bitmap.
  out = GLYPH_BITMAP{};
  if (!g_font.face) return -1;
  if (FT_Load_Char(g_font.face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) {
    // A character the font cannot load draws as its missing-glyph box.
    if (FT_Load_Glyph(g_font.face, 0, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return -1;
  }
  const FT_GlyphSlot slot = g_font.face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  out.advance = RoundPixels(slot->advance.x);
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  // Spaces (no pixels) and non-grey bitmaps return 0 with advance and offsets but no coverage.
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return 0;
  out.width = static_cast<int>(bm.width);
  out.height = static_cast<int>(bm.rows);
  out.coverage.resize(static_cast<size_t>(out.width) * out.height);
  for (int row = 0; row < out.height; ++row) {
    // A negative pitch means the bitmap is stored bottom-up.
    const int src_row = bm.pitch >= 0 ? row : out.height - 1 - row;
    // Rows lie |pitch| bytes apart, which may exceed the width (e.g. width 10, pitch 12); only
    // width bytes per row are copied.
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(src_row) * std::abs(bm.pitch);
    std::copy(src, src + out.width, out.coverage.begin() + static_cast<ptrdiff_t>(row) * out.width);
  }
  return 0;
}

int GlyphAdvance(char32_t code) {
  if (!g_font.face) return -1;
  // The cache lives until CloseDefaultFont, which is also what makes a new pixel size possible.
  const auto it = g_font.advances.find(code);
  if (it != g_font.advances.end()) return it->second;
  int advance = 0;
  if (FT_Load_Char(g_font.face, code, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0)
    advance = RoundPixels(g_font.face->glyph->advance.x);
  g_font.advances.emplace(code, advance);
  return advance;
}

size_t DecodeUtf8(std::string_view text, size_t pos, char32_t* code) {
  constexpr char32_t kReplacement = 0xFFFD;
  // Past the end: 0 bytes and code 0, so a caller's loop stops.
  if (pos >= text.size()) {
    *code = 0;
    return 0;
  }
  const unsigned char c0 = static_cast<unsigned char>(text[pos]);
  if (c0 < 0x80) {
    *code = c0;
    return 1;
  }
  int extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // For example "é" is C3 A9: extra 1, value 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  if ((c0 & 0xE0) == 0xC0) {
    extra = 1;
    value = c0 & 0x1F;
    minimum = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    extra = 2;
    value = c0 & 0x0F;
    minimum = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    extra = 3;
    value = c0 & 0x07;
    minimum = 0x10000;
  } else {
    *code = kReplacement;
    return 1;
  }
  // At least extra bytes must follow pos, e.g. an E3 lead with only one byte after it is
  // truncated.
  if (text.size() - pos <= static_cast<size_t>(extra)) {
    *code = kReplacement;
    return 1;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) {
      *code = kReplacement;
      return 1;
    }
    value = (value << 6) | (c & 0x3F);
  }
  // Overlong forms fail the minimum test, e.g. C0 80 gives 0 < 0x80; since only one byte is
  // consumed, the bytes after it decode separately.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *code = kReplacement;
    return 1;
  }
  *code = value;
  return static_cast<size_t>(extra) + 1;
}

}  // namespace plat
