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

void AdvancePlayTime(VIEWER_STATE& state, uint32_t now) {
  const uint32_t delta = now - state.last_tick;
  state.last_tick = now;
  state.play_time = static_cast<float>(static_cast<double>(state.play_time) +
                                       static_cast<double>(delta) / 1000.0 * 30.0);
  if (!(state.play_time < state.total_time)) state.play_time = 0.0f;
}

void UpdatePanelToggle(VIEWER_STATE& state) {
  if (state.right_held && state.click_latch == 0) {
    state.click_latch = 1;
    state.panel_shown = state.panel_shown ? 0 : 1;
  }
}

void ReleaseClickLatch(VIEWER_STATE& state) {
  if (!state.left_held && !state.right_held && state.click_latch != 0) state.click_latch = 0;
}
