#pragma once

namespace plat {

// The state of the platform's life cycle that its drawing and input units
// read: whether the platform is ready and the drawing screen's size. Only
// the life cycle (platform.cpp) sets it, so that the units it starts and
// ends need not include it.

int IsPlatformReady();
int GetScreenWidth();
int GetScreenHeight();

// Set by the life cycle: ready from a successful PlatformInit until
// PlatformShutdown; the size from SetScreenMode (640x480 until then).
void SetPlatformReady(bool ready);
void SetScreenSize(int width, int height);

}  // namespace plat
