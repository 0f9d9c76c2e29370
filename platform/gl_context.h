#pragma once
// Internal to the platform layer: the OpenGL context (an SDL2 window or a
// surfaceless EGL context) and the hooks by which the drawing units (screen,
// 3D view, 2D drawing, textures) build and free their GL objects. Nothing
// outside platform/ includes this header.
#include <epoxy/gl.h>

#include <string>

struct SDL_Window;

namespace plat {

struct GL_CONTEXT_SETTINGS {
  bool headless = false;
  bool fullscreen = false;
  std::string title;
  bool own_icon = false;
  int width = 0;  // initial window client size
  int height = 0;
  int swap_interval = 1;
};

// Creates the window (or the EGL display) and an OpenGL 3.3 core context and
// makes it current. 0, or -1 with everything released again.
int CreateGlContext(const GL_CONTEXT_SETTINGS& settings);
void DestroyGlContext();
bool HasGlContext();
bool IsGlContextHeadless();

// Window services; all are no-ops (or report -1) without a window.
SDL_Window* MainWindow();
int SetMainWindowTitle(const std::string& utf8);
int SetMainWindowRect(int x, int y, int width, int height);
// The desktop-sized full-screen window (the drawing screen is scaled to fit
// it as in a resized window) on or off. 0 or -1.
int SetMainWindowFullScreen(int on);
int IsMainWindowFullScreen();
int GetWindowDrawableSize(int* width, int* height);  // pixels
int GetWindowClientSize(int* width, int* height);    // window coordinates
int SetSwapInterval(int interval);
void SwapMainWindow();

// Compiles and links a GLSL 330 program from two sources. 0 on failure (the
// compiler's message goes to the error log).
GLuint BuildGlProgram(const char* vertex_source, const char* fragment_source, const char* what);

// Life cycle of the drawing units, called by PlatformInit/PlatformShutdown
// in this order (shutdown in reverse). Each returns 0 or -1.
int CreateDrawScreen(int width, int height);
void DestroyDrawScreen();
GLuint DrawScreenFramebuffer();
// Binds the drawing screen for drawing with a full-screen viewport.
void BindDrawScreen();
// Binds the shadow target (shadow_target.h) for drawing over its whole area.
void BindShadowTargetForDrawing();

int CreateView3D();
void DestroyView3D();
// Resets drawing area, screen centre and camera for a screen of this size.
void ResetView3D(int width, int height);
// Sets the scissor rectangle of the current drawing area (GL orientation).
void ApplyDrawAreaScissor();

int CreateDraw2D();
void DestroyDraw2D();
// Draws the message console over the whole drawing screen.
void DrawConsoleOverlay();

int OpenTextureKind();
void CloseTextureKind();

}  // namespace plat
