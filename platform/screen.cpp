// The drawing screen: an offscreen framebuffer (RGBA8 colour, 24-bit depth
// with 8-bit stencil) that every drawing goes to, multisampled when asked;
// a multisampled screen is resolved into a plain one before it is read or
// shown. GL keeps its rows bottom to
// top, so the top screen row is framebuffer row H - 1; reading back flips the
// rows into the top-down order the rest of the system uses.
#include "platform/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/image_png.h"
#include "platform/platform_state.h"

namespace plat {

namespace {

// Every GL name here is 0 when it does not exist, and DestroyDrawScreen resets the whole struct,
// so framebuffer == 0 is the "no screen" test used by each public call.
struct DRAW_SCREEN {
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth_stencil = 0;
  // All slots are generated together, so read_buffers[0] == 0 means none exist; both
  // StartDrawScreenRead and DestroyDrawScreen rely on that.
  GLuint read_buffers[kScreenReadSlots] = {};  // made on the first read
  GLuint resolved_framebuffer = 0;             // multisampled screens only
  GLuint resolved_colour = 0;
  int width = 0;
  int height = 0;
  // The sample count actually in use, 0 for a plain screen; it is written only after the
  // framebuffer proved complete.
  int samples = 0;
};

DRAW_SCREEN g_screen;
// The requested count, kept across re-creations; each CreateDrawScreen holds it to the GL limit
// again through UsableSamples.
int g_asked_samples = 0;
float g_background[3] = {0.0f, 0.0f, 0.0f};
// Remembered for GetWaitVSync; the swap interval itself is set only while a windowed context
// exists.
int g_wait_vsync = 1;

// The 64-bit sums keep x + width from overflowing int. On a 640-wide screen, x 600 with width 40
// ends at 640 and fits; width 41 does not.
bool RectInsideScreen(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0) return false;
  return static_cast<int64_t>(x) + width <= g_screen.width &&
         static_cast<int64_t>(y) + height <= g_screen.height;
}

// The renderbuffer is unbound afterwards, so no caller is left with it bound.
void RenderbufferStorage(GLuint buffer, int samples, GLenum format, int width, int height) {
  glBindRenderbuffer(GL_RENDERBUFFER, buffer);
  if (samples > 0) {
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
  } else {
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

// The plain colour framebuffer a multisampled screen resolves into.
bool MakeResolvedScreen(int width, int height) {
  glGenFramebuffers(1, &g_screen.resolved_framebuffer);
  glGenRenderbuffers(1, &g_screen.resolved_colour);
  RenderbufferStorage(g_screen.resolved_colour, 0, GL_RGBA8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, g_screen.resolved_framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            g_screen.resolved_colour);
  // On false the caller destroys the whole screen, which frees these two names as well.
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// A request of 0 or less gives 0 without asking GL. Asking 16 where GL_MAX_SAMPLES is 8 gives 8.
int UsableSamples(int asked) {
  if (asked <= 0) return 0;
  GLint most = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &most);
  return std::min(asked, static_cast<int>(most));
}

// The framebuffer that holds the finished picture: the screen, or the
// resolved copy of a multisampled one, brought up to date. The screen stays
// bound for drawing.
GLuint FinishedPicture() {
  if (g_screen.samples == 0) return g_screen.framebuffer;
  glDisable(GL_SCISSOR_TEST);  // the blit obeys the scissor test
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g_screen.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_screen.resolved_framebuffer);
  glBlitFramebuffer(0, 0, g_screen.width, g_screen.height, 0, 0, g_screen.width, g_screen.height,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, g_screen.framebuffer);
  // The blit needed the scissor test off; this turns the drawing area's scissor back on.
  ApplyDrawAreaScissor();
  return g_screen.resolved_framebuffer;
}

}  // namespace

int CreateDrawScreen(int width, int height) {
  // A second screen is refused while one exists, so a resize or sample change must
  // DestroyDrawScreen first, as SetDrawScreenSamples does.
  if (g_screen.framebuffer != 0 || width <= 0 || height <= 0) return -1;
  GLint max_rb = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_rb);
  if (width > max_rb || height > max_rb) return -1;
  const int samples = UsableSamples(g_asked_samples);
  glGenFramebuffers(1, &g_screen.framebuffer);
  glGenRenderbuffers(1, &g_screen.colour);
  glGenRenderbuffers(1, &g_screen.depth_stencil);
  RenderbufferStorage(g_screen.colour, samples, GL_RGBA8, width, height);
  RenderbufferStorage(g_screen.depth_stencil, samples, GL_DEPTH24_STENCIL8, width, height);
  // On failure DestroyDrawScreen deletes every name generated so far, since each is still recorded
  // in g_screen.
  if (samples > 0 && !MakeResolvedScreen(width, height)) {
    DestroyDrawScreen();
    return -1;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, g_screen.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g_screen.colour);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            g_screen.depth_stencil);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    DestroyDrawScreen();
    return -1;
  }
  // Size and samples are stored only after the completeness check, so a failed create leaves the
  // zeroed state.
  g_screen.samples = samples;
  g_screen.width = width;
  g_screen.height = height;
  // The new screen starts as opaque black with depth 1 and stencil 0 over its whole area. It is
  // black here, not the background colour, and the scissor is off so nothing limits the clear.
  glViewport(0, 0, width, height);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  return 0;
}

