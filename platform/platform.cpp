// The platform's life cycle: settings taken before initialisation, the GL
// context with the drawing screen and the drawing units, the model system's
// start and end, window events and the desktop rectangle.
#include "platform/platform.h"

#include <SDL2/SDL.h>

#include <string>

#include "platform/gl_context.h"
#include "platform/input.h"
#include "platform/screen.h"

namespace plat {

namespace {

constexpr int kMaxScreenSide = 16384;

struct PLATFORM_SETTINGS {
  int headless = 0;
  std::string title = "Tandoria";
  int own_icon = 0;
  int windowed = 1;
  int run_while_inactive = 0;
  bool fake_desktop = false;
  int fake_right = 1920;
  int fake_bottom = 1080;
  int (*init_hook)() = nullptr;
  int (*terminate_hook)() = nullptr;
};

PLATFORM_SETTINGS g_settings;
bool g_quit_requested = false;

// Frees whatever PlatformInit had built, in reverse order. Each step copes
// with its unit never having been created.
void TearDown() {
  CloseTextureKind();
  DestroyDraw2D();
  DestroyView3D();
  DestroyDrawScreen();
  DestroyGlContext();
  SetDrawScreenSamples(0);  // the next start asks again
}

}  // namespace

void SetHeadless(int on) {
  if (!IsPlatformReady()) g_settings.headless = on ? 1 : 0;
}
int IsHeadless() { return g_settings.headless; }

void SetWindowTitle(const char* utf8) {
  g_settings.title = utf8 ? utf8 : "";
  if (IsPlatformReady()) SetMainWindowTitle(g_settings.title);
}

void SetWindowIconDefault() { g_settings.own_icon = 1; }

int SetScreenMode(int width, int height, int bits, int hz) {
  if (width <= 0 || height <= 0 || width > kMaxScreenSide || height > kMaxScreenSide) return -1;
  if (bits != 16 && bits != 24 && bits != 32) return -1;
  if (hz < 0) return -1;
  if (IsPlatformReady()) {
    // A new size replaces the drawing screen; its contents are lost.
    DestroyDrawScreen();
    if (CreateDrawScreen(width, height) != 0) {
      CreateDrawScreen(GetScreenWidth(), GetScreenHeight());
      return -1;
    }
    ResetView3D(width, height);
  }
  SetScreenSize(width, height);
  return 0;
}

void SetRunWhileInactive(int on) { g_settings.run_while_inactive = on ? 1 : 0; }

int SetWindowed(int on) {
  if (IsPlatformReady()) return -1;
  g_settings.windowed = on ? 1 : 0;
  return 0;
}

// Every drawing goes to the offscreen drawing screen anyway.
void SetDrawToBackBuffer() {}

void SetModelSystemHooks(int (*init)(), int (*terminate)()) {
  g_settings.init_hook = init;
  g_settings.terminate_hook = terminate;
}

int PlatformInit() {
  if (IsPlatformReady()) return -1;
  GL_CONTEXT_SETTINGS cs;
  cs.headless = g_settings.headless != 0;
  cs.fullscreen = g_settings.windowed == 0;
  cs.title = g_settings.title;
  cs.own_icon = g_settings.own_icon != 0;
  cs.width = GetScreenWidth();
  cs.height = GetScreenHeight();
  cs.swap_interval = GetWaitVSync() ? 1 : 0;
  if (CreateGlContext(cs) != 0) return -1;
  if (CreateDrawScreen(GetScreenWidth(), GetScreenHeight()) != 0 || CreateView3D() != 0 ||
      CreateDraw2D() != 0 || OpenTextureKind() != 0) {
    TearDown();
    return -1;
  }
  ResetView3D(GetScreenWidth(), GetScreenHeight());
  g_quit_requested = false;
  SetPlatformReady(true);
  if (g_settings.init_hook && g_settings.init_hook() != 0) {
    SetPlatformReady(false);
    TearDown();
    return -1;
  }
  return 0;
}

int PlatformShutdown() {
  if (!IsPlatformReady()) return -1;
  // The model system frees its models (and their textures) while the handle
  // tables and the GL context still exist.
  if (g_settings.terminate_hook) g_settings.terminate_hook();
  SetPlatformReady(false);
  TearDown();
  return 0;
}

void SetFakeDesktop(int width, int height) {
  g_settings.fake_desktop = width > 0 && height > 0;
  g_settings.fake_right = width;
  g_settings.fake_bottom = height;
}

int GetUsableDesktopArea(int* x, int* y, int* width, int* height) {
  SDL_Rect area{0, 0, 1920, 1080};
  int rc = 0;
  if (g_settings.fake_desktop) {
    area.w = g_settings.fake_right;
    area.h = g_settings.fake_bottom;
  } else if (!g_settings.headless) {
    // Usually asked before the window exists: the video system is started
    // just for the question (SDL counts the users of a subsystem).
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      SDL_Rect usable;
      if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        area = usable;
      } else {
        rc = -1;
      }
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    } else {
      rc = -1;
    }
  }
  if (x) *x = area.x;
  if (y) *y = area.y;
  if (width) *width = area.w;
  if (height) *height = area.h;
  return rc;
}

int MoveMainWindow(int x, int y, int width, int height) {
  if (g_settings.headless) return 0;
  return SetMainWindowRect(x, y, width, height);
}

int SetFullScreen(int on) {
  if (!IsPlatformReady() || g_settings.headless) return -1;
  return SetMainWindowFullScreen(on);
}

int IsFullScreen() {
  return IsPlatformReady() && !g_settings.headless ? IsMainWindowFullScreen() : 0;
}

int ProcessMessages() {
  if (!IsPlatformReady() || IsGlContextHeadless()) return 0;
  StartInputFrame();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) g_quit_requested = true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)
      g_quit_requested = true;
    if (event.type == SDL_MOUSEBUTTONDOWN) NoteMouseButtonDown(event.button.button);
    if (event.type == SDL_KEYDOWN && !event.key.repeat) NoteKeyDown(event.key.keysym.scancode);
    if (event.type == SDL_DROPBEGIN) NoteDropBegin();
    if (event.type == SDL_DROPFILE && event.drop.file) {
      NoteDroppedFile(event.drop.file);
      SDL_free(event.drop.file);
    }
    if (event.type == SDL_DROPCOMPLETE) NoteDropComplete();
  }
  return g_quit_requested ? 1 : 0;
}

}  // namespace plat
