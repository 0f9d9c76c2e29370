// The viewer's heap grows in steps marked for transparent huge pages: a
// block of a load's size lands in a mapping the kernel may back with 2 MiB
// pages (THPeligible in /proc/self/smaps). Each case runs in a child process
// of its own, so that the heap settings stay out of the other tests.
#include "platform/process_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/number_text.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizers bring an allocator of their own
#else
constexpr bool kOwnAllocator = false;
#endif

// True when the system lets a program ask for transparent huge pages.
bool HugePagesOnRequest() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(in, line);
  return line.find("[always]") != std::string::npos || line.find("[madvise]") != std::string::npos;
}

// The THPeligible value of the mapping that holds the address; -1 when none.
int HugePageEligible(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      std::string_view value = std::string_view(line).substr(12);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      long eligible = -1;
      return plat::ParseIntText(value, eligible) ? static_cast<int>(eligible) : -1;
    }
  }
  return -1;
}

// 0 when a 4 MiB block lands in a mapping eligible for huge pages (its
// last quarter: the block may start below the first 2 MiB boundary, where
// the marked part of the heap begins).
int LargeBlockEligible(bool prepare) {
  if (prepare) plat::PrepareProcessMemory();
  constexpr size_t kBlock = size_t{4} << 20;
  auto* block = static_cast<uint8_t*>(std::malloc(kBlock));
  const int eligible = HugePageEligible(block + kBlock / 4 * 3);
  std::free(block);
  return eligible == 1 ? 0 : 1;
}

TEST(ProcessMemory, LargeBlocksLandInHugePageMappings) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator takes the memory";
  if (!HugePagesOnRequest()) GTEST_SKIP() << "transparent huge pages are off on this system";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(LargeBlockEligible(true)), testing::ExitedWithCode(0), "");
  // Without the preparation such a block is mapped on its own, unmarked.
  EXPECT_EXIT(std::exit(LargeBlockEligible(false)), testing::ExitedWithCode(1), "");
}

}  // namespace
