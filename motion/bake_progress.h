#pragma once
// The progress reports of one motion's bake through the load's progress hook
// (MODEL_LOAD_PROGRESS in load_param.h): at the start and the end of the
// motion, and between chunks of half frames of the bake loop.
#include "readmodel/load_param.h"

// Half frames of the bake loop between two reports: a few milliseconds of a
// large model's bake with physics, and a call through a pointer every so
// many half frames costs nothing next to the half frames themselves.
constexpr int kBakeProgressHalfFrames = 8;

struct BAKE_PROGRESS {
  MODEL_LOAD_PROGRESS hook;
  int motion_number = 0;
  int motion_count = -1;  // -1 when the search does not know it
  int stopped = 0;        // set once the hook asked the bake to stop
};

// Reports fraction (0 to 1) of the current motion; true when the bake is to
// stop (the hook asked now or before). A null progress or hook never stops.
bool ReportBakeProgress(BAKE_PROGRESS* progress, float fraction);
