/*
 * Creates the process's one OpenGL 3.3 core context, either through SDL with a visible window or,
 * for headless runs, through EGL's surfaceless platform with no window at all. CreateGlContext
 * picks the back end, checks the version through epoxy and only then marks the context alive;
 * DestroyGlContext releases through the same back end. g_ctx holds the handles of whichever back
 * end is in use, and each failure path clears them again. The window calls act only when an SDL
 * window exists, so they return -1 or do nothing in headless runs. BuildGlProgram compiles and
 * links on whichever context is current.
 */
#include "platform/gl_context.h"

#include <SDL2/SDL.h>
#include <epoxy/egl.h>

#include <string_view>
#include <vector>

#include "platform/icon.h"
#include "platform/log.h"

namespace plat {

namespace {

// alive is set only after every step succeeded; sdl_video records that this code started SDL's
// video subsystem, so that ReleaseSdl quits it only then.
struct CONTEXT_STATE {
  bool alive = false;
  bool headless = false;
  // Windowed back end.
  SDL_Window* window = nullptr;
  SDL_GLContext sdl_context = nullptr;
  bool sdl_video = false;
  // Headless back end.
  EGLDisplay egl_display = EGL_NO_DISPLAY;
  EGLContext egl_context = EGL_NO_CONTEXT;
};

CONTEXT_STATE g_ctx;

// The list is space-separated names, compared whole, so "EGL_KHR_surfaceless" does not match
// "EGL_KHR_surfaceless_context"; empty tokens from doubled spaces match no non-empty name.
bool HasExtension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view all(list);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(' ', pos);
    if (end == std::string_view::npos) end = all.size();
    if (all.substr(pos, end - pos) == name) return true;
    pos = end + 1;
  }
  return false;
}

// The display stays initialised for the life of the process: terminating it
// unloads Mesa's driver, which leaves some of its allocations behind on every
// unload, and a later init would load the driver again.
EGLDisplay g_egl_display_kept = EGL_NO_DISPLAY;

void ReleaseEgl() {
  // Unbinds and destroys the context but never terminates the display, which stays in
  // g_egl_display_kept for the next context.
  if (g_ctx.egl_display != EGL_NO_DISPLAY) {
    eglMakeCurrent(g_ctx.egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (g_ctx.egl_context != EGL_NO_CONTEXT)
      eglDestroyContext(g_ctx.egl_display, g_ctx.egl_context);
  }
  g_ctx.egl_context = EGL_NO_CONTEXT;
  g_ctx.egl_display = EGL_NO_DISPLAY;
}

// EGL on Mesa's surfaceless platform: an OpenGL 3.3 core context made current
// without any surface; needs neither an X server nor a GPU (llvmpipe).
int CreateEglContext() {
  // Client extensions are asked of EGL_NO_DISPLAY; both are needed before eglGetPlatformDisplayEXT
  // can take the surfaceless platform.
  const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(client_ext, "EGL_EXT_platform_base") ||
      !HasExtension(client_ext, "EGL_MESA_platform_surfaceless")) {
    LogAdd("EGL: the surfaceless platform is not available\n");
    return -1;
  }
  // A failed initialisation leaves g_egl_display_kept empty, so the next attempt tries again.
  if (g_egl_display_kept == EGL_NO_DISPLAY) {
    EGLDisplay display =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      LogAdd("EGL: cannot initialise the surfaceless display (0x%x)\n",
             static_cast<unsigned>(eglGetError()));
      return -1;
    }
    g_egl_display_kept = display;
  }
  g_ctx.egl_display = g_egl_display_kept;
  // Selects desktop OpenGL rather than OpenGL ES for the contexts created from here on.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    LogAdd("EGL: desktop OpenGL is not available\n");
    ReleaseEgl();
    return -1;
  }
  const char* display_ext = eglQueryString(g_ctx.egl_display, EGL_EXTENSIONS);
  if (!HasExtension(display_ext, "EGL_KHR_surfaceless_context")) {
    LogAdd("EGL: contexts without a surface are not supported\n");
    ReleaseEgl();
    return -1;
  }
  // With EGL_KHR_no_config_context the context is made without a configuration; otherwise the
  // first one that supports desktop OpenGL is taken, whatever its surface types.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!HasExtension(display_ext, "EGL_KHR_no_config_context")) {
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE,
                           EGL_NONE};
    EGLint found = 0;
    if (!eglChooseConfig(g_ctx.egl_display, want, &config, 1, &found) || found < 1) {
      LogAdd("EGL: no configuration for desktop OpenGL\n");
      ReleaseEgl();
      return -1;
    }
  }
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
  g_ctx.egl_context = eglCreateContext(g_ctx.egl_display, config, EGL_NO_CONTEXT, attribs);
  if (g_ctx.egl_context == EGL_NO_CONTEXT) {
    LogAdd("EGL: cannot create an OpenGL 3.3 core context (0x%x)\n",
           static_cast<unsigned>(eglGetError()));
    ReleaseEgl();
    return -1;
  }
  // With no surface there is no default framebuffer, so all drawing must go to framebuffer
  // objects.
  if (!eglMakeCurrent(g_ctx.egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_ctx.egl_context)) {
    LogAdd("EGL: cannot make the context current (0x%x)\n", static_cast<unsigned>(eglGetError()));
    ReleaseEgl();
    return -1;
  }
  return 0;
}

