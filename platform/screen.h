#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The drawing screen: an offscreen framebuffer of W x H (colour + depth)
// that all drawing goes to; presenting copies it to the window, scaled and
// letterboxed.
int ClearDrawScreen();  // to the background colour; 0 or -1
int SetBackgroundColor(int r, int g, int b);
int Present();  // waits for the vertical blank unless switched off
int SetWaitVSync(int on);
int GetWaitVSync();
// Saves the rectangle [x1, x2) x [y1, y2) of the drawing screen as a 24-bit
// BMP file (UTF-8 path). 0 or -1.
int SaveDrawScreenBmp(int x1, int y1, int x2, int y2, const std::string& path);
// The file formats a picture of the screen can be saved in.
enum ImageFileFormat { kImageBmp = 0, kImagePng = 1 };
// PNG when the name ends in ".png" (any case), else BMP.
ImageFileFormat ImageFormatForPath(const std::string& path);
// The file bytes of the rectangle [x1, x2) x [y1, y2) in a format. 0 or -1.
int EncodeDrawScreen(int x1, int y1, int x2, int y2, ImageFileFormat format,
                     std::vector<uint8_t>& file_bytes);
// Saves the rectangle in the format its name asks for. 0 or -1.
int SaveDrawScreen(int x1, int y1, int x2, int y2, const std::string& path);
// Reads the drawing screen as RGB rows, top to bottom (tests, export).
int ReadDrawScreen(int x, int y, int width, int height, std::vector<uint8_t>& rgb);

// Reading the whole drawing screen without waiting for it: a read goes into
// one of a few GPU-side pixel buffers (slots) and is collected later, so the
// copy overlaps with drawing the next picture. The bytes are RGBA rows,
// bottom row first, width x height x 4 of them.
constexpr int kScreenReadSlots = 4;
int StartDrawScreenRead(int slot);  // 0 or -1
// Waits for the read in slot and copies it to out (size bytes). 0 or -1.
int FinishDrawScreenRead(int slot, uint8_t* out, size_t size);
// Multisampling (anti-aliasing) of the drawing screen: samples per pixel,
// 0 for none, held to what the GL offers; the screen is made again at once
// when it exists (its picture is then lost). Reads and the window see the
// resolved picture. Returns the samples in use, or -1.
int SetDrawScreenSamples(int samples);
int GetDrawScreenSamples();

// Waits until every drawing so far is done (for measuring its time).
void WaitForDrawing();

// Where a screen of inner size appears inside a window of outer size when it
// is scaled to fit, keeping its aspect, and centred (window pixels, y down).
// All zero when a size is not positive.
struct LETTERBOX {
  int x = 0, y = 0, width = 0, height = 0;
};
LETTERBOX FitLetterbox(int outer_width, int outer_height, int inner_width, int inner_height);

}  // namespace plat
