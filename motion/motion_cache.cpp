#include "motion/motion_cache.h"

#include <LinearMath/btScalar.h>
#include <xxhash.h>

#include <memory>

namespace {

// Mixes one value's bytes, with a tag that keeps fields apart.
template <class T>
void Mix(XXH3_state_t* state, uint32_t tag, const T& value) {
  XXH3_128bits_update(state, &tag, sizeof tag);
  XXH3_128bits_update(state, &value, sizeof value);
}

void MixBytes(XXH3_state_t* state, uint32_t tag, const void* data, size_t size) {
  const uint64_t length = size;
  Mix(state, tag, length);
  if (size > 0) XXH3_128bits_update(state, data, size);
}

}  // namespace

uint32_t PhysicsEngineVersion() { return static_cast<uint32_t>(btGetVersion()); }

MotionBakeCache::MotionBakeCache(const MODEL_LOAD_PARAM& param) : param_(param) {
  cache_.folder = param.settings.bake_cache_dir;
  if (param.settings.bake_cache_cap > 0) {
    cache_.cap_bytes = static_cast<uint64_t>(param.settings.bake_cache_cap);
  }
}

BAKE_CACHE_KEY MotionBakeCache::Key(const uint8_t* motion, size_t motion_size,
                                    const PHYSICS_BAKE_INFO* physics) const {
  BAKE_CACHE_KEY key;
  key.bake_version = kBakeFormatVersion;
  key.engine_version = PhysicsEngineVersion();
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                        XXH3_freeState);
  if (!state) return key;
  XXH3_128bits_reset(state.get());
  MixBytes(state.get(), 1, param_.file_image, param_.file_size);
  MixBytes(state.get(), 2, motion, motion_size);
  // The physics as the bake runs it: the file name's loop and gravity
  // letters and the settings' physics mode and gravity, as they act.
  Mix(state.get(), 3, uint32_t{physics != nullptr});
  if (physics) {
    Mix(state.get(), 4, physics->gravity);
    Mix(state.get(), 5, physics->loop);
    Mix(state.get(), 6, physics->passes);
  }
  Mix(state.get(), 7, uint32_t{sizeof(btScalar)});
  // The versions stay out of the hash: an entry of an older version has the
  // same name, so that it is met, removed and replaced rather than left.
  const XXH128_hash_t hash = XXH3_128bits_digest(state.get());
  key.hash[0] = hash.high64;
  key.hash[1] = hash.low64;
  return key;
}

int MotionBakeCache::Read(const BAKE_CACHE_KEY& key, READ_MODEL& model, const char* set_name,
                          int motion_number) {
  if (cache_.folder.empty()) return 0;
  return ReadBakedMotion(cache_, key, model, set_name, motion_number);
}

int MotionBakeCache::Load(const BAKE_CACHE_KEY& key, BAKED_MOTION& motion) const {
  return LoadBakedMotion(cache_, key, motion);
}

int MotionBakeCache::Attach(const BAKE_CACHE_KEY& key, BAKED_MOTION& motion, READ_MODEL& model,
                            const char* set_name, int motion_number) const {
  return AttachLoadedMotion(cache_, key, motion, model, set_name, motion_number);
}

void MotionBakeCache::Store(const BAKE_CACHE_KEY& key, READ_MODEL& model, READ_ANIMSET& set) {
  if (cache_.folder.empty() || !store_) return;
  if (param_.settings.prepare_anim_set_keys) param_.settings.prepare_anim_set_keys(model, set);
  if (StoreBakedMotion(cache_, key, model, set) < 0) store_ = false;
}