// Each step checks its own handle, so this can run after any partial setup; the context is unbound
// and deleted before its window is destroyed.
void ReleaseSdl() {
  if (g_ctx.sdl_context) {
    SDL_GL_MakeCurrent(g_ctx.window, nullptr);
    SDL_GL_DeleteContext(g_ctx.sdl_context);
  }
  if (g_ctx.window) SDL_DestroyWindow(g_ctx.window);
  if (g_ctx.sdl_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  g_ctx.sdl_context = nullptr;
  g_ctx.window = nullptr;
  g_ctx.sdl_video = false;
}

// The surface wraps the RGBA pixels, four bytes each and 256 bytes per row, without copying them,
// so it is freed before the vector goes out of scope; when no icon can be made the window keeps
// its default one.
void SetOwnIcon(SDL_Window* window) {
  constexpr int kIconSize = 64;
  std::vector<uint8_t> pixels;
  if (MakeWindowIcon(kIconSize, pixels) != 0) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), kIconSize, kIconSize, 32,
                                                            kIconSize * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

// Without a reachable display SDL falls back on its offscreen driver by
// itself, and the viewer would run on with no window anyone can see or close.
// Those drivers are accepted only when the user asked for one by name.
bool IsInvisibleVideoDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // With no driver reported, no visible window is possible either.
  if (!driver) return true;
  const std::string_view name(driver);
  if (name != "offscreen" && name != "dummy" && name != "evdev") return false;
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  // A substring test, so a requested list such as "x11,offscreen" also allows "offscreen".
  return !requested || std::string_view(requested).find(name) == std::string_view::npos;
}

int CreateSdlContext(const GL_CONTEXT_SETTINGS& s) {
  // Each successful start is paired with one SDL_QuitSubSystem in ReleaseSdl through sdl_video.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    LogAdd("SDL: cannot start the video system: %s\n", SDL_GetError());
    return -1;
  }
  g_ctx.sdl_video = true;
  if (IsInvisibleVideoDriver()) {
    LogAdd(
        "SDL: no display to open the window on (video driver \"%s\"); run with --headless for no "
        "window\n",
        SDL_GetCurrentVideoDriver());
    ReleaseSdl();
    return -1;
  }
  // Clears attributes set for any earlier context before this one's are set.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // All drawing goes to our own framebuffer; the window only receives a copy.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN;
  // Full-screen at the desktop's resolution, without a mode change.
  if (s.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  g_ctx.window = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  s.width, s.height, flags);
  if (!g_ctx.window) {
    LogAdd("SDL: cannot open the window: %s\n", SDL_GetError());
    ReleaseSdl();
    return -1;
  }
  if (s.own_icon) SetOwnIcon(g_ctx.window);
  g_ctx.sdl_context = SDL_GL_CreateContext(g_ctx.window);
  if (!g_ctx.sdl_context) {
    LogAdd("SDL: cannot create an OpenGL 3.3 core context: %s\n", SDL_GetError());
    ReleaseSdl();
    return -1;
  }
  if (SDL_GL_MakeCurrent(g_ctx.window, g_ctx.sdl_context) != 0) {
    LogAdd("SDL: cannot make the OpenGL context current: %s\n", SDL_GetError());
    ReleaseSdl();
    return -1;
  }
  // The result is ignored; an interval the driver refuses leaves its default.
  SDL_GL_SetSwapInterval(s.swap_interval);
  return 0;
}

}  // namespace

