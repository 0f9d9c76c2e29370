// The bake cache around the motion search: a second search reads what the
// first baked, bit for bit; whatever changes the bake misses; broken,
// foreign and outdated entries are dropped with one line and baked again; a
// folder that cannot be written means no caching with one line; a stopped
// bake stores nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cache/bake_cache.h"
#include "cache/cache_entry.h"
#include "cache/cache_folder.h"
#include "motion/motion_cache.h"
#include "motion/motion_prefetch.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/cache/searched_model.h"
#include "tests/motion/temp_folder.h"
#include "tests/testdata_required.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace fs = std::filesystem;

namespace {

// Counts the bake's progress reports: a motion read from the cache makes
// none.
struct ProgressCount {
  // Pre-incremented, so the first report is call 1 and the count after a search is the number of
  // reports it made.
  int calls = 0;
  // The default of -1 is never reached by the count, so Hear answers 0 to every report unless a
  // test sets this.
  int stop_after = -1;  // ask to stop at this call
  // Answers 1 only on the report whose number equals stop_after, which asks the bake to stop;
  // AStoppedBakeStoresNothing relies on this.
  static int Hear(void* user, int, int, float) {
    auto* self = static_cast<ProgressCount*>(user);
    return ++self->calls == self->stop_after ? 1 : 0;
  }
};

// Names of the files in the folder, in the order the directory gives them.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form makes a missing folder give an empty list instead of throwing, so tests
  // can check a removed or never-made cache folder holds nothing.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// Each case once with the entry read by the search and once read ahead by
// the load's prefetch.
template <class Case>
std::vector<std::pair<Case, bool>> CasesReadBothWays(const std::vector<Case>& cases) {
  std::vector<std::pair<Case, bool>> both;
  // The prefetch flag is the outer loop: every case runs once read by the search, then every case
  // again read ahead.
  for (const bool prefetch : {false, true}) {
    for (const Case& c : cases) both.emplace_back(c, prefetch);
  }
  return both;
}

class BakeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echo off and an empty log, so tests can count the lines a load writes.
    plat::LogSetEcho(false);
    plat::LogClear();
    // Only a path here: the folder is made by the first search that stores an entry.
    cache_dir_ = temp_.path() + "/cache";
    model_ = fixtures::WritePmx(fixtures::SamplePmxModel());
    // The plain motion; tests write byte-identical copies under names ending in L or GXP, and
    // those names alone change the bake.
    motion_ = temp_.Write("fixture000.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  }
  // Clears the fake write error even when a case fails between setting and clearing it, so it
  // cannot leak into the next test.
  void TearDown() override { cache_folder::SetFakeWriteError(0); }

  // One motion, the fixture's cache folder, and the key-set preparation the model system installs.
  MODEL_LOAD_SETTINGS Settings(const std::string& motion) const {
    MODEL_LOAD_SETTINGS s;
    s.motion_files = {motion};
    s.bake_cache_dir = cache_dir_;
    s.prepare_anim_set_keys = PrepareAnimSetKeys;  // as the model system sets it
    return s;
  }

  // One motion search; its progress reports are counted in progress_.
  std::unique_ptr<SearchedModel> Search(MODEL_LOAD_SETTINGS settings,
                                        const std::vector<uint8_t>* model = nullptr) {
    // Reset per search, so progress_.calls counts only this search's reports and a read from the
    // cache leaves it at 0.
    progress_ = ProgressCount();
    settings.progress = MODEL_LOAD_PROGRESS{ProgressCount::Hear, &progress_};
    // A null model means the fixture model; prefetch_ decides whether the first motion's entry is
    // read ahead.
    auto s = SearchMotions(model ? *model : model_, temp_.path() + "/fixture.pmx", "fixture",
                           settings, prefetch_);
    EXPECT_TRUE(s);
    return s;
  }

  // The same search without the cache: the plain bake.
  std::unique_ptr<SearchedModel> Bake(const std::string& motion) {
    MODEL_LOAD_SETTINGS s = Settings(motion);
    // An empty folder name makes the search bake without reading or storing, which gives the
    // reference animation.
    s.bake_cache_dir.clear();
    return Search(s);
  }

  std::string EntryPath() const {
    const std::vector<std::string> files = FilesIn(cache_dir_);
    // Empty unless the folder holds exactly one file, so callers that assert a non-empty path also
    // check that exactly one entry was stored.
    return files.size() == 1 ? cache_dir_ + "/" + files[0] : std::string();
  }

  TempFolder temp_;
  bool prefetch_ = false;  // the searches read the first motion's entry ahead
  std::string cache_dir_;
  std::vector<uint8_t> model_;
  std::string motion_;
  ProgressCount progress_;
};

TEST_F(BakeCacheTest, SecondSearchReadsTheKeysInsteadOfBakingThemBitForBit) {
  // Plain and looping (three physics passes), with IK, physics, a camera and morphs.
  const std::string looping =
      temp_.Write("fixture000L.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  for (const auto& [motion, prefetch] : {std::pair{motion_, false}, std::pair{looping, false},
                                         std::pair{motion_, true}, std::pair{looping, true}}) {
    SCOPED_TRACE(motion + (prefetch ? " read ahead" : ""));
    prefetch_ = prefetch;
    // Each motion and read mode starts with no folder, so the cold search must bake and store.
    fs::remove_all(cache_dir_);
    const auto baked = Bake(motion);
    // Cold: bakes, reports progress and stores one entry.
    const auto cold = Search(Settings(motion));
    EXPECT_GT(progress_.calls, 0);
    EXPECT_EQ(FilesIn(cache_dir_).size(), 1u);
    // Warm: the same settings find the entry and make no progress reports.
    const auto warm = Search(Settings(motion));
    EXPECT_EQ(progress_.calls, 0) << "the second search baked";
    ASSERT_EQ(warm->motions, 1);
    // Stored with its key sets prepared: the conversion leaves them.
    EXPECT_EQ(cold->model->anim_sets.first->keys_prepared, 1);
    EXPECT_EQ(warm->model->anim_sets.first->keys_prepared, 1);
    // The cacheless bake leaves its key sets unprepared, yet its animation must still match both
    // cached searches below.
    EXPECT_EQ(baked->model->anim_sets.first->keys_prepared, 0);
    EXPECT_EQ(AnimationDifference(*baked->model, *cold->model), "");
    EXPECT_EQ(AnimationDifference(*baked->model, *warm->model), "");
    // The streamed message is evaluated only on failure, when the list is not empty, so indexing
    // [0] is not reached on success.
    EXPECT_TRUE(plat::LogLines().empty()) << plat::LogLines()[0];
  }
}

