#pragma once
#include <cstdint>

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
int IsPlatformReady();

// The desktop rectangle's right and bottom edges (headless: 1920x1080 unless
// set by SetFakeDesktop). With a window: SDL's bounds of the main display;
// when they cannot be read, 1920x1080 and -1.
int GetDesktopRect(int* right, int* bottom);
// Replaces the desktop size for tests and scripted runs; a size that is not
// positive returns to the real one.
void SetFakeDesktop(int right, int bottom);
int MoveMainWindow(int x, int y, int width, int height);

// Pumps window events; 0 to go on, non-zero once the window was closed.
int ProcessMessages();

int GetScreenWidth();
int GetScreenHeight();

}  // namespace plat
