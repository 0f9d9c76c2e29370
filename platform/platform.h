#pragma once
#include <cstdint>

#include "platform/platform_state.h"

namespace plat {

// Window, device and life cycle. The same code runs with a window (SDL2 +
// OpenGL 3.3 core) or headless (EGL surfaceless, no window).

// Settings taken before PlatformInit.
void SetHeadless(int on);
int IsHeadless();
void SetWindowTitle(const char* utf8);
void SetWindowIconDefault();  // our own icon
int SetScreenMode(int width, int height, int bits, int hz);
void SetRunWhileInactive(int on);
int SetWindowed(int on);  // 0 on success
void SetDrawToBackBuffer();

// The model system starts with the platform and ends before it.
void SetModelSystemHooks(int (*init)(), int (*terminate)());

int PlatformInit();      // 0 or -1
int PlatformShutdown();  // runs the model system's termination, frees all
// IsPlatformReady, GetScreenWidth and GetScreenHeight: platform_state.h.

// The usable area of the desktop (without panels and docks): its top-left
// corner and size. Headless: 1920x1080 at (0, 0) unless set by
// SetFakeDesktop. With a window: SDL's usable bounds of the main display;
// when they cannot be read, 1920x1080 and -1.
int GetUsableDesktopArea(int* x, int* y, int* width, int* height);
// Replaces the desktop's usable size for tests and scripted runs; a size that
// is not positive returns to the real one.
void SetFakeDesktop(int width, int height);
int MoveMainWindow(int x, int y, int width, int height);
// Full screen on the desktop's own size, the drawing screen scaled to fit
// (letterboxed); off returns to the window. -1 without a window.
int SetFullScreen(int on);
int IsFullScreen();

// Pumps window events; 0 to go on, non-zero once the window was closed.
int ProcessMessages();

}  // namespace plat
