// Keyboard and mouse. Key states are indexed by DirectInput scan codes, which
// the rest of the system uses; SDL's scancodes (USB usage ids) are mapped onto
// them by the one table below. Injected input overrides the window's.
#include "platform/input.h"

#include <SDL2/SDL.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gl_context.h"
#include "platform/platform_state.h"
#include "platform/screen.h"

namespace plat {

namespace {

// One row of the lookup table: an SDL scancode and the DirectInput scan code it stands for.
struct SCAN_PAIR {
  SDL_Scancode sdl;
  uint8_t dik;
};

// SDL scancode -> DirectInput scan code (DIK_*).
constexpr SCAN_PAIR kScanTable[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70},  // kana
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},  // ro (the Japanese backslash)
    {SDL_SCANCODE_INTERNATIONAL4, 0x79},  // henkan (convert)
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},  // muhenkan (no convert)
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},  // yen
    {SDL_SCANCODE_KP_EQUALS, 0x8D},
    {SDL_SCANCODE_AUDIOPREV, 0x90},
    {SDL_SCANCODE_AUDIONEXT, 0x99},
    {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_MUTE, 0xA0},
    {SDL_SCANCODE_AUDIOPLAY, 0xA2},
    {SDL_SCANCODE_AUDIOSTOP, 0xA4},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
    {SDL_SCANCODE_VOLUMEUP, 0xB0},
    {SDL_SCANCODE_KP_COMMA, 0xB3},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE},
    {SDL_SCANCODE_SLEEP, 0xDF},
};

// Spreads the sparse table into an array indexed by SDL scancode, evaluated at compile time.
// Scancodes not in the table keep 0, which every caller treats as no key; if a scancode were
// listed twice, the later row would win.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> BuildScanMap() {
  std::array<uint8_t, SDL_NUM_SCANCODES> map{};
  for (const SCAN_PAIR& p : kScanTable) map[p.sdl] = p.dik;
  return map;
}

// Dense map so each lookup is a single array index rather than a table search.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kScanMap = BuildScanMap();

// Input set from outside the window. key_set marks which scan codes are overridden and key_held
// gives their forced state (0 or 1), so an injected key can also be forced up. Once mouse is true,
// the injected position and buttons replace the window's entirely.
struct INJECTED_INPUT {
  std::array<bool, 256> key_set{};
  std::array<char, 256> key_held{};
  bool mouse = false;
  int mouse_x = 0, mouse_y = 0, buttons = 0;
};

// Stays in force until ClearInjectedInput resets it.
INJECTED_INPUT g_injected;

// Presses since the last frame started.
struct INPUT_LATCH {
  // Bits for the three buttons that NoteMouseButtonDown recognises.
  int buttons = 0;                  // kMouse* bits
  std::array<uint8_t, 256> keys{};  // by DirectInput scan code
};

// Keeps a press visible for the whole frame even when the key or button is released again before
// anyone queries it; StartInputFrame empties it.
INPUT_LATCH g_latch;
// Drops whose files are all in, oldest first, and the one still coming.
std::vector<std::vector<std::string>> g_drops;
// Files of the drop in progress, filled only while g_drop_open is true.
std::vector<std::string> g_drop_coming;
bool g_drop_open = false;

// SDL keyboard and mouse state is read only when the platform is ready and a main window exists;
// otherwise only latched and injected input counts.
bool HaveWindowInput() { return IsPlatformReady() && MainWindow() != nullptr; }

}  // namespace

// Must run once at the start of each frame; without it, latched presses would pile up and read as
// held forever.
void StartInputFrame() { g_latch = INPUT_LATCH{}; }

// Buttons other than left, right and middle are not latched.
void NoteMouseButtonDown(int sdl_button) {
  if (sdl_button == SDL_BUTTON_LEFT) g_latch.buttons |= kMouseLeft;
  if (sdl_button == SDL_BUTTON_RIGHT) g_latch.buttons |= kMouseRight;
  if (sdl_button == SDL_BUTTON_MIDDLE) g_latch.buttons |= kMouseMiddle;
}

// Unmapped scancodes come back as 0 and are dropped, so index 0 is never latched.
void NoteKeyDown(int sdl_scancode) {
  const int scan_code = ScanCodeFromSdl(sdl_scancode);
  if (scan_code > 0 && scan_code < 256) g_latch.keys[static_cast<size_t>(scan_code)] = 1;
}

// Flushes any drop still open first, so its files are not lost or merged into the new one.
void NoteDropBegin() {
  NoteDropComplete();  // a drop whose end never came is complete as it is
  g_drop_open = true;
}

// A file that arrives outside a begin/complete pair becomes a drop of its own.
void NoteDroppedFile(const std::string& path) {
  if (g_drop_open) {
    g_drop_coming.push_back(path);
  } else {
    g_drops.push_back({path});
  }
}

