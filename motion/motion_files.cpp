/*
 * Matches motion file names against a model's stem, decodes the option letters that follow the
 * number, and finds the numbered file on disk. The stem and ".vmd" are compared without regard to
 * ASCII case, while the option letters are case-sensitive. FindMotionFile resolves the path
 * through FindMotionFilePath, reads that one file, and then decodes its name with the same start
 * position as the listed-file check.
 */
#include "motion/motion_files.h"

#include <cmath>
#include <cstdio>

#include "platform/file.h"

VECTOR3F g_gravity_presets[kGravityPresetCount] = {};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only a to z are folded, so bytes of a multibyte stem must match exactly.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (UpperAscii(s[i]) != UpperAscii(prefix[i])) return false;
  }
  return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && StartsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

MOTION_FILE_OPTIONS DecodeMotionFileName(std::string_view name, size_t start, float gravity) {
  MOTION_FILE_OPTIONS o;
  // The letters pick only the sign and the magnitude is always |gravity|. With gravity -122.5,
  // "GYM" sets y to -122.5 and "GXP" sets x to +122.5.
  const float g = std::fabs(gravity);
  const size_t n = name.size();
  size_t i = start;
  while (i < n && name[i] != '.') {
    const char c = name[i];
    if (c == 'L') {
      o.loop = 1;
      ++i;
    } else if (c == 'G' && i + 1 < n && IsDigit(name[i + 1])) {
      size_t j = i + 1;
      int value = 0;
      while (j < n && IsDigit(name[j])) {
        // The value stops growing once it reaches 256, so long digit runs cannot overflow. "G255"
        // sets preset 255, while "G300" goes 3, 30, 300 and leaves preset at -1.
        if (value < kGravityPresetCount) value = value * 10 + (name[j] - '0');
        ++j;
      }
      if (value < kGravityPresetCount) o.preset = value;
      i = j;
    } else if (c == 'G') {
      o.gravity_present = 1;
      ++i;
      while (i < n) {
        const char axis = name[i];
        if (axis != 'X' && axis != 'Y' && axis != 'Z') break;
        const char sign = i + 1 < n ? name[i + 1] : '\0';
        if (sign == 'M' || sign == 'P') {
          const float v = sign == 'M' ? -g : g;
          if (axis == 'X') o.gravity.x = v;
          if (axis == 'Y') o.gravity.y = v;
          if (axis == 'Z') o.gravity.z = v;
          i += 2;
        } else {
          // In "GXYM", X is skipped and y then becomes -|g|.
          ++i;  // a lone axis letter is skipped
        }
      }
    } else {
      // Other characters, such as lower-case letters or digits past the first three, are ignored.
      ++i;
    }
  }
  return o;
}

bool IsNumberedMotionName(std::string_view name, std::string_view stem) {
  if (!StartsWithNoCase(name, stem) || !EndsWithNoCase(name, ".vmd")) return false;
  // The name needs at least three digits and ".vmd" after the stem. With stem "a", "a00.vmd" (7
  // characters) fails and "a123.vmd" passes.
  if (name.size() < stem.size() + 3 + 4) return false;
  for (size_t i = stem.size(); i < stem.size() + 3; ++i) {
    if (!IsDigit(name[i])) return false;
  }
  return true;
}

VECTOR3F MotionGravity(const MOTION_FILE_OPTIONS& options, float gravity) {
  // A name direction wins over a preset, and a preset wins over the vertical default.
  if (options.gravity_present) return options.gravity;
  if (options.preset >= 0 && options.preset < kGravityPresetCount) {
    return g_gravity_presets[options.preset];
  }
  return VECTOR3F{0.0f, gravity, 0.0f};
}

std::string FindMotionFilePath(const std::string& folder, const std::string& stem, int number) {
  // "%03d" pads 7 to "007", while 1234 stays "1234".
  if (number < 0) return std::string();
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  const std::string prefix = stem + digits;
  // A folder from the load settings may be written Windows-style.
  const std::string dir = plat::ResolveNativePath(folder);
  // The wildcard search ignores letter case; the literal prefix check keeps
  // a stem holding '*' or '?' (possible on Linux only) from matching more.
  for (const std::string& name : plat::FindFiles(dir, prefix + "*.vmd", plat::NameOrder::kNoCase)) {
    if (!StartsWithNoCase(name, prefix)) continue;
    std::string path = dir;
    // With an empty folder, no separator is added and the bare name is returned.
    if (!path.empty()) path += '/';
    path += name;
    return path;
  }
  return std::string();
}

int FindMotionFile(const std::string& folder, const std::string& stem, int number, float gravity,
                   std::vector<uint8_t>& image, MOTION_FILE_OPTIONS& options,
                   std::string* found_name) {
  image.clear();
  const std::string path = FindMotionFilePath(folder, stem, number);
  if (path.empty()) return 0;
  if (plat::ReadWholeFile(path, image, plat::kMaxMotionFileBytes) != 0) {
    image.clear();
    return 0;  // the first match cannot be read: no motion (as on Windows)
  }
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Decoding starts after the three printed digits. If number 12 finds "stem0125L.vmd", the '5' is
  // skipped and 'L' still sets loop.
  options = DecodeMotionFileName(name, stem.size() + 3, gravity);
  if (found_name) *found_name = name;
  return 1;
}
