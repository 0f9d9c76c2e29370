#pragma once
#include "app/stereo_rig.h"
#include "app/viewer_state.h"

// The overlay that the right mouse button shows: the depth budget slider, the
// notes and five buttons, which run the viewer's actions.

struct PANEL_STATE {
  int origin_x = 0, origin_y = 0;
  unsigned text_colour = 0;
  unsigned slider_low_colour = 0, slider_high_colour = 0;
  unsigned button_hover_colour = 0, button_colour = 0;
  int button_latch = 0;  // shared by all buttons
  int background_inverted = 0;
};

PANEL_STATE& Panel();

void InitPanelColours();
void RunControlPanel(VIEWER_STATE& v, STEREO_RIG& rig);
// Returns the new value of a slider whose track spans 400 pixels from left.
float DrawSlider(VIEWER_STATE& v, int y, int left, float low, float high, float value);
// 1 when the button was clicked in this frame, else 0.
int DrawButton(const VIEWER_STATE& v, int top, int left, int right, int bottom, const char* label);