// The camera frame and the set name follow the motion's place in the
// search, not the place it had when it was stored.
TEST_F(BakeCacheTest, NamesFollowThePlaceInTheSearch) {
  // Differs from the fixture motion only in one key's frame, so it gets its own key and is baked,
  // not read.
  const std::string other = temp_.Write("other.vmd", [] {
    fixtures::VmdMotionDesc d = fixtures::SampleVmdMotion();
    d.bone_keys[1].frame = 30;
    return fixtures::WriteVmd(d);
  }());
  // Stores the fixture motion's entry while it is the only, first motion.
  Search(Settings(motion_));  // stored as motion 0
  MODEL_LOAD_SETTINGS both = Settings(other);
  // The stored motion is now second, so its set and camera frame must be numbered 001.
  both.motion_files.push_back(motion_);
  const auto warm = Search(both);  // motion 1 now, read from the cache
  // Same two motions with no cache, as the reference.
  both.bake_cache_dir.clear();
  const auto baked = Search(both);
  ASSERT_EQ(warm->motions, 2);
  EXPECT_EQ(AnimationDifference(*baked->model, *warm->model), "");
  EXPECT_STREQ(warm->model->anim_sets.last->name, "Anim001");
  EXPECT_STREQ(warm->model->frames.last->name, "Camera001");
}

