/*
 * Builds and opens bake-cache entry files. MakeCacheEntry compresses a motion straight into the
 * file's body, then fills the header, writing the checksum last. OpenCacheEntry runs CheckHeader,
 * which stops at the first failing check, and only then Decompress, which grows its output step by
 * step up to the size the header states. SealCacheEntry recomputes the checksum in place for files
 * edited after they were made.
 */
#include "cache/cache_entry.h"

#include <xxhash.h>
// For the literal-compression switch, a parameter of the stable setter.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "readmodel/byte_reader.h"

namespace {

constexpr char kMagic[8] = {'T', 'N', 'D', 'R', 'B', 'A', 'K', 'E'};
// The checksum covers every header byte before this offset, so the checksum field itself is left
// out of its own hash.
constexpr size_t kChecksumOffset = 56;
// A baked motion holds at most 2 GiB of keys (the read model's int32 total)
// and the records around them.
constexpr uint64_t kMaxMotionBytes = uint64_t{3} << 30;
// How much output the first allocation allows per compressed byte; a frame
// that really gives more grows the buffer as it goes.
constexpr uint64_t kFirstRatio = 64;

struct HEADER {
  uint32_t layout = 0;
  uint32_t bake_version = 0;
  uint32_t engine_version = 0;
  uint32_t zero = 0;
  uint64_t key[2] = {0, 0};
  uint64_t packed_bytes = 0;
  uint64_t motion_bytes = 0;
  uint64_t checksum = 0;
};

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Checksum(const uint8_t* file, const uint8_t* packed, size_t packed_bytes) {
  XXH3_state_t* state = XXH3_createState();
  if (!state) return 0;
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, file, kChecksumOffset);
  XXH3_64bits_update(state, packed, packed_bytes);
  const uint64_t sum = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return sum;
}

HEADER ReadHeader(const uint8_t* data) {
  ByteReader r(data + sizeof kMagic, kCacheEntryHeaderBytes - sizeof kMagic);
  uint32_t lo = 0, hi = 0;
  HEADER h;
  r.U32(h.layout);
  r.U32(h.bake_version);
  r.U32(h.engine_version);
  r.U32(h.zero);
  // Each 64-bit field is two 32-bit reads, low half first, matching the byte order Put64 writes.
  for (uint64_t* field : {&h.key[0], &h.key[1], &h.packed_bytes, &h.motion_bytes, &h.checksum}) {
    r.U32(lo);
    r.U32(hi);
    *field = (uint64_t{hi} << 32) | lo;
  }
  return h;
}

// One zstd frame into exactly motion_bytes of output.
CacheEntryStatus Decompress(const uint8_t* packed, size_t packed_bytes, uint64_t motion_bytes,
                            EntryBytes& out) {
  // The frame must state its content size, and that size must equal the header's; zstd's unknown
  // and error results sit near 2^64, far above the cap CheckHeader applies, so they fail here too.
  if (ZSTD_getFrameContentSize(packed, packed_bytes) != motion_bytes) {
    return CacheEntryStatus::kDamaged;
  }
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  // The first buffer is the smaller of the stated size and 64 output bytes per compressed byte
  // plus 1 MiB, so a lying header cannot force a huge allocation. For 100 KiB compressed and a 20
  // MiB motion: 7.25 MiB, then 14.5 MiB, then capped at 20 MiB.
  const uint64_t first = std::min(motion_bytes, packed_bytes * kFirstRatio + (1u << 20));
  if (!context || !TryResizeForOverwrite(out, static_cast<size_t>(first))) {
    return CacheEntryStatus::kNoMemory;
  }
  ZSTD_inBuffer in{packed, packed_bytes, 0};
  size_t made = 0;
  for (;;) {
    ZSTD_outBuffer o{out.data(), out.size(), made};
    const size_t left = ZSTD_decompressStream(context.get(), &o, &in);
    made = o.pos;
    if (ZSTD_isError(left)) return CacheEntryStatus::kDamaged;
    if (left == 0) break;  // the frame is complete
    // Output room is left but the frame is not done, so more input must remain.
    if (made < out.size()) {
      if (in.pos == in.size) return CacheEntryStatus::kDamaged;  // the frame ends early
      continue;
    }
    if (out.size() >= motion_bytes) return CacheEntryStatus::kDamaged;  // more than it said
    const uint64_t grown = std::min<uint64_t>(motion_bytes, uint64_t{out.size()} * 2);
    if (!TryResizeForOverwrite(out, static_cast<size_t>(grown))) {
      return CacheEntryStatus::kNoMemory;
    }
  }
  // Rejects a frame that decompressed to fewer bytes than promised or left input after it ended.
  if (made != motion_bytes || in.pos != in.size) return CacheEntryStatus::kDamaged;
  return CacheEntryStatus::kOk;
}

