// The cache folder: where it lives, the cap kept by removing the least
// recently used entries, and nothing but entries and their abandoned
// temporary files ever removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cache/bake_cache.h"
#include "cache/cache_folder.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/cache/searched_model.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for the life of the object.
class EnvValue {
 public:
  // Saves the variable's current value, then sets it to value or, for nullopt, removes it.
  EnvValue(const char* name, std::optional<std::string> value) : name_(name) {
    // An unset variable leaves old_ empty, so the destructor removes it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the value saved by the constructor, or removes the variable if none was set.
  ~EnvValue() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Not copyable, so each saved value is restored once.
  EnvValue(const EnvValue&) = delete;
  EnvValue& operator=(const EnvValue&) = delete;

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the tests pass
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Order of precedence: the program's own variable, then an absolute XDG_CACHE_HOME plus /tandoria,
// then HOME/.cache/tandoria, then an empty string when none applies.
TEST(BakeCacheFolder, FollowsTheEnvironment) {
  using V = std::optional<std::string>;
  const struct {
    V own, xdg, home;
    std::string folder;
  } cases[] = {
      {"/x/own", "/x/xdg", "/x/home", "/x/own"},
      {std::nullopt, "/x/xdg", "/x/home", "/x/xdg/tandoria"},
      {"", "/x/xdg", "/x/home", "/x/xdg/tandoria"},  // empty counts as unset
      {std::nullopt, "relative/xdg", "/x/home", "/x/home/.cache/tandoria"},
      {std::nullopt, "", "/x/home", "/x/home/.cache/tandoria"},
      {std::nullopt, std::nullopt, "/x/home", "/x/home/.cache/tandoria"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A fresh set of three each iteration, restored in reverse order at its end, so cases do not
    // leak into each other.
    EnvValue own("TANDORIA_CACHE_DIR", c.own), xdg("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(DefaultBakeCacheFolder(), c.folder);
  }
}

class BakeCacheTrim : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    // Only a path; storing creates the folder.
    cache_.folder = temp_.path() + "/cache";
    // One real baked motion to store under many keys.
    MODEL_LOAD_SETTINGS s;
    s.motion_files = {temp_.Write("m.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()))};
    searched_ = SearchMotions(fixtures::WritePmx(fixtures::SamplePmxModel()),
                              temp_.path() + "/fixture.pmx", "fixture", s);
    ASSERT_TRUE(searched_ && searched_->motions == 1);
  }

  // Distinct n give distinct keys; the fixed bake version keeps them all in one format.
  static BAKE_CACHE_KEY Key(uint64_t n) {
    BAKE_CACHE_KEY key;
    key.hash[0] = n;
    key.hash[1] = ~n;
    key.bake_version = 7;
    return key;
  }
  // 0 when stored; AnEntryLargerThanTheCapIsNotStored shows 1 when the entry is refused.
  int Store(uint64_t n) {
    return StoreBakedMotion(cache_, Key(n), *searched_->model, *searched_->model->anim_sets.first);
  }
  // Sets the entry's last use, in seconds since the epoch.
  void SetUsed(uint64_t n, int64_t seconds) {
    const std::string path = BakeCacheEntryPath(cache_, Key(n));
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // Sets both access and modification times, since the entry's last use is taken from its file
    // times.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  bool Has(uint64_t n) const { return plat::FileExists(BakeCacheEntryPath(cache_, Key(n))); }
  uint64_t EntryBytes(uint64_t n) const {
    return fs::file_size(BakeCacheEntryPath(cache_, Key(n)));
  }
  uint64_t FolderBytes() const {
    uint64_t bytes = 0;
    // Every file in the folder is counted, not only entries.
    for (const auto& e : fs::directory_iterator(cache_.folder)) bytes += e.file_size();
    return bytes;
  }

  TempFolder temp_;
  BAKE_CACHE cache_;
  std::unique_ptr<SearchedModel> searched_;
};

TEST_F(BakeCacheTrim, TheLeastRecentlyUsedEntriesGoFirstAndTheCapHolds) {
  ASSERT_EQ(Store(1), 0);
  const uint64_t entry = EntryBytes(1);
  // All entries hold the same motion and are taken to share one size: at 1000 bytes the cap is
  // 3500, room for three entries but not four.
  cache_.cap_bytes = entry * 3 + entry / 2;  // room for three
  // Last uses 1000, 1002 and 1003: entry 1 is the oldest.
  SetUsed(1, 1000);
  for (uint64_t n = 2; n <= 3; ++n) {
    ASSERT_EQ(Store(n), 0);
    SetUsed(n, 1000 + static_cast<int64_t>(n));
  }
  // Entry 1, the oldest, is read: it is used now.
  READ_MODEL model;
  InitReadModel(model);
  // Reading entry 1 makes it used now, which leaves entry 2, at 1002, the least recently used.
  EXPECT_EQ(ReadBakedMotion(cache_, Key(1), model, "Anim000", 0), 1);
  TermReadModel(model);
  ASSERT_EQ(Store(4), 0);  // four entries: entry 2 goes
  EXPECT_TRUE(Has(1));
  EXPECT_FALSE(Has(2));
  EXPECT_TRUE(Has(3));
  EXPECT_TRUE(Has(4));
  // Each further store evicts the oldest entries to stay under the cap, never the entry just
  // written.
  for (uint64_t n = 5; n <= 9; ++n) {
    ASSERT_EQ(Store(n), 0);
    EXPECT_LE(FolderBytes(), cache_.cap_bytes);
    EXPECT_TRUE(Has(n)) << "the entry just stored stays";
  }
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(BakeCacheTrim, OnlyEntriesAndAbandonedTemporaryFilesAreRemoved) {
  ASSERT_EQ(Store(1), 0);
  const std::string entry = BakeCacheEntryPath(cache_, Key(1));
  const std::string name = entry.substr(entry.rfind('/') + 1);
  const std::string own = cache_.folder + "/notes.txt";
  // Thirty-two upper-case letters with the entry suffix are not a name the cache writes, so this
  // file is kept.
  const std::string upper = cache_.folder + "/" + std::string(32, 'A') + ".bake";
  const std::string abandoned = entry + cache_folder::kTemporarySuffix + "1-0";
  const std::string writing = entry + cache_folder::kTemporarySuffix + "2-0";
  for (const std::string& path : {own, upper, abandoned, writing}) {
    ASSERT_EQ(plat::WriteWholeFile(path, "x", 1), 0);
  }
  // Only the abandoned temporary file is aged among the temporaries; the other keeps a fresh time
  // and counts as a write under way.
  const timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, abandoned.c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, own.c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, upper.c_str(), old, 0), 0);
  // A cap smaller than any entry.
  cache_.cap_bytes = 1;  // every entry must go
  TrimBakeCache(cache_);
  EXPECT_FALSE(plat::FileExists(entry));
  EXPECT_FALSE(plat::FileExists(abandoned));
  EXPECT_TRUE(plat::FileExists(writing)) << "a write still under way";
  EXPECT_TRUE(plat::FileExists(own));
  EXPECT_TRUE(plat::FileExists(upper));
}

TEST_F(BakeCacheTrim, AnEntryLargerThanTheCapIsNotStored) {
  // Smaller than any entry, so the store is refused without removing anything or writing a log
  // line.
  cache_.cap_bytes = 16;
  EXPECT_EQ(Store(1), 1);
  EXPECT_FALSE(Has(1));
  EXPECT_TRUE(plat::LogLines().empty());
}

}  // namespace
