#pragma once
// A model file loaded to be viewed (the start-up's, a replacement, a model
// that joins the scene), and the lines a failed load leaves on the screen.
#include <cstddef>
#include <string>

// Loads a model file to be viewed, showing the progress of its motion bake
// (load_progress.h). A motion file given as the model has nothing to show:
// it is refused with a line on standard error and on screen that says how to
// give it. The handle, -1, or kLoadCancelled when the user stopped the bake.
int LoadViewedModel(const std::string& path);
// The console's lines for a load that failed: "Cannot load the model" and
// the last few lines the load logged after log_mark (what failed and why:
// a desktop user never sees standard error).
void ShowLoadFailure(size_t log_mark);
// The last few lines logged after log_mark on the console (nothing when
// none was).
void ShowLogLinesSince(size_t log_mark);
