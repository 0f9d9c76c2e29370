#pragma once
// What the viewer shows while a model load, or a wait for a motion's bake,
// takes long (seconds for a large model with a long motion): a progress
// bar on the drawing screen (window) or a line on standard error
// (headless), and the way to stop it.
#include <string>

// Loads a model with the load settings' progress hook in place (the hook
// hears the load's motion steps, not the bake on its helper thread). With
// a window, once the load has taken half a second (a shorter one leaves
// the window as it was), the drawing screen shows the motion number and
// percentage at most 20 times a second, and less often when a picture is
// slow to make (no more than a twentieth of the time goes to them; no wait
// for the vertical blank); window events keep flowing 20 times a second.
// Headless, a load that runs past a second is told on standard error (one
// line rewritten in place on a terminal, else a line a second) and the
// line ends with a newline. Closing the window or holding Escape stops the
// load. What LoadModel returns: the handle, -1, or kLoadCancelled after a
// stop.
int LoadModelWithProgress(const std::string& path);

// Waits, with the same progress shown, until the streamed bake of the
// model instance has put every motion in place (an export and a pose dump
// need the whole motion). 0 at once when nothing is being baked; 0 when
// all is in place, kLoadCancelled after a stop.
int WaitForBakeWithProgress(int model);
// The same for one motion: waits until frame time of the set is final
// (time < 0: the whole set in place), the set baked first. 0, kLoadCancelled
// after a stop, -1 when the set's bake failed before that frame.
int WaitForMotionWithProgress(int model, int set_index, float time);
