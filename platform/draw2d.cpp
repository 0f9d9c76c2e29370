// 2D drawing on the drawing screen in pixel coordinates (origin at the
// top-left, y down), confined to the drawing area by the scissor test. Boxes
// and discs are built from pixel-exact rectangles; text comes from a glyph
// atlas filled on demand from the default font.
#include "platform/draw2d.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/font.h"
#include "platform/gl_context.h"
#include "platform/platform_state.h"
#include "platform/view3d.h"

namespace plat {

namespace {

// One single-channel texture of 1024 by 1024 texels holds every cached glyph; texture coordinates
// are pixel positions times 1/1024.
constexpr int kAtlasSize = 1024;
// ConsolePrintf drops the oldest lines once more than this many are kept.
constexpr size_t kConsoleLines = 30;

// Pixel position and atlas texture coordinate, laid out to match vertex attributes 0 and 1 as
// CreateDraw2D sets them up (the second pair starts at offsetof u).
struct VERTEX2D {
  float x, y, u, v;
};

// Where a glyph sits in the atlas, plus its bearing from the pen (left) and from the baseline
// (top); width or height 0 means nothing is drawn but the advance still moves the pen.
struct ATLAS_GLYPH {
  int x = 0, y = 0, width = 0, height = 0;  // place in the atlas
  int left = 0, top = 0, advance = 0;
};

// The GL objects come from CreateDraw2D, the atlas from EnsureAtlas on first text; a zero program
// means drawing calls refuse with -1.
struct DRAW2D_STATE {
  GLuint program = 0;
  GLuint vao = 0;
  GLuint vbo = 0;
  GLint screen_loc = -1;
  GLint colour_loc = -1;
  GLint textured_loc = -1;
  GLint atlas_loc = -1;
  GLuint atlas = 0;
  // Shelf packing: glyphs fill rows left to right; a row is as tall as its
  // tallest glyph.
  int shelf_x = 0, shelf_y = 0, shelf_height = 0;
  // Code point to atlas place; valid only while the atlas keeps its packing, so ResetAtlas clears
  // it together with the shelf position.
  std::unordered_map<char32_t, ATLAS_GLYPH> glyphs;
};

struct CONSOLE {
  std::deque<std::string> lines;
  // Decides whether the next ConsolePrintf appends to the last line or starts a new one.
  bool last_open = false;  // the last line had no line feed yet
};

DRAW2D_STATE g_2d;
CONSOLE g_console;

// Maps pixels to clip space with y flipped: with an 800-pixel-wide screen, x 0 gives -1, x 400
// gives 0, x 800 gives +1, and y 0 gives +1 (the top).
const char* kVertex2D = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
uniform vec2 u_screen;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_position.x * 2.0 / u_screen.x - 1.0, 1.0 - a_position.y * 2.0 / u_screen.y, 0.0, 1.0);
}
)";

// Untextured shapes are opaque (alpha 1, blending off); text multiplies alpha by the atlas's
// coverage in the red channel.
const char* kFragment2D = R"(#version 330 core
uniform vec4 u_colour;
uniform int u_textured;
uniform sampler2D u_atlas;
in vec2 v_uv;
out vec4 o_colour;
void main() {
  float a = u_colour.a;
  if (u_textured != 0) a *= texture(u_atlas, v_uv).r;
  o_colour = vec4(u_colour.rgb, a);
}
)";

// Two triangles, (x1,y1) (x2,y1) (x1,y2) and (x2,y1) (x2,y2) (x1,y2), so six vertices per
// rectangle; the texture coordinates default to zero for untextured shapes.
void PushRect(std::vector<VERTEX2D>& v, float x1, float y1, float x2, float y2, float u1 = 0,
              float v1 = 0, float u2 = 0, float v2 = 0) {
  v.push_back({x1, y1, u1, v1});
  v.push_back({x2, y1, u2, v1});
  v.push_back({x1, y2, u1, v2});
  v.push_back({x2, y1, u2, v1});
  v.push_back({x2, y2, u2, v2});
  v.push_back({x1, y2, u1, v2});
}

