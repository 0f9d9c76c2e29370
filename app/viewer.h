#pragma once
// The program: start-up, the frame loop and shutdown.
#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// The pieces of RunViewer, for tests that drive frames one by one:
// start-up (-1 when the platform cannot start), the loop conditions (end_now
// acts as a held Escape; a stopped load ends the loop), one frame.
// plat::PlatformShutdown ends it.
int ViewerStartUp(const VIEWER_OPTIONS& options);
bool ViewerFrameMayRun(VIEWER_STATE& v, bool end_now);
void ViewerRunFrame(const VIEWER_OPTIONS& options, VIEWER_STATE& v, STEREO_RIG& rig);

// The whole program: start-up, frame loop, shutdown. 0 on success (also
// when the user stopped a model's load, which ends the program like Escape);
// 1 when the work failed: a headless run whose model did not load, an export
// that did not complete, a screenshot not saved; -1 when the window or the
// platform could not be set up.
int RunViewer(const VIEWER_OPTIONS& options);
