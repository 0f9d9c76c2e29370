#pragma once
// The control panel's timeline: the play time and the motion's length
// (mm:ss and frame), a slider that seeks when clicked or dragged (the
// picture follows while dragging), a play/pause button, and the motion's
// number and name when the model has more than one. It sits in the panel's
// right column, below the notes, in either layout.
#include <string>

#include "app/viewer_state.h"

// Where the timeline's parts go for one screen size.
struct TIMELINE_LAYOUT {
  int left;        // the track's left end (the panel's label column)
  int time_y;      // top of the time text
  int track_y;     // top of the 10-pixel track
  int button_top;  // the play/pause button, and the motion line beside it
  int button_bottom;
  int button_width;
  int width;  // the track's and the row's width
};
TIMELINE_LAYOUT TimelineLayout(const VIEWER_STATE& v, int origin_x, int origin_y);

// "mm:ss" of a time in frames (30 a second), rounded down to the second;
// minutes go past 99 as they must.
std::string FormatPlayTime(double frames);
// The text cut to fit a width in pixels, ending in "…" when cut.
std::string FitText(const std::string& text, int width);

// The play time a mouse x over the track stands for, clamped to the motion.
double TimelineTimeAt(const TIMELINE_LAYOUT& layout, float length, int mouse_x);

// Draws the timeline and acts on it, after the rest of the panel (whose
// origin it takes); nothing without a motion (the panel's notes say so).
void RunTimeline(VIEWER_STATE& v, int origin_x, int origin_y);
