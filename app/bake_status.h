#pragma once
// The streamed bake as the viewer runs it: once a frame the model's bake is
// serviced (its queued lines logged, newly baked frames shown, finished
// motions put in place — a looping motion's at a loop start), the play
// clock learns how far the shown motion is baked, and a small note in the
// corner says how far the bake has come while it runs.
#include <string>

#include "app/viewer_state.h"

// Before the clock advances.
void ServiceModelBake(VIEWER_STATE& v);

// The note's text: how far the bake has come, or, while the dance stands
// waiting for it, that it waits; empty when no bake runs.
std::string BakeNoteText(const VIEWER_STATE& v);
// Over the picture, while the bake runs.
void DrawBakeNote(const VIEWER_STATE& v);