// GL state for 2D drawing on the drawing screen.
void Begin2D(unsigned color, bool textured) {
  // Every state the 2D pass depends on is set here rather than assumed from earlier drawing; the
  // scissor confines output to the drawing area.
  BindDrawScreen();
  ApplyDrawAreaScissor();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (textured) {
    glEnable(GL_BLEND);
    // Colour blends by coverage; destination alpha becomes a + dst * (1 - a).
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_2d.atlas);
    glBindSampler(0, 0);  // the atlas's own parameters, not a model's sampler
  } else {
    glDisable(GL_BLEND);
  }
  glUseProgram(g_2d.program);
  glUniform2f(g_2d.screen_loc, static_cast<float>(GetScreenWidth()),
              static_cast<float>(GetScreenHeight()));
  // Colour is 0xRRGGBB: 0xFF8000 gives (1, 0.502, 0); alpha is always 1, coverage alone makes text
  // translucent.
  glUniform4f(g_2d.colour_loc, ((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
              (color & 0xFF) / 255.0f, 1.0f);
  glUniform1i(g_2d.textured_loc, textured ? 1 : 0);
  glUniform1i(g_2d.atlas_loc, 0);
  glBindVertexArray(g_2d.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g_2d.vbo);
}

// Relies on Begin2D having bound the vertex array and buffer; the whole buffer is reuploaded for
// every draw.
void Submit(const std::vector<VERTEX2D>& v) {
  if (v.empty()) return;
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(VERTEX2D)), v.data(),
               GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size()));
}

// Blending and depth testing are left as Begin2D set them; only the depth mask is restored.
void End2D() {
  glBindVertexArray(0);
  glUseProgram(0);
  glDepthMask(GL_TRUE);
}

void DrawRects(const std::vector<VERTEX2D>& v, unsigned color) {
  Begin2D(color, false);
  Submit(v);
  End2D();
}

// Floor of the square root; the double estimate is corrected in both directions. For 24 the
// estimate is 4 and 5 * 5 > 24, so 4 is kept.
int64_t IntSqrt(int64_t value) {
  int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
  while (s > 0 && s * s > value) --s;
  while ((s + 1) * (s + 1) <= value) ++s;
  return s;
}

