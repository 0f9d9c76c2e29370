#pragma once
// How a model's motion files are found beside it: the file
// "<stem><number>*.vmd" in the model's folder, number printed with at least
// three digits, and the options that the rest of its name spells: "L" for a
// looping motion, "G" with direction letters or a preset number for the
// gravity of its physics.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math_types.h"

struct MOTION_FILE_OPTIONS {
  int32_t loop = 0;
  int32_t gravity_present = 0;  // the name gives a gravity direction
  VECTOR3F gravity{};           // that direction, |g| per named axis
  int32_t preset = -1;          // gravity preset number, -1 for none
};

// The gravity presets a name can select with "G<number>". Nothing writes
// them, so every entry is the zero vector.
constexpr int kGravityPresetCount = 256;
extern VECTOR3F g_gravity_presets[kGravityPresetCount];

// The default vertical gravity when the load settings set none.
constexpr float kMotionDefaultGravity = -122.5f;

// Decodes the letters of a motion file name from position start (length of
// the stem plus 3) up to the first '.': "L" sets the loop flag; "G" and
// digits a preset (below 256); "G" and anything else a gravity direction,
// followed by any of XM XP YM YP ZM ZP (minus or plus |gravity| on that
// axis). Letters are case-sensitive.
MOTION_FILE_OPTIONS DecodeMotionFileName(std::string_view name, size_t start, float gravity);

// True when name (a file name without folder) is "<stem><three or more
// digits>...<.vmd>" with stem and extension compared without regard to ASCII
// letter case, the pattern of the numbered search; the options then count.
bool IsNumberedMotionName(std::string_view name, std::string_view stem);

// The gravity vector of a motion: the name's direction, else the named
// preset, else (0, gravity, 0).
VECTOR3F MotionGravity(const MOTION_FILE_OPTIONS& options, float gravity);

// Looks for motion file number (at least three digits) of the model with
// this stem in folder; the stem and ".vmd" match without regard to letter
// case and, when several files match, the first in the NTFS-like name order
// is taken (never the directory's own order). On success reads the file
// into image, decodes options (with |gravity| for direction letters), puts
// the file's name into found_name when given and returns 1; 0 when there is
// no such file or it cannot be read.
int FindMotionFile(const std::string& folder, const std::string& stem, int number, float gravity,
                   std::vector<uint8_t>& image, MOTION_FILE_OPTIONS& options,
                   std::string* found_name = nullptr);
// The path of the file FindMotionFile takes for that number, without
// reading it; empty when there is none.
std::string FindMotionFilePath(const std::string& folder, const std::string& stem, int number);