void DestroyDrawScreen() {
  // Without a context no GL call can be made, so the names are only forgotten.
  if (!HasGlContext()) {
    g_screen = DRAW_SCREEN{};
    return;
  }
  // The default framebuffer is bound first, so the screen being deleted is not left bound.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (g_screen.framebuffer) glDeleteFramebuffers(1, &g_screen.framebuffer);
  if (g_screen.colour) glDeleteRenderbuffers(1, &g_screen.colour);
  if (g_screen.depth_stencil) glDeleteRenderbuffers(1, &g_screen.depth_stencil);
  if (g_screen.read_buffers[0]) glDeleteBuffers(kScreenReadSlots, g_screen.read_buffers);
  if (g_screen.resolved_framebuffer) glDeleteFramebuffers(1, &g_screen.resolved_framebuffer);
  if (g_screen.resolved_colour) glDeleteRenderbuffers(1, &g_screen.resolved_colour);
  g_screen = DRAW_SCREEN{};
}

int SetDrawScreenSamples(int samples) {
  // A negative request counts as 0. It is stored even when there is no screen yet, so the next
  // CreateDrawScreen uses it.
  g_asked_samples = std::max(samples, 0);
  if (!HasGlContext() || g_screen.framebuffer == 0) return 0;
  const int usable = UsableSamples(g_asked_samples);
  // When the count GL allows is already in use, nothing is remade and the picture survives. For
  // example, asking 16 on a GL limit of 8 while 8 are in use.
  if (usable == g_screen.samples) return usable;
  const int width = g_screen.width, height = g_screen.height;
  DestroyDrawScreen();
  // On failure no screen remains at all.
  if (CreateDrawScreen(width, height) != 0) return -1;
  // The framebuffer name is new, so it must be bound again and its scissor reapplied.
  BindDrawScreen();
  ApplyDrawAreaScissor();
  return g_screen.samples;
}

int GetDrawScreenSamples() { return g_screen.samples; }

GLuint DrawScreenFramebuffer() { return g_screen.framebuffer; }

void BindDrawScreen() {
  glBindFramebuffer(GL_FRAMEBUFFER, g_screen.framebuffer);
  glViewport(0, 0, g_screen.width, g_screen.height);
}

