#include "runtime/model_path.h"

#include "platform/file.h"

void SplitModelPath(const std::string& path, std::string& directory, std::string& file_name) {
  // Paths here are UTF-8, whose multi-byte sequences never contain '\\', '/'
  // or ':', so a plain scan finds the last separator.
  const size_t sep = path.find_last_of("\\/:");
  if (sep == std::string::npos) {
    directory = plat::CurrentDirectory();
    file_name = path;
  } else {
    // A bare drive or drive root keeps its separator; "/model.pmd" keeps "/".
    const bool keep = path[sep] == ':' || (sep > 0 && path[sep - 1] == ':') || sep == 0;
    const std::string dir(path, 0, keep ? sep + 1 : sep);
    directory = plat::FullPath(plat::ResolveNativePath(dir));
    file_name = path.substr(sep + 1);
  }
  const size_t dot = file_name.find_last_of('.');
  if (dot != std::string::npos) file_name.resize(dot);
}
