/*
 * Keeps baked motions as files in one cache folder, each named by the 32 hex digits of its key's
 * hash. A read runs LoadBakedMotion, which reads the file, checks it with OpenCacheEntry and
 * decodes it, then AttachLoadedMotion, which checks the model's key-data total, attaches the
 * motion and marks the entry used. ReadBakedMotion chains these two steps. A store encodes the
 * set, wraps it with MakeCacheEntry at the cache's level, writes it atomically and then runs
 * TrimBakeCache, which evicts entries by their used time until the total fits cap_bytes. An empty
 * folder turns every function into a no-op.
 */
#include "cache/bake_cache.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "cache/baked_motion.h"
#include "cache/cache_folder.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

// A temporary file this old belongs to a write that will never finish.
constexpr int64_t kAbandonedAfterNs = int64_t{3600} * 1000000000;

// A variable that is set but empty counts as unset, so an empty TANDORIA_CACHE_DIR falls through
// to the next choice.
const char* EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Maps a failed check to the reason shown when the entry is dropped; any status not listed,
// kDamaged among them, reads as damaged.
plat::MessageId ReasonOf(CacheEntryStatus status) {
  switch (status) {
    case CacheEntryStatus::kTruncated: return plat::kMsgCacheTruncated;
    case CacheEntryStatus::kForeign: return plat::kMsgCacheForeign;
    case CacheEntryStatus::kOutdated: return plat::kMsgCacheOutdated;
    default: return plat::kMsgCacheDamaged;
  }
}

// Any trouble other than a folder that was not created or is full is reported as not writable.
plat::MessageId ReasonOf(cache_folder::Trouble trouble) {
  switch (trouble) {
    case cache_folder::Trouble::kNotCreated: return plat::kMsgCacheNotCreated;
    case cache_folder::Trouble::kFull: return plat::kMsgCacheFull;
    default: return plat::kMsgCacheNotWritable;
  }
}

// An entry that fails a check: one line, and it goes.
void DropEntry(const std::string& path, CacheEntryStatus status) {
  plat::LogAdd(plat::Msg(plat::kMsgCacheEntryDropped), path.c_str(), plat::Msg(ReasonOf(status)));
  cache_folder::RemoveFile(path);
}

void ReportFolder(const std::string& folder, cache_folder::Trouble trouble) {
  plat::LogAdd(plat::Msg(plat::kMsgCacheFolderUnusable), folder.c_str(),
               plat::Msg(ReasonOf(trouble)));
}

// A tail longer than s is rejected before compare could be asked to start before index 0.
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Only lowercase digits count, matching the PRIx64 names that BakeCacheEntryPath makes; an
// uppercase name is never treated as an entry, so trimming never removes it.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An entry file: 32 lowercase hex digits and the suffix.
bool IsEntryName(const std::string& name) {
  const size_t suffix = std::char_traits<char>::length(kBakeCacheEntrySuffix);
  // With ".bake" as the suffix, a name must be exactly 37 characters long.
  if (name.size() != 32 + suffix || !EndsWith(name, kBakeCacheEntrySuffix)) return false;
  return std::all_of(name.begin(), name.begin() + 32, IsHexDigit);
}

// A temporary file of an entry's write.
bool IsTemporaryName(const std::string& name) {
  // The entry part is whatever comes before the first occurrence of the temporary suffix; the text
  // after that suffix is not checked.
  const size_t at = name.find(cache_folder::kTemporarySuffix);
  return at != std::string::npos && IsEntryName(name.substr(0, at));
}

// Wall-clock nanoseconds, compared with FILE_INFO::modified_ns to age temporary files.
int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::string DefaultBakeCacheFolder() {
  if (const char* dir = EnvValue("TANDORIA_CACHE_DIR")) return dir;
  if (const char* xdg = EnvValue("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/tandoria";
  }
  if (const char* home = EnvValue("HOME")) return std::string(home) + "/.cache/tandoria";
  return std::string();
}

// Two zero-padded 16-digit halves give 32 characters plus the terminator in 40 bytes; hash {1,
// 255} becomes "0000000000000001" followed by "00000000000000ff".
std::string BakeCacheEntryPath(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key) {
  char name[40];
  std::snprintf(name, sizeof name, "%016" PRIx64 "%016" PRIx64, key.hash[0], key.hash[1]);
  return cache.folder + "/" + name + kBakeCacheEntrySuffix;
}

int LoadBakedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, BAKED_MOTION& motion) {
  if (cache.folder.empty()) return 0;
  const std::string path = BakeCacheEntryPath(cache, key);
  std::vector<uint8_t> file;
  // A missing file and a failed read both return 0 without dropping anything, so only an entry
  // that was actually read and checked can be removed.
  if (!plat::FileExists(path) || plat::ReadWholeFile(path, file, plat::kMaxCacheEntryBytes) != 0)
    return 0;
  EntryBytes bytes;
  const CacheEntryStatus status = OpenCacheEntry(file.data(), file.size(), key, bytes);
  // The raw file is freed before decoding so that it is not held alongside the opened bytes and
  // the motion.
  file = {};
  // Running out of memory says nothing about the entry, so it stays on disk for a later read.
  if (status == CacheEntryStatus::kNoMemory) return 0;
  if (status != CacheEntryStatus::kOk) {
    DropEntry(path, status);
    return 0;
  }
  // An entry that passes its checks but does not decode is dropped as damaged.
  if (DecodeBakedMotion(bytes.data(), bytes.size(), motion) != 0) {
    DropEntry(path, CacheEntryStatus::kDamaged);
    return 0;
  }
  return 1;
}

int AttachLoadedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, BAKED_MOTION& motion,
                       READ_MODEL& model, const char* set_name, int motion_number) {
  // A total the bake would refuse: the bake says so in its own words.
  if (static_cast<int64_t>(model.key_data_bytes) + BakedMotionKeyBytes(motion) > INT32_MAX) {
    return 0;
  }
  // AttachBakedMotion repeats the total check, so a null here, after the check above, means an
  // allocation failed.
  if (!AttachBakedMotion(model, motion, set_name, motion_number)) return -1;
  // The entry is marked used only after a successful attach, so the order in TrimBakeCache follows
  // reads that went into a model.
  cache_folder::MarkUsed(BakeCacheEntryPath(cache, key));
  return 1;
}

int ReadBakedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, READ_MODEL& model,
                    const char* set_name, int motion_number) {
  BAKED_MOTION motion;
  // Any load result other than 1 maps to 0, so the caller bakes.
  if (LoadBakedMotion(cache, key, motion) != 1) return 0;
  return AttachLoadedMotion(cache, key, motion, model, set_name, motion_number);
}

int StoreBakedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, const READ_MODEL& model,
                     const READ_ANIMSET& set, const cache_folder::StopCheck& stop) {
  if (cache.folder.empty()) return -1;
  std::vector<uint8_t> file;
  {
    // The encoded motion lives only in this block, so its buffer is freed once the entry is made
    // and only the entry bytes are held during the write.
    std::vector<uint8_t> motion;
    if (EncodeBakedMotion(model, set, motion) != 0) return 1;
    if (stop.Now()) return kBakeCacheStoreStopped;
    if (MakeCacheEntry(key, motion, cache.level, file) != 0) return 1;
  }
  // The cap applies to the finished entry; an entry larger than the whole cap could never fit
  // under it.
  if (file.size() > cache.cap_bytes) return 1;
  if (stop.Now()) return kBakeCacheStoreStopped;
  cache_folder::Trouble trouble = cache_folder::MakeFolder(cache.folder);
  if (trouble == cache_folder::Trouble::kNone) {
    const std::string path = BakeCacheEntryPath(cache, key);
    // WriteAtomically takes the folder and a bare name, so the name is cut from the full path
    // after its last '/'.
    const std::string name = path.substr(path.rfind('/') + 1);
    trouble = cache_folder::WriteAtomically(cache.folder, name, file.data(), file.size(), stop);
  }
  if (trouble == cache_folder::Trouble::kStopped) return kBakeCacheStoreStopped;
  if (trouble != cache_folder::Trouble::kNone) {
    ReportFolder(cache.folder, trouble);
    return -1;
  }
  // Trimming runs only after a successful write, and a stop during the trim does not change the 0
  // result.
  TrimBakeCache(cache, stop);
  return 0;
}

void TrimBakeCache(const BAKE_CACHE& cache, const cache_folder::StopCheck& stop) {
  if (cache.folder.empty()) return;
  std::vector<cache_folder::FILE_INFO> entries;
  const int64_t now = NowNs();
  for (cache_folder::FILE_INFO& f : cache_folder::ListFiles(cache.folder)) {
    if (IsEntryName(f.name)) {
      entries.push_back(std::move(f));
    } else if (IsTemporaryName(f.name) && now - f.modified_ns > kAbandonedAfterNs && !stop.Now()) {
      cache_folder::RemoveFile(cache.folder + "/" + f.name);
    }
  }
  uint64_t total = 0;
  for (const cache_folder::FILE_INFO& f : entries) total += f.bytes;
  // The most recently used first; the oldest go from the back.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // Ties on used_ns are broken by name, so the removal order does not depend on the listing
    // order.
    return a.used_ns != b.used_ns ? a.used_ns > b.used_ns : a.name < b.name;
  });
  while (!stop.Now() && total > cache.cap_bytes && !entries.empty()) {
    const cache_folder::FILE_INFO& oldest = entries.back();
    // The entry is popped even when its removal fails, but its bytes stay in total, so the loop
    // goes on to the next oldest.
    if (cache_folder::RemoveFile(cache.folder + "/" + oldest.name) == 0) total -= oldest.bytes;
    entries.pop_back();
  }
}