int ClearDrawScreen() {
  if (!IsPlatformReady() || g_screen.framebuffer == 0) return -1;
  BindDrawScreen();
  // The whole screen, whatever the drawing area.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glClearColor(g_background[0], g_background[1], g_background[2], 1.0f);
  glClearDepth(1.0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Reapplies the drawing area's scissor after the full-screen clear.
  ApplyDrawAreaScissor();
  return 0;
}

int SetBackgroundColor(int r, int g, int b) {
  // Each channel is clamped, then scaled to 0..1: 300 becomes 1.0, -5 becomes 0.0, 128 about
  // 0.502.
  g_background[0] = std::clamp(r, 0, 255) / 255.0f;
  g_background[1] = std::clamp(g, 0, 255) / 255.0f;
  g_background[2] = std::clamp(b, 0, 255) / 255.0f;
  return 0;
}

// Uses the smaller of the two scale ratios. Worked example: outer 1920x1080, inner 640x480 gives
// scale min(3, 2.25) = 2.25, so 1440x1080 at x (1920 - 1440) / 2 = 240, y 0.
LETTERBOX FitLetterbox(int outer_width, int outer_height, int inner_width, int inner_height) {
  LETTERBOX box;
  if (outer_width <= 0 || outer_height <= 0 || inner_width <= 0 || inner_height <= 0) return box;
  const double scale = std::min(static_cast<double>(outer_width) / inner_width,
                                static_cast<double>(outer_height) / inner_height);
  // Each side is at least 1 pixel, then capped at the outer size in case rounding reaches past it.
  box.width = std::max(1, static_cast<int>(std::lround(inner_width * scale)));
  box.height = std::max(1, static_cast<int>(std::lround(inner_height * scale)));
  box.width = std::min(box.width, outer_width);
  box.height = std::min(box.height, outer_height);
  box.x = (outer_width - box.width) / 2;
  box.y = (outer_height - box.height) / 2;
  return box;
}

int Present() {
  if (!IsPlatformReady() || g_screen.framebuffer == 0) return -1;
  // Runs in both modes, before the picture is finished or copied.
  DrawConsoleOverlay();
  // There is no window to copy to; glFinish returns only once all drawing is done.
  if (IsGlContextHeadless()) {
    glFinish();
    return 0;
  }
  int dw = 0, dh = 0;
  // The drawable size is the outer size that the screen is fitted into.
  GetWindowDrawableSize(&dw, &dh);
  glDisable(GL_SCISSOR_TEST);  // the blit obeys the scissor test
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, dw, dh);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  // Clearing the whole window leaves the bars around the letterbox black.
  glClear(GL_COLOR_BUFFER_BIT);
  const LETTERBOX box = FitLetterbox(dw, dh, g_screen.width, g_screen.height);
  // The width is 0 only when the drawable size is not positive; then nothing is copied, but the
  // swap still happens.
  if (box.width > 0) {
    // FinishedPicture rebinds the screen and reapplies the scissor, so the scissor and both
    // bindings are set again after it.
    const GLuint picture = FinishedPicture();
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture);
    // Both framebuffers count rows from the bottom, so no flip is needed.
    const int y0 = dh - box.y - box.height;
    // y0 turns the box's top-down y into GL's bottom-up rows. With window height 1200, box y 60
    // and height 1080, y0 is 60. At the same size the copy is 1:1, so nearest sampling keeps
    // pixels exact; any scaling uses linear filtering.
    const bool same_size = box.width == g_screen.width && box.height == g_screen.height;
    glBlitFramebuffer(0, 0, g_screen.width, g_screen.height, box.x, y0, box.x + box.width,
                      y0 + box.height, GL_COLOR_BUFFER_BIT, same_size ? GL_NEAREST : GL_LINEAR);
  }
  SwapMainWindow();
  // The window's framebuffer was bound for the blit, so the screen and its scissor are restored
  // for the next picture.
  BindDrawScreen();
  ApplyDrawAreaScissor();
  return 0;
}

int SetWaitVSync(int on) {
  g_wait_vsync = on ? 1 : 0;
  if (HasGlContext() && !IsGlContextHeadless()) SetSwapInterval(g_wait_vsync);
  return 0;
}

int GetWaitVSync() { return g_wait_vsync; }

int ReadDrawScreen(int x, int y, int width, int height, std::vector<uint8_t>& rgb) {
  // The vector is cleared first, so every failure path returns it empty.
  rgb.clear();
  if (!IsPlatformReady() || g_screen.framebuffer == 0) return -1;
  if (!RectInsideScreen(x, y, width, height)) return -1;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  // For a multisampled screen this resolves it first, because only the resolved copy can be read.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FinishedPicture());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // The GL y is counted from the bottom. A rectangle at top y 10 with height 20 on a 480-high
  // screen starts at GL row 450.
  glReadPixels(x, g_screen.height - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba.data());
  // Puts the read binding back on the screen, which FinishedPicture left bound for drawing.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g_screen.framebuffer);
  if (glGetError() != GL_NO_ERROR) return -1;
  rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    // GL row 0 is the bottom of the rectangle.
    const uint8_t* src = &rgba[static_cast<size_t>(height - 1 - row) * width * 4];
    // Each RGBA pixel keeps its first three bytes; alpha is dropped.
    uint8_t* dst = &rgb[static_cast<size_t>(row) * width * 3];
    for (int i = 0; i < width; ++i) {
      dst[i * 3 + 0] = src[i * 4 + 0];
      dst[i * 3 + 1] = src[i * 4 + 1];
      dst[i * 3 + 2] = src[i * 4 + 2];
    }
  }
  return 0;
}

