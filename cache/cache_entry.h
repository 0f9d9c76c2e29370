#pragma once
// The file of one bake-cache entry: a fixed header, then the baked motion's
// bytes (baked_motion.h) compressed with zstd. Little-endian:
//
//   offset size
//    0      8   magic "TNDRBAKE"
//    8      4   layout version of this file (kCacheEntryLayout)
//   12      4   bake version: what the bake's output was made by
//   16      4   physics engine version
//   20      4   zero
//   24     16   key: the hash of everything the bake read
//   40      8   compressed bytes after the header
//   48      8   bytes of the baked motion once decompressed
//   56      8   checksum: XXH3 64-bit over bytes 0 to 55 and the compressed bytes
//   64          the compressed bytes (one zstd frame)
//
// A file is used only when every check passes; nothing of it is used before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "readmodel/try_alloc.h"

constexpr size_t kCacheEntryHeaderBytes = 64;
// Raise when the header or the baked motion's byte layout changes.
constexpr uint32_t kCacheEntryLayout = 2;

// What names and versions one baked motion: the hash of the model file, the
// motion file and every setting the bake depends on (which names the entry's
// file), and the versions of the code that baked it.
struct BAKE_CACHE_KEY {
  uint64_t hash[2] = {0, 0};
  uint32_t bake_version = 0;
  uint32_t engine_version = 0;
  bool operator==(const BAKE_CACHE_KEY&) const = default;
};

enum class CacheEntryStatus {
  kOk,
  kTruncated,  // shorter than its header says
  kDamaged,    // the checksum, the sizes or the compressed bytes do not hold
  kForeign,    // not an entry file, or another motion's
  kOutdated,   // made by another version of the layout, the bake or the engine
  kNoMemory,
};

// Bytes without the zero-initialisation of a plain vector.
using EntryBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// The whole entry file of a baked motion's bytes, compressed at zstd level
// level. 0, or -1 when memory or the compressor failed.
int MakeCacheEntry(const BAKE_CACHE_KEY& key, const std::vector<uint8_t>& motion, int level,
                   std::vector<uint8_t>& file);

// Checks an entry file in this order: magic, the sizes against the file's
// bytes, the checksum, the versions, the key; then decompresses it into
// motion, allocating no more than the compressed bytes plausibly give
// before the output proves more. kOk, or the first check that failed
// (motion then empty).
CacheEntryStatus OpenCacheEntry(const uint8_t* data, size_t size, const BAKE_CACHE_KEY& key,
                                EntryBytes& motion);

// Writes the checksum of an entry file's header and compressed bytes into
// its header (the file must hold at least the header). Writers use
// MakeCacheEntry; this is for tools that edit entries, such as the fuzzer.
void SealCacheEntry(uint8_t* file, size_t size);