// Created once and cleared to zero coverage; nearest filtering fits glyph quads drawn at exact
// pixel size, and unpack alignment 1 allows rows of any byte width.
int EnsureAtlas() {
  if (g_2d.atlas) return 0;
  glGenTextures(1, &g_2d.atlas);
  glBindTexture(GL_TEXTURE_2D, g_2d.atlas);
  std::vector<uint8_t> zero(static_cast<size_t>(kAtlasSize) * kAtlasSize, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
               zero.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return 0;
}

// The texels are not cleared; new glyphs simply overwrite old places as they are packed again from
// the top-left.
void ResetAtlas() {
  g_2d.glyphs.clear();
  g_2d.shelf_x = g_2d.shelf_y = g_2d.shelf_height = 0;
}

// Places a rasterised glyph in the atlas; false when the atlas is full.
bool PlaceGlyph(const GLYPH_BITMAP& bm, ATLAS_GLYPH* out) {
  // One texel gap to the right of and below each glyph keeps neighbours apart.
  constexpr int kPad = 1;
  out->width = bm.width;
  out->height = bm.height;
  out->left = bm.left;
  out->top = bm.top;
  out->advance = bm.advance;
  if (bm.width == 0 || bm.height == 0) return true;
  // A glyph that could never fit keeps its metrics and advance but draws nothing.
  if (bm.width + kPad > kAtlasSize || bm.height + kPad > kAtlasSize) {
    out->width = out->height = 0;  // cannot be shown; keep the advance
    return true;
  }
  // Shelf full: start a new row below the tallest glyph of this one. At shelf_x 1000 a 30-wide
  // glyph needs 1031 > 1024, so it wraps.
  if (g_2d.shelf_x + bm.width + kPad > kAtlasSize) {
    g_2d.shelf_x = 0;
    g_2d.shelf_y += g_2d.shelf_height;
    g_2d.shelf_height = 0;
  }
  // No row left: the caller flushes and resets the atlas.
  if (g_2d.shelf_y + bm.height + kPad > kAtlasSize) return false;
  out->x = g_2d.shelf_x;
  out->y = g_2d.shelf_y;
  g_2d.shelf_x += bm.width + kPad;
  g_2d.shelf_height = std::max(g_2d.shelf_height, bm.height + kPad);
  glBindTexture(GL_TEXTURE_2D, g_2d.atlas);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Coverage is read as width * height tightly packed bytes.
  glTexSubImage2D(GL_TEXTURE_2D, 0, out->x, out->y, bm.width, bm.height, GL_RED, GL_UNSIGNED_BYTE,
                  bm.coverage.data());
  return true;
}

// Draws one run of text in one colour. Lines break at '\n'.
void DrawTextRun(int x, int y, std::string_view text, unsigned color) {
  // All quads of the run are gathered and drawn in one call; the reserve is capped at 4096
  // characters.
  std::vector<VERTEX2D> quads;
  quads.reserve(std::min<size_t>(text.size(), 4096) * 6);
  Begin2D(color, true);
  const float inv = 1.0f / kAtlasSize;
  int pen_x = x;
  // y is the top of the first line; the baseline lies the font's ascender below it.
  int baseline = y + FontAscender();
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t code = 0;
    pos += DecodeUtf8(text, pos, &code);
    if (code == '\n') {
      pen_x = x;
      baseline += FontLineHeight();
      continue;
    }
    if (code == '\r') continue;
    auto it = g_2d.glyphs.find(code);
    if (it == g_2d.glyphs.end()) {
      GLYPH_BITMAP bm;
      // A glyph that fails to rasterise is skipped without advancing and is not cached, so it is
      // tried again next time.
      if (RasteriseGlyph(code, bm) != 0) continue;
      ATLAS_GLYPH g;
      // The quads gathered so far point at texels about to be overwritten, so they must be drawn
      // before the reset.
      if (!PlaceGlyph(bm, &g)) {
        // Atlas full: draw what refers to it, start it afresh.
        glBindTexture(GL_TEXTURE_2D, g_2d.atlas);
        Submit(quads);
        quads.clear();
        ResetAtlas();
        if (!PlaceGlyph(bm, &g)) continue;
      }
      glBindTexture(GL_TEXTURE_2D, g_2d.atlas);
      it = g_2d.glyphs.emplace(code, g).first;
    }
    const ATLAS_GLYPH& g = it->second;
    if (g.width > 0 && g.height > 0) {
      // top is measured upwards from the baseline, hence the subtraction in y-down pixels.
      const float x1 = static_cast<float>(pen_x + g.left);
      const float y1 = static_cast<float>(baseline - g.top);
      PushRect(quads, x1, y1, x1 + g.width, y1 + g.height, g.x * inv, g.y * inv,
               (g.x + g.width) * inv, (g.y + g.height) * inv);
    }
    // Applied even to empty glyphs such as spaces.
    pen_x += g.advance;
  }
  Submit(quads);
  End2D();
}

// Formats into a 512-byte stack buffer first; a longer result needs a second pass through the
// copy, since the first call used up args. For 700 characters: resize to 701, write with the
// terminator, trim to 700. A formatting error gives an empty string.
std::string FormatV(const char* fmt, va_list args) {
  std::string out;
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int needed = std::vsnprintf(small, sizeof small, fmt, args);
  if (needed >= 0) {
    if (static_cast<size_t>(needed) < sizeof small) {
      out.assign(small, static_cast<size_t>(needed));
    } else {
      out.resize(static_cast<size_t>(needed) + 1);
      std::vsnprintf(out.data(), out.size(), fmt, copy);
      out.resize(static_cast<size_t>(needed));
    }
  }
  va_end(copy);
  return out;
}

}  // namespace

