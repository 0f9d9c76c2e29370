#pragma once
// What the motion search decides for each motion file from its name and the
// load settings: the options the name spells, and the physics its bake runs
// with. The search and the bake cache's prefetch decide alike, so that both
// name a motion by the same cache key.
#include <string>

#include "motion/bake_loop.h"
#include "motion/motion_files.h"
#include "readmodel/load_param.h"

// The gravity g of the load settings, else the default.
float SettingsGravity(const MODEL_LOAD_SETTINGS& settings);

// The options of a listed motion file (tandoria --motion): the letters
// count when its name follows the numbered pattern of the model's stem, or
// of the settings' second motion stem; none otherwise.
MOTION_FILE_OPTIONS ListedMotionOptions(const std::string& path, const MODEL_LOAD_PARAM& param,
                                        float gravity);

// The physics a motion with these options is baked with.
PHYSICS_BAKE_INFO MotionPhysics(const MOTION_FILE_OPTIONS& options, float gravity);
