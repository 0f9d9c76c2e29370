/*
 * Picks a motion's song: a path the user gave wins, and otherwise a file beside the motion named
 * like it with one of the song extensions, where the platform's case-ignoring search offers names
 * and each is rechecked exactly and for existence.
 */
#include "audio/song_files.h"

#include <strings.h>

#include "platform/file.h"

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

std::string SongBeside(const std::string& motion_path) {
  if (!EndsWithNoCase(motion_path, ".vmd")) return std::string();
  // Cuts the four characters of ".vmd": "dancer000.vmd" gives stem "dancer000", searched for in
  // "." and returned bare, such as "dancer000.ogg".
  const std::string stem_path = motion_path.substr(0, motion_path.size() - 4);
  const size_t slash = stem_path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : stem_path.substr(0, slash);
  const std::string stem = slash == std::string::npos ? stem_path : stem_path.substr(slash + 1);
  if (stem.empty()) return std::string();
  for (const char* ext : kSongExtensions) {
    const std::string wanted = stem + ext;
    // The search ignores letter case; the exact comparison keeps a name
    // holding '*' or '?' from matching more.
    for (const std::string& name : plat::FindFiles(dir, wanted, plat::NameOrder::kNoCase)) {
      if (!EqualNoCase(name, wanted)) continue;
      const std::string path = slash == std::string::npos ? name : dir + "/" + name;
      if (plat::FileExists(path)) return path;
    }
  }
  return std::string();
}

}  // namespace

std::string FindSongFile(const std::string& motion_path, const std::vector<std::string>& given,
                         size_t motion_index) {
  // One given song serves every index; with several, index 2 takes the third, and an index past
  // the list searches beside the motion.
  if (given.size() == 1) return given[0];
  if (motion_index < given.size()) return given[motion_index];
  return SongBeside(motion_path);
}