namespace {

// The bytes of one whole-screen RGBA read: 640x480 gives 1,228,800.
size_t ScreenBytes() { return static_cast<size_t>(g_screen.width) * g_screen.height * 4; }

}  // namespace

int StartDrawScreenRead(int slot) {
  if (!IsPlatformReady() || g_screen.framebuffer == 0) return -1;
  if (slot < 0 || slot >= kScreenReadSlots) return -1;
  // Each buffer is sized once to the whole screen. The size can only change through re-creation,
  // which deletes these buffers.
  if (g_screen.read_buffers[0] == 0) {
    glGenBuffers(kScreenReadSlots, g_screen.read_buffers);
    for (GLuint buffer : g_screen.read_buffers) {
      glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
      glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(ScreenBytes()), nullptr,
                   GL_STREAM_READ);
    }
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FinishedPicture());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, g_screen.read_buffers[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // Into the buffer: the call returns before the pixels are copied.
  glReadPixels(0, 0, g_screen.width, g_screen.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // While a pack buffer is bound, glReadPixels treats its pointer as an offset into that buffer.
  // Unbinding here keeps ReadDrawScreen writing to client memory.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g_screen.framebuffer);
  return glGetError() == GL_NO_ERROR ? 0 : -1;
}

int FinishDrawScreenRead(int slot, uint8_t* out, size_t size) {
  if (!IsPlatformReady() || g_screen.framebuffer == 0 || !out) return -1;
  if (slot < 0 || slot >= kScreenReadSlots || g_screen.read_buffers[slot] == 0) return -1;
  // Only the exact whole-screen size is accepted.
  if (size != ScreenBytes()) return -1;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, g_screen.read_buffers[slot]);
  // Mapping for reading waits until the copy started into this slot has finished.
  const void* pixels =
      glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size), GL_MAP_READ_BIT);
  int result = -1;
  if (pixels) {
    std::memcpy(out, pixels, size);
    // If GL reports the store corrupted on unmap, the result is -1 even though the bytes were
    // already copied.
    result = glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE ? 0 : -1;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return result;
}

void WaitForDrawing() {
  // Without a context there is nothing to wait for.
  if (HasGlContext()) glFinish();
}

ImageFileFormat ImageFormatForPath(const std::string& path) {
  // Names shorter than 4 characters, such as "a.p", are BMP.
  if (path.size() < 4) return kImageBmp;
  std::string tail = path.substr(path.size() - 4);
  // Only ASCII A-Z is lowered, so "shot.PNG" ends in ".png" and is PNG.
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".png" ? kImagePng : kImageBmp;
}

int EncodeDrawScreen(int x1, int y1, int x2, int y2, ImageFileFormat format,
                     std::vector<uint8_t>& file_bytes) {
  file_bytes.clear();
  // The rectangle is half-open and must not be empty: (0, 0, 640, 480) is the whole 640x480
  // screen.
  if (x1 < 0 || y1 < 0 || x2 <= x1 || y2 <= y1) return -1;
  std::vector<uint8_t> rgb;
  if (ReadDrawScreen(x1, y1, x2 - x1, y2 - y1, rgb) != 0) return -1;
  file_bytes = format == kImagePng ? EncodePng24(x2 - x1, y2 - y1, rgb.data())
                                   : EncodeBmp24(x2 - x1, y2 - y1, rgb.data());
  // An encoder that returns no bytes counts as failure.
  return file_bytes.empty() ? -1 : 0;
}

int SaveDrawScreen(int x1, int y1, int x2, int y2, const std::string& path) {
  if (path.empty()) return -1;
  std::vector<uint8_t> bytes;
  if (EncodeDrawScreen(x1, y1, x2, y2, ImageFormatForPath(path), bytes) != 0) return -1;
  return WriteWholeFile(path, bytes.data(), bytes.size()) == 0 ? 0 : -1;
}

int SaveDrawScreenBmp(int x1, int y1, int x2, int y2, const std::string& path) {
  if (path.empty()) return -1;
  std::vector<uint8_t> bytes;
  if (EncodeDrawScreen(x1, y1, x2, y2, kImageBmp, bytes) != 0) return -1;
  return WriteWholeFile(path, bytes.data(), bytes.size()) == 0 ? 0 : -1;
}

}  // namespace plat
