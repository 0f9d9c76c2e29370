#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// Presses seen between two frames. A frame reads the held state once; a
// click or a key tap that begins and ends between two readings would be
// lost, so each press also counts as held in the frame that follows it. The
// window's events feed these (ProcessMessages starts a frame); SDL button
// numbers and SDL scancodes.
void StartInputFrame();
void NoteMouseButtonDown(int sdl_button);
void NoteKeyDown(int sdl_scancode);

// Files dropped on the window (UTF-8 paths). The files of one drop (between
// its begin and its end) are taken together, once; a file noted outside a
// drop's begin and end is a drop of its own. False when no drop waits.
void NoteDropBegin();
void NoteDroppedFile(const std::string& path);
void NoteDropComplete();
bool TakeDroppedFiles(std::vector<std::string>& paths);

// Synthetic input for tests and scripted runs: overrides what the window
// reports until cleared.
void InjectKey(int scan_code, int held);
void InjectMouse(int x, int y, int buttons);
void ClearInjectedInput();

}  // namespace plat