int CreateGlContext(const GL_CONTEXT_SETTINGS& settings) {
  // Only one context at a time: a second call fails and leaves the first one untouched.
  if (g_ctx.alive) return -1;
  g_ctx.headless = settings.headless;
  const int rc = settings.headless ? CreateEglContext() : CreateSdlContext(settings);
  if (rc != 0) return -1;
  // epoxy reports major * 10 + minor, so 3.3 is 33; a 3.2 context (32) or an OpenGL ES one is
  // released again and the call fails, logging for example "3.2".
  if (epoxy_gl_version() < 33 || epoxy_is_desktop_gl() == 0) {
    LogAdd("OpenGL 3.3 core is required (the context offers %d.%d)\n", epoxy_gl_version() / 10,
           epoxy_gl_version() % 10);
    if (settings.headless)
      ReleaseEgl();
    else
      ReleaseSdl();
    return -1;
  }
  g_ctx.alive = true;
  return 0;
}

void DestroyGlContext() {
  if (!g_ctx.alive) return;
  if (g_ctx.headless)
    ReleaseEgl();
  else
    ReleaseSdl();
  g_ctx.alive = false;
}

bool HasGlContext() { return g_ctx.alive; }
// False once destroyed, even though g_ctx.headless keeps its last value.
bool IsGlContextHeadless() { return g_ctx.alive && g_ctx.headless; }

SDL_Window* MainWindow() { return g_ctx.window; }

int SetMainWindowTitle(const std::string& utf8) {
  if (!g_ctx.window) return -1;
  SDL_SetWindowTitle(g_ctx.window, utf8.c_str());
  return 0;
}

int SetMainWindowRect(int x, int y, int width, int height) {
  // The size is set before the position; a zero or negative size changes nothing.
  if (!g_ctx.window || width <= 0 || height <= 0) return -1;
  SDL_SetWindowSize(g_ctx.window, width, height);
  SDL_SetWindowPosition(g_ctx.window, x, y);
  return 0;
}

int SetMainWindowFullScreen(int on) {
  if (!g_ctx.window) return -1;
  // A non-zero value switches to desktop full-screen and 0 returns to a window.
  return SDL_SetWindowFullscreen(g_ctx.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0 ? 0
                                                                                            : -1;
}

int IsMainWindowFullScreen() {
  if (!g_ctx.window) return 0;
  // The whole mask is compared because the desktop flag includes the plain full-screen bit, so
  // exclusive full-screen alone gives 0.
  return (SDL_GetWindowFlags(g_ctx.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                 SDL_WINDOW_FULLSCREEN_DESKTOP
             ? 1
             : 0;
}

int GetWindowDrawableSize(int* width, int* height) {
  if (!g_ctx.window) return -1;
  // The drawable size is in pixels and may exceed the client size in screen coordinates on
  // high-density displays.
  SDL_GL_GetDrawableSize(g_ctx.window, width, height);
  return 0;
}

int GetWindowClientSize(int* width, int* height) {
  if (!g_ctx.window) return -1;
  SDL_GetWindowSize(g_ctx.window, width, height);
  return 0;
}

int SetSwapInterval(int interval) {
  if (!g_ctx.window) return -1;
  // Applies to the context current on the calling thread.
  return SDL_GL_SetSwapInterval(interval) == 0 ? 0 : -1;
}

void SwapMainWindow() {
  if (g_ctx.window) SDL_GL_SwapWindow(g_ctx.window);
}

namespace {

GLuint CompileShader(GLenum type, const char* source, const char* what) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char message[1024] = {};
    // One byte less than the buffer, so a long message is cut but stays terminated.
    glGetShaderInfoLog(shader, sizeof(message) - 1, nullptr, message);
    LogAdd("OpenGL: the %s shader does not compile: %s\n", what, message);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// Needs a current context; returns 0, with a logged line, when either shader fails to compile or
// the program fails to link.
GLuint BuildGlProgram(const char* vertex_source, const char* fragment_source, const char* what) {
  const GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex_source, what);
  if (!vs) return 0;
  const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment_source, what);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Attached shaders are only marked for deletion here and are freed together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char message[1024] = {};
    glGetProgramInfoLog(program, sizeof(message) - 1, nullptr, message);
    LogAdd("OpenGL: the %s program does not link: %s\n", what, message);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace plat