TEST_F(BakeCacheTest, WhateverChangesTheBakeMisses) {
  struct Case {
    const char* what;
    std::vector<uint8_t> model;
    std::string motion;
    MODEL_LOAD_SETTINGS settings;
  };
  fixtures::PmxModelDesc other_model = fixtures::SamplePmxModel();
  // Each change below should give a different key; this one alters only a rigid body's mass in the
  // model bytes.
  other_model.bodies[0].mass *= 2.0f;
  fixtures::VmdMotionDesc other_motion = fixtures::SampleVmdMotion();
  other_motion.bone_keys[1].translation.y = 1.0f;
  // One set of motion bytes written under several names, so those cases differ from the stored
  // motion by file name alone.
  const std::vector<uint8_t> vmd = fixtures::WriteVmd(fixtures::SampleVmdMotion());
  std::vector<Case> cases;
  cases.push_back({"model", fixtures::WritePmx(other_model), motion_, Settings(motion_)});
  const std::string changed = temp_.Write("changed.vmd", fixtures::WriteVmd(other_motion));
  cases.push_back({"motion", model_, changed, Settings(changed)});
  const std::string loop = temp_.Write("fixture000L.vmd", vmd);
  cases.push_back({"loop letter", model_, loop, Settings(loop)});
  const std::string gravity = temp_.Write("fixture000GXP.vmd", vmd);
  cases.push_back({"gravity letters", model_, gravity, Settings(gravity)});
  cases.push_back({"physics mode", model_, motion_, Settings(motion_)});
  cases.back().settings.physics_mode = 1;
  cases.push_back({"settings' gravity", model_, motion_, Settings(motion_)});
  // The flag makes the settings' gravity value count; this case stores it together with a value.
  cases.back().settings.set_gravity = 1;
  cases.back().settings.gravity = -98.0f;
  // Each case starts from a folder holding only the fixture motion's entry; a miss bakes,
  // reporting progress, and stores a second entry beside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_dir_);
    Search(Settings(motion_));
    ASSERT_EQ(FilesIn(cache_dir_).size(), 1u);
    Search(c.settings, &c.model);
    EXPECT_GT(progress_.calls, 0) << "read instead of baked";
    EXPECT_EQ(FilesIn(cache_dir_).size(), 2u);
  }
}

// Writes a copy of the stored entry changed by edit back under its name.
void EditEntry(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(path, bytes), 0);
  edit(bytes);
  ASSERT_EQ(plat::WriteWholeFile(path, bytes.data(), bytes.size()), 0);
}

// A whole entry made with another key, or from other bytes, under the name.
void ReplaceEntry(const std::string& path, const BAKE_CACHE_KEY& key,
                  const std::vector<uint8_t>& motion) {
  std::vector<uint8_t> file;
  // A complete entry for key around the given bytes, built by the same code the cache uses.
  ASSERT_EQ(MakeCacheEntry(key, motion, 3, file), 0);
  ASSERT_EQ(plat::WriteWholeFile(path, file.data(), file.size()), 0);
}

