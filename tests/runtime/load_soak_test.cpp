// Loading and deleting one real model with textures many times in one
// process: the handle tables and the resident size stay flat. The long run
// (1,000 rounds) is bench/load_soak_bench.cpp; this test runs fewer rounds,
// also under the sanitizers in CI.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/model_system.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/texture.h"
#include "tests/support/headless_suite.h"
#include "tests/testdata_required.h"

namespace {

constexpr int kWarmUpRounds = 3;
constexpr int kRounds = 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Freed memory the address sanitizer holds back before reusing it (its
// default quarantine), which shows as growth of the resident size.
constexpr long kQuarantineKb = kAddressSanitizer ? 256L * 1024 : 0;
// A model of this size that kept its textures each round would grow by
// megabytes a round.
constexpr long kAllowedGrowthKb = 32L * 1024 + kQuarantineKb;

long ResidentKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * 4;
}

struct HandleCounts {
  int models, bases, textures;
  bool operator==(const HandleCounts&) const = default;
};

HandleCounts Counts() {
  return {plat::LiveHandleCount(kModelKind), plat::LiveHandleCount(kModelBaseKind),
          plat::LiveHandleCount(plat::kTextureKind)};
}

class LoadSoakTest : public HeadlessModelSuite<> {};

TEST_F(LoadSoakTest, LoadingAndDeletingAModelWithTexturesLeavesNothingBehind) {
  const std::string path = std::string(TANDORIA_TESTDATA_DIR) + "/pmd/low-miku/miku.pmd";
  if (!std::filesystem::is_regular_file(path)) TESTDATA_MISSING() << "no " << path;
  ASSERT_TRUE(ready_);
  plat::LogSetEcho(false);
  plat::LogClear();
  // The first loads fill what stays for the process (shared toon textures,
  // allocator pools).
  for (int i = 0; i < kWarmUpRounds; ++i) ASSERT_EQ(DeleteModel(LoadModel(path)), 0);
  const HandleCounts before = Counts();
  const long resident_before = ResidentKb();
  for (int i = 0; i < kRounds; ++i) {
    const int model = LoadModel(path);
    ASSERT_GE(model, 0) << "round " << i;
    ASSERT_GT(Counts().textures, before.textures) << "the model has textures";
    ASSERT_EQ(DeleteModel(model), 0) << "round " << i;
    ASSERT_EQ(Counts(), before) << "round " << i;
  }
  EXPECT_LT(ResidentKb() - resident_before, kAllowedGrowthKb)
      << "kB more resident after " << kRounds << " rounds";
  plat::LogClear();  // the model names a toon file it does not ship
  plat::LogSetEcho(true);
}

}  // namespace