// Returns -1 when already created or when the program fails to build; uniform locations are looked
// up once here.
int CreateDraw2D() {
  if (g_2d.program) return -1;
  g_2d.program = BuildGlProgram(kVertex2D, kFragment2D, "2D");
  if (!g_2d.program) return -1;
  g_2d.screen_loc = glGetUniformLocation(g_2d.program, "u_screen");
  g_2d.colour_loc = glGetUniformLocation(g_2d.program, "u_colour");
  g_2d.textured_loc = glGetUniformLocation(g_2d.program, "u_textured");
  g_2d.atlas_loc = glGetUniformLocation(g_2d.program, "u_atlas");
  glGenVertexArrays(1, &g_2d.vao);
  glGenBuffers(1, &g_2d.vbo);
  glBindVertexArray(g_2d.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g_2d.vbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(VERTEX2D), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(VERTEX2D),
                        reinterpret_cast<const void*>(offsetof(VERTEX2D, u)));
  glBindVertexArray(0);
  return 0;
}

// GL objects are deleted only while a context exists; the state is reset either way, so
// CreateDraw2D can run again.
void DestroyDraw2D() {
  if (HasGlContext()) {
    if (g_2d.atlas) glDeleteTextures(1, &g_2d.atlas);
    if (g_2d.vbo) glDeleteBuffers(1, &g_2d.vbo);
    if (g_2d.vao) glDeleteVertexArrays(1, &g_2d.vao);
    if (g_2d.program) glDeleteProgram(g_2d.program);
  }
  g_2d = DRAW2D_STATE{};
  CloseDefaultFont();
}

// Each channel is clamped first: (300, -5, 16) gives 0xFF0010.
unsigned MakeColor(int r, int g, int b) {
  return (static_cast<unsigned>(std::clamp(r, 0, 255)) << 16) |
         (static_cast<unsigned>(std::clamp(g, 0, 255)) << 8) |
         static_cast<unsigned>(std::clamp(b, 0, 255));
}

// x2 and y2 are exclusive; an empty or inverted box draws nothing and returns 0.
int DrawBox(int x1, int y1, int x2, int y2, unsigned color, int filled) {
  if (!IsPlatformReady() || !g_2d.program) return -1;
  if (x2 <= x1 || y2 <= y1) return 0;
  const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
  const float fx2 = static_cast<float>(x2), fy2 = static_cast<float>(y2);
  std::vector<VERTEX2D> v;
  if (filled) {
    PushRect(v, fx1, fy1, fx2, fy2);
  } else {
    // One pixel wide edges inside the box, corners drawn once.
    PushRect(v, fx1, fy1, fx2, fy1 + 1);
    // For a box 0..4 by 0..3: top row y 0, bottom row y 2, side columns x 0 and x 3 on row 1 only.
    if (y2 - y1 > 1) PushRect(v, fx1, fy2 - 1, fx2, fy2);
    if (y2 - y1 > 2) {
      PushRect(v, fx1, fy1 + 1, fx1 + 1, fy2 - 1);
      if (x2 - x1 > 1) PushRect(v, fx2 - 1, fy1 + 1, fx2, fy2 - 1);
    }
  }
  DrawRects(v, color);
  return 0;
}

int DrawCircle(int cx, int cy, int radius, unsigned color, int filled) {
  if (!IsPlatformReady() || !g_2d.program || radius < 0) return -1;
  // Pixel (x, y) belongs to the disc when (x - cx)^2 + (y - cy)^2 <= r^2; the
  // outline keeps those not inside the disc of radius r - 1.
  const int64_t r = radius;
  const int64_t r2 = r * r;
  const int64_t inner2 = (r - 1) * (r - 1);
  // Rows outside the screen are skipped; columns are left to the scissor.
  const int64_t row_first = std::max<int64_t>(static_cast<int64_t>(cy) - r, 0);
  const int64_t row_last = std::min<int64_t>(static_cast<int64_t>(cy) + r, GetScreenHeight() - 1);
  std::vector<VERTEX2D> v;
  for (int64_t row = row_first; row <= row_last; ++row) {
    const int64_t dy = row - cy;
    // Half width of the span: r 3 and dy 1 give half 2, so pixels cx-2 to cx+2, right edge
    // exclusive at cx+3.
    const int64_t half = IntSqrt(r2 - dy * dy);
    const float y1 = static_cast<float>(row), y2 = y1 + 1.0f;
    const float left = static_cast<float>(cx - half), right = static_cast<float>(cx + half + 1);
    // Rows above and below the inner disc, and all rows of a filled or zero-radius circle, are
    // whole spans.
    if (filled || radius == 0 || dy * dy > inner2) {
      PushRect(v, left, y1, right, y2);
    } else {
      const int64_t inner = IntSqrt(inner2 - dy * dy);
      // With r 3 and dy 0: inner 2, half 3, so one pixel at cx-3 and one at cx+3; when half equals
      // inner the row has no outline pixels.
      if (half > inner) {
        PushRect(v, left, y1, static_cast<float>(cx - inner), y2);
        PushRect(v, static_cast<float>(cx + inner + 1), y1, right, y2);
      }
    }
  }
  DrawRects(v, color);
  return 0;
}

