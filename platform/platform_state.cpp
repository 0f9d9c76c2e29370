/*
 * Keeps the platform's ready flag and drawing-screen size in file-local globals; the getters only
 * read them, and the two setters overwrite them without checks.
 */
#include "platform/platform_state.h"

namespace plat {

namespace {

bool g_ready = false;
int g_screen_width = 640;
int g_screen_height = 480;

}  // namespace

int IsPlatformReady() { return g_ready ? 1 : 0; }
int GetScreenWidth() { return g_screen_width; }
int GetScreenHeight() { return g_screen_height; }

void SetPlatformReady(bool ready) { g_ready = ready; }

void SetScreenSize(int width, int height) {
  g_screen_width = width;
  g_screen_height = height;
}

}  // namespace plat
