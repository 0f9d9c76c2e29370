#pragma once
// The real-world model files beside the repository (../shared/testdata): the
// tests that use them skip when the folder is absent (fail when CI requires
// it: see tests/testdata_required.h).
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Every file under testdata/<folder> whose name ends in <extension>, sorted;
// empty when the folder is missing.
inline std::vector<std::filesystem::path> TestdataFiles(const char* folder, const char* extension) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(TANDORIA_TESTDATA_DIR) / folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == extension)
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}
