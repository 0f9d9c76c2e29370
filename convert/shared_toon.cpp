/*
 * Checks shared toon ramp file names without regard to case, and maps the lowered file name of
 * such a texture path to the viewer's media file under toon/.
 */
#include "convert/shared_toon.h"

#include <cctype>

#include "platform/media_path.h"

bool IsSharedToonName(std::string_view name) {
  // "toon0.bmp", or "toon" + two digits 01..10 + ".bmp"
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  std::string s;
  for (char c : name) s.push_back(lower(c));
  if (s == "toon0.bmp") return true;
  // Only the two-digit form remains; "toon01.bmp" has ten characters, and s keeps name's length.
  if (name.size() != 10) return false;
  if (s.compare(0, 4, "toon") != 0 || s.compare(6, 4, ".bmp") != 0) return false;
  if (!std::isdigit(static_cast<unsigned char>(s[4])) ||
      !std::isdigit(static_cast<unsigned char>(s[5])))
    return false;
  // "TOON07.BMP" gives 7; "toon00.bmp" and "toon11.bmp" fail the range.
  const int number = (s[4] - '0') * 10 + (s[5] - '0');
  return number >= 1 && number <= 10;
}

std::string FindSharedToonRamp(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  // A path without either separator is taken whole as the name.
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (!IsSharedToonName(name)) return {};
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // The viewer's own ramps, wherever the program was started from.
  return plat::FindMediaFile("toon/" + lower);
}