// A drop with no files is not queued. The clear after the move is needed because a moved-from
// vector is not guaranteed to be empty.
void NoteDropComplete() {
  g_drop_open = false;
  if (!g_drop_coming.empty()) g_drops.push_back(std::move(g_drop_coming));
  g_drop_coming.clear();
}

// Hands out drops one at a time, oldest first; paths is emptied even when the queue is empty.
bool TakeDroppedFiles(std::vector<std::string>& paths) {
  paths.clear();
  if (g_drops.empty()) return false;
  paths = std::move(g_drops.front());
  g_drops.erase(g_drops.begin());
  return true;
}

// Out-of-range and unmapped scancodes both give 0.
int ScanCodeFromSdl(int sdl_scancode) {
  if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
  return kScanMap[static_cast<size_t>(sdl_scancode)];
}

// Builds the 256-entry state in three layers: first the live SDL keyboard, then latched presses
// added on top, then injected overrides, which win either way. Returns -1 only for a null buffer.
int GetKeyStates(char keys[256]) {
  if (!keys) return -1;
  std::memset(keys, 0, 256);
  if (HaveWindowInput()) {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // Bounded by both SDL's reported count and the map's size, so neither array is over-read.
    for (int i = 0; state && i < count && i < SDL_NUM_SCANCODES; ++i) {
      if (state[i] && kScanMap[static_cast<size_t>(i)] != 0)
        keys[kScanMap[static_cast<size_t>(i)]] = 1;
    }
  }
  // A key pressed and released within this frame still reads as down.
  for (int i = 0; i < 256; ++i) {
    if (g_latch.keys[static_cast<size_t>(i)]) keys[i] = 1;
  }
  // Runs last so that an injected release can hide a physically held key.
  for (int i = 0; i < 256; ++i) {
    if (g_injected.key_set[static_cast<size_t>(i)])
      keys[i] = g_injected.key_held[static_cast<size_t>(i)];
  }
  return 0;
}

// Maps the window cursor into screen pixels through the letterbox, sampling at the pixel centre.
// For example, with box.x 0, box.width 1280 and a screen width of 640, wx 3 gives floor(3.5 * 640
// / 1280) = 1. The result is not clamped, so a cursor over the bars left of the picture gives a
// negative x.
int GetMousePosition(int* x, int* y) {
  int sx = 0, sy = 0;
  if (g_injected.mouse) {
    sx = g_injected.mouse_x;
    sy = g_injected.mouse_y;
  } else if (HaveWindowInput()) {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetMouseState(&wx, &wy);
    GetWindowClientSize(&ww, &wh);
    const int w = GetScreenWidth(), h = GetScreenHeight();
    const LETTERBOX box = FitLetterbox(ww, wh, w, h);
    // A degenerate box leaves the position at 0, 0.
    if (box.width > 0 && box.height > 0) {
      // Window coordinates of the letterboxed picture back to screen pixels.
      sx = static_cast<int>(std::floor((wx - box.x + 0.5) * w / box.width));
      sy = static_cast<int>(std::floor((wy - box.y + 0.5) * h / box.height));
    }
  }
  if (x) *x = sx;
  if (y) *y = sy;
  return 0;
}

// Injected buttons replace everything else. Without a window only the latch answers; otherwise
// live state is ORed with the latch, so a click shorter than a frame is still seen.
int GetMouseButtons() {
  if (g_injected.mouse) return g_injected.buttons;
  if (!HaveWindowInput()) return g_latch.buttons;
  const Uint32 state = SDL_GetMouseState(nullptr, nullptr);
  int buttons = 0;
  if (state & SDL_BUTTON(SDL_BUTTON_LEFT)) buttons |= kMouseLeft;
  if (state & SDL_BUTTON(SDL_BUTTON_RIGHT)) buttons |= kMouseRight;
  if (state & SDL_BUTTON(SDL_BUTTON_MIDDLE)) buttons |= kMouseMiddle;
  return buttons | g_latch.buttons;
}

// Scan codes outside 0 to 255 are ignored. The override stays until ClearInjectedInput is called.
void InjectKey(int scan_code, int held) {
  if (scan_code < 0 || scan_code > 255) return;
  g_injected.key_set[static_cast<size_t>(scan_code)] = true;
  g_injected.key_held[static_cast<size_t>(scan_code)] = held ? 1 : 0;
}

// From now on, GetMousePosition and GetMouseButtons report only these values.
void InjectMouse(int x, int y, int buttons) {
  g_injected.mouse = true;
  g_injected.mouse_x = x;
  g_injected.mouse_y = y;
  g_injected.buttons = buttons;
}

// Returns keys and mouse to window input.
void ClearInjectedInput() { g_injected = INJECTED_INPUT{}; }

}  // namespace plat