// The load's prefetch reads the first motion's entry on its helper: once
// it has, the entry file is no longer needed, and the keys are handed over
// once, to the key they belong to.
TEST_F(BakeCacheTest, TheFirstMotionsEntryIsReadAheadAndHandedOverOnce) {
  Search(Settings(motion_));
  const std::string path = EntryPath();
  ASSERT_FALSE(path.empty());
  fixtures::FileImage image(model_, temp_.path() + "/fixture.pmx");
  image.param.settings = Settings(motion_);
  image.param.file_name = "fixture";
  std::vector<uint8_t> vmd;
  ASSERT_EQ(plat::ReadWholeFile(motion_, vmd), 0);
  PHYSICS_BAKE_INFO physics;
  // The key the cache itself derives for this model, settings and motion bytes.
  const BAKE_CACHE_KEY key = MotionBakeCache(image.param).Key(vmd.data(), vmd.size(), &physics);
  BAKE_CACHE_KEY other = key;
  // One bit changed in the hash gives a key no entry was stored under.
  other.hash[0] ^= 1;
  // Created from the load parameters, it starts reading the first motion's entry on its helper.
  MotionPrefetch prefetch(image.param);
  BAKED_MOTION motion;
  // Asking for another key waits for the helper and takes nothing.
  EXPECT_EQ(prefetch.Take(other, motion), MotionPrefetch::Found::kNotLooked);
  // The file is deleted after the helper has finished, so a successful take shows the keys came
  // from what was read ahead.
  ASSERT_TRUE(fs::remove(path));
  EXPECT_EQ(prefetch.Take(key, motion), MotionPrefetch::Found::kTaken);
  EXPECT_FALSE(motion.anims.empty());
  // A second take of the same key finds nothing: the keys are handed over once.
  EXPECT_EQ(prefetch.Take(key, motion), MotionPrefetch::Found::kNotLooked);
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(BakeCacheTest, BrokenForeignAndOutdatedEntriesAreDroppedWithOneLineAndBakedAgain) {
  Search(Settings(motion_));
  const std::string path = EntryPath();
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> good;
  ASSERT_EQ(plat::ReadWholeFile(path, good), 0);
  // The key this motion's entry has.
  fixtures::FileImage image(model_, temp_.path() + "/fixture.pmx");
  image.param.settings = Settings(motion_);
  std::vector<uint8_t> vmd;
  ASSERT_EQ(plat::ReadWholeFile(motion_, vmd), 0);
  PHYSICS_BAKE_INFO physics;
  const BAKE_CACHE_KEY key = MotionBakeCache(image.param).Key(vmd.data(), vmd.size(), &physics);
  // The entry's bytes after its header, used to build an entry with a correct header and unusable
  // contents.
  const std::vector<uint8_t> payload(good.begin() + kCacheEntryHeaderBytes, good.end());

  struct Case {
    const char* what;
    const char* reason;
    std::function<void()> spoil;
  };
  // Toggles bit 0x10 of the byte at `at`, taken modulo the entry size so an offset beyond the end
  // still lands inside it.
  const auto flip = [&](size_t at) {
    return
        [&, at] { EditEntry(path, [at](std::vector<uint8_t>& b) { b[at % b.size()] ^= 0x10; }); };
  };
  // Truncates the entry to `keep` bytes.
  const auto cut = [&](size_t keep) {
    return [&, keep] { EditEntry(path, [keep](std::vector<uint8_t>& b) { b.resize(keep); }); };
  };
  // A well-formed entry whose key is k and whose contents are three bytes.
  const auto with_key = [&](BAKE_CACHE_KEY k) {
    return [&, k] { ReplaceEntry(path, k, {1, 2, 3}); };
  };
  // One key per kind of mismatch: another motion's hash, an older bake version, another engine
  // version.
  BAKE_CACHE_KEY other_motion = key, old_bake = key, old_engine = key;
  other_motion.hash[1] ^= 1;
  old_bake.bake_version -= 1;
  old_engine.engine_version += 1;
  // Each case pairs a way to spoil the entry with the words its one log line must contain.
  const std::vector<Case> cases = {
      {"cut in the header", "cut short", cut(30)},
      {"cut after the header", "cut short", cut(kCacheEntryHeaderBytes)},
      {"last byte missing", "cut short", cut(good.size() - 1)},
      {"a byte too many", "damaged", [&] { EditEntry(path, [](auto& b) { b.push_back(0); }); }},
      {"flipped version", "damaged", flip(13)},
      {"flipped key", "damaged", flip(30)},
      {"flipped size", "damaged", flip(50)},
      {"flipped checksum", "damaged", flip(60)},
      {"flipped first packed byte", "damaged", flip(kCacheEntryHeaderBytes)},
      {"flipped middle", "damaged", flip(good.size() / 2 + 40)},
      {"flipped last byte", "damaged", flip(good.size() - 1)},
      {"not an entry", "not an entry of this motion",
       [&] { EditEntry(path, [](auto& b) { b.assign(200, 'x'); }); }},
      {"flipped magic", "not an entry of this motion", flip(2)},
      {"another motion's entry", "not an entry of this motion", with_key(other_motion)},
      {"an older bake", "made by another version", with_key(old_bake)},
      {"another physics engine", "made by another version", with_key(old_engine)},
      {"checked bytes that are no motion", "damaged",
       [&] { ReplaceEntry(path, key, std::vector<uint8_t>(payload.size(), 7)); }},
  };
  // Reference bake with the cache off, shared by every case.
  const auto baked = Bake(motion_);
  for (const auto& [c, prefetch] : CasesReadBothWays(cases)) {
    SCOPED_TRACE(std::string(c.what) + (prefetch ? " read ahead" : ""));
    prefetch_ = prefetch;
    // Puts the good entry back before spoiling it, so each case spoils only the original bytes.
    ASSERT_EQ(plat::WriteWholeFile(path, good.data(), good.size()), 0);
    c.spoil();
    // Cleared after spoiling, so the only line counted is the one the search writes.
    plat::LogClear();
    const auto searched = Search(Settings(motion_));
    EXPECT_GT(progress_.calls, 0) << "not baked again";
    ASSERT_EQ(plat::LogLines().size(), 1u);
    // The line must give the reason, and the next check requires the entry's path.
    EXPECT_NE(plat::LogLines()[0].find(c.reason), std::string::npos) << plat::LogLines()[0];
    EXPECT_NE(plat::LogLines()[0].find(path), std::string::npos) << plat::LogLines()[0];
    EXPECT_EQ(AnimationDifference(*baked->model, *searched->model), "");
    // The bake stored a good entry in its place.
    std::vector<uint8_t> now;
    ASSERT_EQ(plat::ReadWholeFile(path, now), 0);
    // The rebake writes an entry identical to the first, byte for byte.
    EXPECT_EQ(now, good);
  }
}

TEST_F(BakeCacheTest, EveryFlippedByteFailsTheChecks) {
  Search(Settings(motion_));
  std::vector<uint8_t> good;
  ASSERT_EQ(plat::ReadWholeFile(EntryPath(), good), 0);
  fixtures::FileImage image(model_, temp_.path() + "/fixture.pmx");
  std::vector<uint8_t> vmd;
  ASSERT_EQ(plat::ReadWholeFile(motion_, vmd), 0);
  PHYSICS_BAKE_INFO physics;
  const BAKE_CACHE_KEY key = MotionBakeCache(image.param).Key(vmd.data(), vmd.size(), &physics);
  EntryBytes out;
  // The untouched entry must open, so each failure below comes from the change alone.
  ASSERT_EQ(OpenCacheEntry(good.data(), good.size(), key, out), CacheEntryStatus::kOk);
  for (size_t i = 0; i < good.size(); ++i) {
    // The lowest and the highest bit of every byte.
    for (const uint8_t bit : {0x01, 0x80}) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= bit;
      EXPECT_NE(OpenCacheEntry(bad.data(), bad.size(), key, out), CacheEntryStatus::kOk) << i;
      // A refused entry leaves the output empty.
      EXPECT_TRUE(out.empty());
    }
  }
  // Every prefix shorter than the whole entry, including no bytes at all, is refused.
  for (size_t keep = 0; keep < good.size(); ++keep) {
    EXPECT_NE(OpenCacheEntry(good.data(), keep, key, out), CacheEntryStatus::kOk) << keep;
  }
}