CacheEntryStatus CheckHeader(const uint8_t* data, size_t size, const BAKE_CACHE_KEY& key,
                             HEADER& h) {
  if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return CacheEntryStatus::kForeign;
  }
  if (size < kCacheEntryHeaderBytes) return CacheEntryStatus::kTruncated;
  h = ReadHeader(data);
  const uint64_t body = size - kCacheEntryHeaderBytes;
  if (h.packed_bytes > body) return CacheEntryStatus::kTruncated;
  // Bytes after the compressed body count as damage, not truncation, so a file must hold exactly
  // the header plus packed_bytes.
  if (h.packed_bytes < body || h.zero != 0 || h.motion_bytes > kMaxMotionBytes) {
    return CacheEntryStatus::kDamaged;
  }
  if (Checksum(data, data + kCacheEntryHeaderBytes, static_cast<size_t>(h.packed_bytes)) !=
      h.checksum) {
    return CacheEntryStatus::kDamaged;
  }
  // The versions and the key are compared only after the checksum holds, so a damaged file is
  // reported as damaged rather than as outdated or foreign.
  if (h.layout != kCacheEntryLayout || h.bake_version != key.bake_version ||
      h.engine_version != key.engine_version) {
    return CacheEntryStatus::kOutdated;
  }
  if (h.key[0] != key.hash[0] || h.key[1] != key.hash[1]) return CacheEntryStatus::kForeign;
  return CacheEntryStatus::kOk;
}

}  // namespace

int MakeCacheEntry(const BAKE_CACHE_KEY& key, const std::vector<uint8_t>& motion, int level,
                   std::vector<uint8_t>& file) {
  file.clear();
  const size_t bound = ZSTD_compressBound(motion.size());
  // Sizes the file for the worst case so that zstd compresses straight into the bytes after the
  // header; ZSTD_compressBound reports an error for inputs too large to bound.
  if (ZSTD_isError(bound) || !TryResize(file, kCacheEntryHeaderBytes + bound)) return -1;
  uint8_t* packed = file.data() + kCacheEntryHeaderBytes;
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context) return -1;
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  // Key values are mostly float noise that Huffman coding shrinks little;
  // left as they are, they decompress twice as fast for a file about a
  // tenth larger (a library without the switch just compresses them).
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_literalCompressionMode, ZSTD_ps_disable);
  const size_t packed_bytes =
      ZSTD_compress2(context.get(), packed, bound, motion.data(), motion.size());
  if (ZSTD_isError(packed_bytes)) {
    file.clear();
    return -1;
  }
  file.resize(kCacheEntryHeaderBytes + packed_bytes);
  uint8_t* h = file.data();
  std::memcpy(h, kMagic, sizeof kMagic);
  Put32(h + 8, kCacheEntryLayout);
  Put32(h + 12, key.bake_version);
  Put32(h + 16, key.engine_version);
  Put32(h + 20, 0);
  Put64(h + 24, key.hash[0]);
  Put64(h + 32, key.hash[1]);
  Put64(h + 40, packed_bytes);
  Put64(h + 48, motion.size());
  // Written last, because the checksum hashes header bytes 0 to 55, which must already hold their
  // final values.
  Put64(h + kChecksumOffset, Checksum(h, file.data() + kCacheEntryHeaderBytes, packed_bytes));
  return 0;
}

CacheEntryStatus OpenCacheEntry(const uint8_t* data, size_t size, const BAKE_CACHE_KEY& key,
                                EntryBytes& motion) {
  motion.clear();
  HEADER h;
  CacheEntryStatus status = CheckHeader(data, size, key, h);
  if (status == CacheEntryStatus::kOk) {
    status = Decompress(data + kCacheEntryHeaderBytes, static_cast<size_t>(h.packed_bytes),
                        h.motion_bytes, motion);
  }
  // On any failure the output is replaced by an empty vector, so no partly decompressed motion
  // reaches the caller.
  if (status != CacheEntryStatus::kOk) motion = EntryBytes();
  return status;
}

void SealCacheEntry(uint8_t* file, size_t size) {
  // A buffer too short for a header is left untouched; otherwise everything after the header is
  // hashed as the compressed body.
  if (size < kCacheEntryHeaderBytes) return;
  Put64(file + kChecksumOffset,
        Checksum(file, file + kCacheEntryHeaderBytes, size - kCacheEntryHeaderBytes));
}
