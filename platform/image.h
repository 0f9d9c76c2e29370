#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_types.h"

namespace plat {

// Decodes BMP, TGA, PNG or JPEG, recognised by content, never by name.
// 0, or -1 for unknown, truncated or corrupt data (out is left empty).
int DecodeImage(const uint8_t* data, size_t size, IMAGE& out);
// The same with the zero-alpha switch below given explicitly instead of
// read from the global: safe to call from several threads at once.
int DecodeImageWith(const uint8_t* data, size_t size, bool zero_alpha_opaque, IMAGE& out);

// While set, a 32-bit BMP whose alpha bytes are all 0 decodes as opaque.
void SetZeroAlphaOpaque(int on);
int GetZeroAlphaOpaque();

// Images are limited to 16384 pixels a side and 256 MiB of pixels.
// An image of the size, every byte 0. 0 or -1 (bad size).
int MakeImage(int width, int height, bool has_alpha, IMAGE& out);
// Pixels outside the image read as 0 and are not written. 0 or -1.
int GetImagePixel(const IMAGE& image, int x, int y, uint8_t rgba[4]);
int SetImagePixel(IMAGE& image, int x, int y, const uint8_t rgba[4]);
// Scales src into dst, which already has its target size, with smoothing:
// linear interpolation where an axis grows, area averaging where it shrinks.
// Colour is weighted by alpha so that transparent pixels do not bleed into
// their neighbours. dst takes src's has_alpha. 0 or -1 (bad image).
int ScaleImage(const IMAGE& src, IMAGE& dst);
// Turns the image upside down and mirrors it (a 180-degree turn). 0 or -1.
int TurnImage180(IMAGE& image);
// The alpha image's first channel becomes the colour image's alpha. 0, or
// -1 (nothing changed) when either image is bad or their sizes differ.
int MergeAlphaChannel(IMAGE& colour, const IMAGE& alpha);

// Encodes a 24-bit bottom-up BMP of RGB rows (top to bottom, 3 bytes a pixel).
// Empty for a bad size or a null pointer.
std::vector<uint8_t> EncodeBmp24(int width, int height, const uint8_t* rgb_top_down);

}  // namespace plat