TEST_F(BakeCacheTest, AFolderThatCannotBeWrittenMeansNoCachingWithOneLine) {
  // A plain file, so a cache folder below it cannot be created.
  const std::string blocker = temp_.Write("a_file", {1});
  struct Case {
    const char* what;
    std::string folder;
    int fake_error;
    const char* reason;
  };
  // The first case fails for real with no fake error; the others fake the write error named.
  const std::vector<Case> cases = {
      {"missing and cannot be made", blocker + "/cache", 0, "cannot be created"},
      {"read-only", cache_dir_, EROFS, "cannot be written to"},
      {"no permission", cache_dir_, EACCES, "cannot be written to"},
      {"full", cache_dir_, ENOSPC, "is full"},
  };
  // Two motions, so a single line shows the failure is reported once per load, not once per
  // motion.
  MODEL_LOAD_SETTINGS two = Settings(motion_);
  two.motion_files.push_back(motion_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_dir_);
    plat::LogClear();
    cache_folder::SetFakeWriteError(c.fake_error);
    MODEL_LOAD_SETTINGS s = two;
    s.bake_cache_dir = c.folder;
    const auto searched = Search(s);
    // Cleared as soon as the search returns, before assertions that could end the case early.
    cache_folder::SetFakeWriteError(0);
    EXPECT_EQ(searched->motions, 2);
    ASSERT_EQ(plat::LogLines().size(), 1u) << "one line for the load";
    EXPECT_NE(plat::LogLines()[0].find(c.reason), std::string::npos) << plat::LogLines()[0];
    EXPECT_TRUE(FilesIn(cache_dir_).empty()) << "nothing stored, nothing left behind";
  }
}

