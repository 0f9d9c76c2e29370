/*
 * Finds the viewer's media folders relative to the executable's own location and resolves media
 * files against them. The installed share folder is tried first. In build-tree builds, the source
 * media folder comes next, but only for executables lying inside the build directory.
 * FindMediaFile returns the first folder that has the file.
 */
#include "platform/media_path.h"

#include <unistd.h>

#include <climits>

#include "platform/file.h"

namespace plat {

namespace {

constexpr const char* kInstalledMedia = "/../share/tandoria";

// True when path lies inside folder (both full paths).
bool Inside(const std::string& path, const std::string& folder) {
  // The folder must match a whole path component. With folder "/a/b", "/a/b/c" and "/a/b" are
  // inside, but "/a/bc" is not.
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length. A failure
  // or an empty result yields "".
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  const std::string exe(buffer, static_cast<size_t>(n));
  const size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::vector<std::string> MediaFolders() {
  std::vector<std::string> folders;
  const std::string exe_dir = ExecutableDirectory();
  if (exe_dir.empty()) return folders;
  const std::string installed = FullPath(exe_dir + kInstalledMedia);
  if (IsDirectory(installed)) folders.push_back(installed);
#if defined(TANDORIA_BUILD_DIR) && defined(TANDORIA_BUILD_MEDIA_DIR)
  // Programs of the build tree (the viewer, tests, tools) use the media the
  // build makes in the source tree.
  if (Inside(FullPath(exe_dir), FullPath(TANDORIA_BUILD_DIR)) &&
      IsDirectory(TANDORIA_BUILD_MEDIA_DIR)) {
    folders.push_back(TANDORIA_BUILD_MEDIA_DIR);
  }
#else
  (void)Inside;
#endif
  return folders;
}

std::string FindMediaFile(std::string_view relative) {
  if (relative.empty()) return {};
  // MediaFolders is recomputed on every call, so folders created while the program runs are seen.
  for (const std::string& folder : MediaFolders()) {
    std::string candidate = folder + "/" + std::string(relative);
    if (FileExists(candidate)) return candidate;
  }
  return {};
}

}  // namespace plat
