#pragma once
// A folder of its own under the system's temporary folder, removed with all
// it holds when the test ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> serial{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("tandoria_motion_" + std::to_string(::getpid()) + "_" + std::to_string(serial++)))
                .string();
    plat::MakeDirectories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes a file into the folder; its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = path_ + "/" + name;
    EXPECT_EQ(plat::WriteWholeFile(path, bytes.data(), bytes.size()), 0);
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
