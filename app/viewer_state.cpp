/*
 * Keeps one viewer state and one stereo rig per process as function-local statics, and the small
 * rules that update the state: screen size, play time from the clock, and the right-click panel
 * toggle.
 */
#include "app/viewer_state.h"

VIEWER_STATE& Viewer() {
  static VIEWER_STATE state;
  return state;
}

STEREO_RIG& Rig() {
  static STEREO_RIG rig;
  return rig;
}

void ChooseScreenSize(int usable_width, int usable_height, VIEWER_STATE& state) {
  // Both sides must fit: a 1600x899 area gets 1280x720 with the small layout.
  if (usable_width >= 1600 && usable_height >= 900) {
    state.screen_width = 1600;
    state.screen_height = 900;
    state.small_layout = 0;
  } else {
    state.screen_width = 1280;
    state.screen_height = 720;
    state.small_layout = 1;
  }
}

void RestartPlayTime(VIEWER_STATE& state, uint32_t now) {
  RestartPlayClock(state.clock, state.total_time, now);
  TakeClockTime(state);
}

void TakeClockTime(VIEWER_STATE& state) { state.play_time = PlayClockFrame(state.clock); }

void UpdatePanelToggle(VIEWER_STATE& state) {
  // The latch makes a held right button toggle once; a slider drag (latch 2) blocks toggling until
  // both buttons are up.
  if (state.right_held && state.click_latch == 0) {
    state.click_latch = 1;
    state.panel_shown = state.panel_shown ? 0 : 1;
  }
}

void ReleaseClickLatch(VIEWER_STATE& state) {
  if (!state.left_held && !state.right_held && state.click_latch != 0) state.click_latch = 0;
}
