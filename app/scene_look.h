#pragma once
// The look of the scene around the models as the user chose it: shadows,
// the floor, and the background's colour or gradient (on top of the
// panel's black or white choice, which a chosen colour replaces). The
// command line and the panel change it; the settings file remembers it.
#include <string>
#include <string_view>

struct SCENE_LOOK {
  int shadows = 1;
  int floor = 1;
  // 0: the black or white background; 3: one colour; 6: a gradient, the
  // top colour then the bottom one. 0 to 255 each.
  int background_count = 0;
  int background[6] = {};
  bool operator==(const SCENE_LOOK&) const = default;
};

// Reads "R,G,B" or "R,G,B,R,G,B" (whole numbers 0 to 255, spaces allowed
// around them) into the look's background. False, the look unchanged, for
// anything else.
bool ParseBackgroundText(std::string_view text, SCENE_LOOK& look);
// The background as ParseBackgroundText reads it; "none" for count 0.
std::string BackgroundText(const SCENE_LOOK& look);

// The look in force now (the panel changes it).
SCENE_LOOK& SceneLook();
// Puts a look into force: the shadows, the floor, and, when it has a
// colour, the background (a count of 0 leaves the background colour alone).
void ApplySceneLook(const SCENE_LOOK& look);
// The panel's background button: the next of a few colours and gradients,
// the last one back to the black or white background.
void StepBackgroundPreset(SCENE_LOOK& look);
