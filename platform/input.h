#pragma once
#include <cstdint>

namespace plat {

// Key states indexed by DirectInput scan codes (Escape 0x01, Q 0x10, W 0x11,
// E 0x12, A 0x1E, S 0x1F, D 0x20, ...). Non-zero = held. 0 or -1.
int GetKeyStates(char keys[256]);
// Mouse position in drawing-screen pixels.
int GetMousePosition(int* x, int* y);
constexpr int kMouseLeft = 1;
constexpr int kMouseRight = 2;
constexpr int kMouseMiddle = 4;
int GetMouseButtons();

// The DirectInput scan code of an SDL scancode (SDL_Scancode value), 0 for
// keys without one.
int ScanCodeFromSdl(int sdl_scancode);

// Synthetic input for tests and scripted runs: overrides what the window
// reports until cleared.
void InjectKey(int scan_code, int held);
void InjectMouse(int x, int y, int buttons);
void ClearInjectedInput();

}  // namespace plat