int DrawText(int x, int y, std::string_view utf8, unsigned color, unsigned edge) {
  if (!IsPlatformReady() || !g_2d.program) return -1;
  if (OpenDefaultFont(kFontSize) != 0 || EnsureAtlas() != 0) return -1;
  // A nonzero edge colour draws eight copies offset by one pixel first, so the text on top appears
  // outlined.
  if (edge != 0) {
    static const int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                       {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    for (const auto& o : kOffsets) DrawTextRun(x + o[0], y + o[1], utf8, edge);
  }
  DrawTextRun(x, y, utf8, color);
  return 0;
}

int DrawTextF(int x, int y, unsigned color, const char* fmt, ...) {
  // A null format refuses with -1 before any formatting.
  if (!fmt) return -1;
  va_list args;
  va_start(args, fmt);
  const std::string text = FormatV(fmt, args);
  va_end(args);
  return DrawText(x, y, text, color);
}

// Widest line in pixels by summing advances, without rasterising; negative advances count as 0.
// "ab\nc" gives the larger of a + b and c.
int TextWidth(std::string_view utf8) {
  if (OpenDefaultFont(kFontSize) != 0) return -1;
  int widest = 0, width = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t code = 0;
    pos += DecodeUtf8(utf8, pos, &code);
    if (code == '\n') {
      width = 0;
      continue;
    }
    if (code == '\r') continue;
    width += std::max(GlyphAdvance(code), 0);
    widest = std::max(widest, width);
  }
  return widest;
}

int ConsolePrintf(const char* fmt, ...) {
  if (!fmt) return -1;
  va_list args;
  va_start(args, fmt);
  const std::string text = FormatV(fmt, args);
  va_end(args);
  // Text after the last line feed stays open: the next call continues it.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // "x\ny" splits into "x" and "y"; "x\n" into "x" and an empty piece.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    pieces.push_back(std::string_view(text).substr(start, nl - start));
  pieces.push_back(std::string_view(text).substr(start));
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    // The empty piece after a final line feed adds no line.
    if (last && pieces[i].empty()) break;
    if (i == 0 && g_console.last_open && !g_console.lines.empty())
      g_console.lines.back().append(pieces[i]);
    else
      g_console.lines.emplace_back(pieces[i]);
  }
  // An empty call changes nothing; "abc" leaves the line open, "x\n" closes it.
  if (pieces.size() > 1 || !pieces.back().empty()) g_console.last_open = !pieces.back().empty();
  while (g_console.lines.size() > kConsoleLines) g_console.lines.pop_front();
  return 0;
}

void ConsoleClear() {
  g_console.lines.clear();
  g_console.last_open = false;
}

std::vector<std::string> ConsoleLines() {
  return std::vector<std::string>(g_console.lines.begin(), g_console.lines.end());
}

// Draws over the whole screen by widening the drawing area, then restores the caller's area.
void DrawConsoleOverlay() {
  if (g_console.lines.empty() || !g_2d.program) return;
  if (OpenDefaultFont(kFontSize) != 0 || EnsureAtlas() != 0) return;
  int left, top, right, bottom;
  GetDrawArea(&left, &top, &right, &bottom);
  SetDrawArea(0, 0, GetScreenWidth(), GetScreenHeight());
  int y = 0;
  for (const std::string& line : g_console.lines) {
    DrawText(0, y, line, MakeColor(255, 255, 255), MakeColor(0, 0, 0));
    y += FontLineHeight();
  }
  SetDrawArea(left, top, right, bottom);
}

}  // namespace plat
