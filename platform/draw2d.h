#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// 2D drawing on the drawing screen, inside the current drawing area.
// Colours are 0x00RRGGBB values.
unsigned MakeColor(int r, int g, int b);

// Text in the default font (Japanese glyphs, no edge), UTF-8. The top-left of
// the text is at (x, y). edge is ignored when 0.
int DrawText(int x, int y, std::string_view utf8, unsigned color, unsigned edge = 0);
int DrawTextF(int x, int y, unsigned color, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int TextWidth(std::string_view utf8);
constexpr int kFontSize = 16;

// Boxes span [x1, x2) x [y1, y2).
int DrawBox(int x1, int y1, int x2, int y2, unsigned color, int filled);
int DrawCircle(int cx, int cy, int radius, unsigned color, int filled);

// The on-screen message console: lines appended here are drawn over the
// screen at every presentation from then on.
int ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ConsoleClear();
// The console's lines, oldest first (the last 30 are kept); text after the
// last line feed continues with the next call.
std::vector<std::string> ConsoleLines();

}  // namespace plat
