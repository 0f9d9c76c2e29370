/*
 * Works out the options and physics a motion file gets from its name and the load settings.
 * Gravity comes from the settings' g when set, else the default. A listed file's letters count
 * only when its name matches a numbered pattern, and the physics takes its gravity, loop flag and
 * pass count from those options.
 */
#include "motion/motion_choice.h"

namespace {

// The file name of a path (either separator).
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

float SettingsGravity(const MODEL_LOAD_SETTINGS& settings) {
  return settings.set_gravity ? settings.gravity : kMotionDefaultGravity;
}

MOTION_FILE_OPTIONS ListedMotionOptions(const std::string& path, const MODEL_LOAD_PARAM& param,
                                        float gravity) {
  const std::string name = BaseName(path);
  const std::string& second = param.settings.second_motion_stem;
  if (IsNumberedMotionName(name, param.file_name)) {
    // Decoding starts right after the stem and its first three digits: stem "miku" gives start 7,
    // so in "miku000L.vmd" the 'L' is read.
    return DecodeMotionFileName(name, param.file_name.size() + 3, gravity);
  }
  if (!second.empty() && IsNumberedMotionName(name, second)) {
    return DecodeMotionFileName(name, second.size() + 3, gravity);
  }
  return MOTION_FILE_OPTIONS{};
}

PHYSICS_BAKE_INFO MotionPhysics(const MOTION_FILE_OPTIONS& options, float gravity) {
  PHYSICS_BAKE_INFO physics;
  physics.gravity = MotionGravity(options, gravity);
  physics.loop = options.loop;
  // A looping motion runs three passes so that its earlier passes settle the world before the loop
  // starts.
  physics.passes = options.loop ? 3 : 1;
  return physics;
}
