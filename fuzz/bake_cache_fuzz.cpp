// Arbitrary bytes as a bake-cache entry of a fixed key: the entry checks,
// the decompression and the decoding and adding of the baked motion to a
// read model. Most changed bytes fail the checksum, so the bytes are also
// tried with their checksum made right (reaching the version and key checks
// and the decompression), and as the decompressed bytes of a motion. No
// crash, no hang, no allocation the bytes do not justify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cache/baked_motion.h"
#include "cache/cache_entry.h"
#include "readmodel/read_model.h"
#include "platform/log.h"

namespace {

// The key the seeds were made with (tools/make_cache_seeds.cpp).
BAKE_CACHE_KEY FuzzKey() {
  BAKE_CACHE_KEY key;
  key.hash[0] = 0x5EED5EED5EED5EEDull;
  key.hash[1] = 0xF022F022F022F022ull;
  key.bake_version = 1;
  key.engine_version = 1;
  return key;
}

// Decodes a baked motion and adds it to an empty read model.
void ReadMotion(const uint8_t* data, size_t size) {
  BAKED_MOTION motion;
  if (DecodeBakedMotion(data, size, motion) != 0) return;
  READ_MODEL model;
  InitReadModel(model);
  const int32_t before = model.key_data_bytes;
  if (AttachBakedMotion(model, motion, "Anim000", 0) && model.key_data_bytes < before) std::abort();
  TermReadModel(model);
}

void ReadEntry(const uint8_t* data, size_t size) {
  EntryBytes motion;
  if (OpenCacheEntry(data, size, FuzzKey(), motion) == CacheEntryStatus::kOk) {
    ReadMotion(motion.data(), motion.size());
  } else if (!motion.empty()) {
    std::abort();  // a refused entry leaves nothing
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  plat::LogSetEcho(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadEntry(data, size);
  if (size >= kCacheEntryHeaderBytes) {
    std::vector<uint8_t> sealed(data, data + size);
    SealCacheEntry(sealed.data(), sealed.size());
    ReadEntry(sealed.data(), sealed.size());
  }
  ReadMotion(data, size);
  plat::LogClear();
  return 0;
}