// A folder the process really cannot write: a read-only copy of the cache
// (or, for root, whom permissions do not stop, the kernel's /sys).
TEST_F(BakeCacheTest, AReadOnlyFolderIsStillReadAndStoresNothing) {
  Search(Settings(motion_));
  // Read and search permission only: the entry stays readable, nothing new can be written.
  ASSERT_EQ(::chmod(cache_dir_.c_str(), 0555), 0);
  // Permissions do not stop root; this check detects that case.
  const bool root_writes = ::access(cache_dir_.c_str(), W_OK) == 0;
  // The existing entry is still read, with no bake.
  const auto warm = Search(Settings(motion_));
  EXPECT_EQ(progress_.calls, 0) << "a read-only entry is read";
  // A motion with a different key, so this search misses, bakes and tries to store.
  const std::string other = temp_.Write("other.vmd", [] {
    fixtures::VmdMotionDesc d = fixtures::SampleVmdMotion();
    d.bone_keys[1].frame = 30;
    return fixtures::WriteVmd(d);
  }());
  MODEL_LOAD_SETTINGS s = Settings(other);
  if (root_writes) {
    // For root, a folder the kernel refuses writes to; without one the test cannot run.
    if (!plat::IsDirectory("/sys")) GTEST_SKIP() << "root, and no /sys to try";
    s.bake_cache_dir = "/sys";
  }
  plat::LogClear();
  const auto searched = Search(s);
  ::chmod(cache_dir_.c_str(), 0755);
  EXPECT_EQ(searched->motions, 1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("cannot be written to"), std::string::npos);
  // Only the entry stored before the folder was made read-only.
  EXPECT_EQ(FilesIn(cache_dir_).size(), 1u);
}

TEST_F(BakeCacheTest, AStoppedBakeStoresNothing) {
  const std::string looping =
      temp_.Write("fixture000L.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  // A whole bake of a looping motion, to count its reports.
  Search(Settings(looping));
  const int reports = progress_.calls;  // of a whole bake
  // At least two reports, so stopping at the first and at the last are distinct cases.
  ASSERT_GE(reports, 2);
  // Stops at each report in turn, the last included.
  for (int stop_at = 1; stop_at <= reports; ++stop_at) {
    SCOPED_TRACE(stop_at);
    fs::remove_all(cache_dir_);
    MODEL_LOAD_SETTINGS s = Settings(looping);
    progress_ = ProgressCount();
    progress_.stop_after = stop_at;
    s.progress = MODEL_LOAD_PROGRESS{ProgressCount::Hear, &progress_};
    // Called directly, without the helper's prefetch flag or its check that the search returned a
    // result.
    auto stopped = SearchMotions(model_, temp_.path() + "/fixture.pmx", "fixture", s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->motions, kLoadCancelled);
    // A cancelled load stores no entry and leaves no other file in the folder.
    EXPECT_TRUE(FilesIn(cache_dir_).empty());
  }
  // Since the stopped bakes stored nothing, this search must bake from scratch and store one
  // entry.
  Search(Settings(looping));
  EXPECT_GT(progress_.calls, 0);
  EXPECT_EQ(FilesIn(cache_dir_).size(), 1u);
}

// The dance of the shared test data on a shared model with rigid bodies: the
// keys read back are the keys the bake made, bit for bit.
TEST(BakeCacheSharedData, ADanceOnAModelWithPhysicsReadsBackBitForBit) {
  const std::string model_path =
      std::string(TANDORIA_TESTDATA_DIR) + "/pmx/hzeo-kaito/hzeoV3kaito_Fvr.pmx";
  const std::string motion = std::string(TANDORIA_TESTDATA_DIR) + "/vmd/wavefile_v2.vmd";
  std::vector<uint8_t> bytes;
  // Skips, through the project's missing-testdata macro, when the shared model or dance is absent.
  if (plat::ReadWholeFile(model_path, bytes) != 0 || !plat::FileExists(motion)) {
    TESTDATA_MISSING() << "no shared model or dance";
  }
  plat::LogSetEcho(false);
  TempFolder temp;
  MODEL_LOAD_SETTINGS s;
  s.motion_files = {motion};
  s.prepare_anim_set_keys = PrepareAnimSetKeys;
  // Baked before a cache folder is set, as the reference.
  const auto baked = SearchMotions(bytes, model_path, "hzeoV3kaito_Fvr", s);
  s.bake_cache_dir = temp.path();
  // Stores the entry; its result is not needed.
  SearchMotions(bytes, model_path, "hzeoV3kaito_Fvr", s);
  const auto warm = SearchMotions(bytes, model_path, "hzeoV3kaito_Fvr", s);
  ASSERT_TRUE(baked && warm);
  ASSERT_EQ(warm->motions, 1);
  // The keys exceed a million bytes, so the round trip covers a large entry.
  EXPECT_GT(baked->model->key_data_bytes, 1000000);
  EXPECT_EQ(AnimationDifference(*baked->model, *warm->model), "");
}

}  // namespace
