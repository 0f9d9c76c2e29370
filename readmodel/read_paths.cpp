/*
 * Resolves texture paths read from model files. A CP932 path is split into components in a way
 * that keeps double-byte characters whole, so a trail byte equal to a separator never splits it.
 * The components are folded for "." and ".." and made relative to the current directory by
 * dropping the leading components the two share. ResolveReadTexturePath prefers that relative
 * path, falls back to the bare file name when only that file exists, and otherwise returns the
 * relative path anyway.
 */
#include "readmodel/read_paths.h"

#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Splits a CP932 path into its components, stepping over double-byte
// characters whole (their trail byte may equal '\\').
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // A lead byte with a following byte is copied as a pair. A lead byte that is the last byte of
    // the path is handled as a single byte.
    if (plat::IsCp932LeadByte(c) && i + 1 < path.size()) {
      current += path[i];
      current += path[++i];
      continue;
    }
    if (IsSeparator(path[i])) {
      // Empty components from doubled or leading separators are dropped, so "a\\\\b" gives {a, b}.
      if (!current.empty()) parts.push_back(current);
      current.clear();
      continue;
    }
    current += path[i];
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// Folds "." and ".." components.
std::vector<std::string> Normalise(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const std::string& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      // A ".." with nothing left to remove is dropped, so "\\..\\x" folds to {x}.
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '\\';
    out += parts[i];
  }
  return out;
}

// The path relative to the current directory (CP932, backslashes).
std::string RelativeToCurrent(const std::string& path) {
  // A drive-qualified path is returned as written, without folding "." or "..".
  if (HasDrive(path)) return path;  // another drive: stays full
  const std::vector<std::string> cwd =
      Normalise(SplitComponents(plat::Utf8ToCp932(plat::CurrentDirectory())));
  std::vector<std::string> full;
  // A path starting with a separator is taken from the root; any other path is appended to the
  // current directory's components.
  if (path.empty() || !IsSeparator(path[0])) full = cwd;
  for (std::string& p : SplitComponents(path)) full.push_back(std::move(p));
  full = Normalise(full);
  size_t common = 0;
  while (common < cwd.size() && common < full.size() && cwd[common] == full[common]) ++common;
  std::string out;
  // Example: current directory components {game, bin} and path "..\\tex\\a.bmp" give full {game,
  // tex, a.bmp}. The common prefix is 1, so one "..\\" is emitted for bin and the result is
  // "..\\tex\\a.bmp".
  for (size_t i = common; i < cwd.size(); ++i) out += "..\\";
  return out + Join(full, common);
}

bool ModelFileExists(const std::string& cp932_path) {
  if (cp932_path.empty()) return false;
  const std::string native = plat::ResolveModelPath(cp932_path);
  return plat::FileExists(native) && !plat::IsDirectory(native);
}

}  // namespace

std::string Cp932FileNamePart(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (plat::IsCp932LeadByte(c) && i + 1 < path.size()) {
      ++i;
      continue;
    }
    // A ':' also ends the directory part, so "C:a.bmp" yields "a.bmp".
    if (IsSeparator(path[i]) || path[i] == ':') start = i + 1;
  }
  return path.substr(start);
}

std::string ResolveReadTexturePath(const std::string& cp932_path) {
  std::string relative = RelativeToCurrent(cp932_path);
  if (ModelFileExists(relative)) return relative;
  std::string name = Cp932FileNamePart(cp932_path);
  // Tried only when the relative path names no existing file.
  if (ModelFileExists(name)) return name;
  return relative;
}
