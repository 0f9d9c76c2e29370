#pragma once
// The streamed bake as the viewer runs it: once a frame the model's bake is
// serviced (its queued lines logged, newly baked frames shown, finished
// motions put in place — a looping motion's at a loop start), the play
// clock learns how far the shown motion is baked, and a small note in the
// corner says how far the bake has come while it runs.
#include <string>

#include "app/viewer_state.h"

// Before the clock advances. The motion asked for (pending_motion) takes
// the bake's helper first and starts once its first frames are baked; a
// motion whose bake fails is told on screen once, and one asked for is then
// not started.
void ServiceModelBake(VIEWER_STATE& v);

// The note's text: how far the bake has come, or, while the dance stands
// waiting for it, that it waits; empty when no bake runs.
std::string BakeNoteText(const VIEWER_STATE& v);

// The motion's name as the lists show it: marked when its bake failed.
std::string ShownMotionName(const VIEWER_STATE& v, int index);
// The line that says the motion's bake failed (with a line feed).
std::string BakeFailedLine(const VIEWER_STATE& v, int index);

// Over the picture, while the bake runs.
void DrawBakeNote(const VIEWER_STATE& v);
