/*
 * Keeps one shared SCENE_LOOK, converts its background between text and the values array, pushes a
 * look to the renderer and steps the panel's presets. background_count picks the meaning: 3 is one
 * plain colour, 6 passes the first three values and the last three to SetBackgroundGradient, and
 * any other count gives no background: BackgroundText writes "none" and ApplySceneLook turns the
 * gradient off and leaves the clear colour as it was. A change to the look shows only once
 * ApplySceneLook runs.
 */
#include "app/scene_look.h"

#include <iterator>

#include "runtime/floor_draw.h"
#include "runtime/shadow_map.h"
#include "platform/number_text.h"
#include "platform/screen.h"

namespace {

// The panel's backgrounds after the plain black or white one.
struct PRESET {
  int count;
  int values[6];
};
constexpr PRESET kPresets[] = {
    {6, {28, 36, 56, 4, 4, 8}},           // night blue to black
    {6, {150, 190, 230, 235, 240, 245}},  // sky to haze
    {3, {96, 96, 96, 0, 0, 0}},           // mid grey
};

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Parts are split at commas, trimmed, and must be integers 0..255; a seventh part fails at count
// == 6. "10, 20,30" gives count 3 with the rest zeroed, "1,2,3,4" fails, and look changes only on
// success.
bool ParseBackgroundText(std::string_view text, SCENE_LOOK& look) {
  int values[6] = {};
  int count = 0;
  while (count < 7) {
    const size_t comma = text.find(',');
    const std::string_view part = TrimSpaces(text.substr(0, comma));
    long value = 0;
    if (count == 6 || !plat::ParseIntText(part, value) || value < 0 || value > 255) return false;
    values[count++] = static_cast<int>(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (count != 3 && count != 6) return false;
  look.background_count = count;
  for (int i = 0; i < 6; ++i) look.background[i] = i < count ? values[i] : 0;
  return true;
}

// Joined with commas and no spaces, which ParseBackgroundText reads back.
std::string BackgroundText(const SCENE_LOOK& look) {
  if (look.background_count != 3 && look.background_count != 6) return "none";
  std::string text;
  for (int i = 0; i < look.background_count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(look.background[i]);
  }
  return text;
}

// A function-local static, made on the first call and shared by every caller.
SCENE_LOOK& SceneLook() {
  static SCENE_LOOK look;
  return look;
}

void ApplySceneLook(const SCENE_LOOK& look) {
  SetShadowsEnabled(look.shadows);
  SetFloorEnabled(look.floor);
  const int* c = look.background;
  SetBackgroundGradient(look.background_count == 6 ? 1 : 0, c, c + 3);
  if (look.background_count == 3) plat::SetBackgroundColor(c[0], c[1], c[2]);
  // The gradient covers the views; the clear colour shows outside them.
  if (look.background_count == 6) plat::SetBackgroundColor(c[3], c[4], c[5]);
}

// Finds the preset equal to the current background and moves to the one after it; no match starts
// at the first preset, and after the last the count goes to 0, so the next step starts again at
// the first.
void StepBackgroundPreset(SCENE_LOOK& look) {
  int next = 0;
  for (size_t i = 0; i < std::size(kPresets); ++i) {
    const PRESET& p = kPresets[i];
    bool same = look.background_count == p.count;
    for (int k = 0; k < p.count && same; ++k) same = look.background[k] == p.values[k];
    if (same) next = static_cast<int>(i) + 1;
  }
  if (next >= static_cast<int>(std::size(kPresets))) {
    look.background_count = 0;
    return;
  }
  look.background_count = kPresets[next].count;
  for (int k = 0; k < 6; ++k) look.background[k] = kPresets[next].values[k];
}
