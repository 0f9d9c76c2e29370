#pragma once
// The bake cache: baked motions kept on disk, so that a model opened again
// with the same motion reads its keys instead of baking them. One entry file
// per baked motion, named by the hash of what the bake read; compressed,
// written atomically, read with full checks; the least recently used
// entries go once the folder holds more than its cap. A folder that cannot
// be made or written just means working without it.
//
// One complete animation set in (StoreBakedMotion), one animation set out
// (ReadBakedMotion): a bake that stopped or failed is never stored.
#include <cstdint>
#include <string>

#include "cache/baked_motion.h"
#include "cache/cache_entry.h"
#include "cache/cache_folder.h"
#include "readmodel/read_model.h"

constexpr uint64_t kBakeCacheDefaultCap = uint64_t{1} << 30;  // 1 GiB
// The file name of an entry: 32 hex digits of the key's hash and this.
constexpr const char* kBakeCacheEntrySuffix = ".bake";

struct BAKE_CACHE {
  std::string folder;  // empty: no cache
  uint64_t cap_bytes = kBakeCacheDefaultCap;
  int level = 3;  // zstd level of new entries
};

// Where the cache lives: $TANDORIA_CACHE_DIR when set, else
// $XDG_CACHE_HOME/tandoria when that is an absolute path, else
// $HOME/.cache/tandoria; empty when none of these is known.
std::string DefaultBakeCacheFolder();

// The path of the entry of a key.
std::string BakeCacheEntryPath(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key);

// Reads the entry of key into the model as the animation set set_name (its
// camera animation on a new frame "Camera%03d" of motion_number) and marks
// the entry used. 1 when read; 0 when there is nothing to read: no cache, no
// entry, or an entry that fails a check, which is then removed with one line
// saying why (the caller bakes the motion); -1 when memory ran out while
// the set was added (the read model's line; the set may be half made).
int ReadBakedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, READ_MODEL& model,
                    const char* set_name, int motion_number);

// ReadBakedMotion in two steps, the first of which touches no read model
// and may run on a helper thread (its lines then go to the helper's log
// queue). Load reads and checks the entry of key into motion: 1 when read,
// 0 when there is nothing to read (an entry that fails a check is removed
// with one line). Attach adds a loaded motion to the model as Read does and
// marks the entry used: 1, 0 when the model's key-data total would pass its
// limit (nothing added), -1 when memory ran out.
int LoadBakedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, BAKED_MOTION& motion);
int AttachLoadedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, BAKED_MOTION& motion,
                       READ_MODEL& model, const char* set_name, int motion_number);

// Stores one complete animation set of the model as the entry of key, then trims the
// cache to its cap. 0 when stored; 1 when skipped, silently: the set cannot
// be encoded or its entry is larger than the cap; -1 with one line when the
// folder cannot be made or written (missing, read-only, full). stop is
// asked between the steps (encoding, compression, the write, the rename,
// each removal of the trim); when it asks, the store ends with 2 and leaves
// no file of its own behind, not even a temporary one.
int StoreBakedMotion(const BAKE_CACHE& cache, const BAKE_CACHE_KEY& key, const READ_MODEL& model,
                     const READ_ANIMSET& set, const cache_folder::StopCheck& stop = {});
constexpr int kBakeCacheStoreStopped = 2;

// Removes entries, the least recently used first, until those left take at
// most the cap; temporary files that an interrupted write left behind for
// an hour go too. Other files in the folder are never touched. stop is
// asked before each removal.
void TrimBakeCache(const BAKE_CACHE& cache, const cache_folder::StopCheck& stop = {});
