#pragma once
// The motion search's side of the bake cache: what names a baked motion
// (the model file, the motion file, the physics the bake runs with, and the
// versions of the code that bakes), and reading or storing it around the
// bake of one motion.
#include <cstddef>
#include <cstdint>

#include "cache/bake_cache.h"
#include "readmodel/load_param.h"
#include "motion/bake_loop.h"

// The version of what the bake writes. Raise it whenever the bake's output
// could change for the same model and motion files: the PMD and PMX readers
// and the rig they fill, the VMD reader, the sampling, the bake loop, IK,
// the physics world and its baking, or any of their constants. (The physics
// engine's version is part of the key by itself.) Entries made by another
// version are removed when they are met and the motion is baked again.
constexpr uint32_t kBakeFormatVersion = 2;

// The physics engine's version as the key holds it.
uint32_t PhysicsEngineVersion();

class MotionBakeCache {
 public:
  // The cache of the load settings (bake_cache_dir, empty for none).
  explicit MotionBakeCache(const MODEL_LOAD_PARAM& param);

  // Reads the keys of the motion named by key (see Key) into the model as
  // the animation set set_name when the cache holds them. 1 read, 0 not
  // (bake it), -1 failure (the read model's line).
  int Read(const BAKE_CACHE_KEY& key, READ_MODEL& model, const char* set_name, int motion_number);

  // Read in its two steps (bake_cache.h): Load touches no read model and
  // may run on a helper thread; Attach adds what Load read.
  int Load(const BAKE_CACHE_KEY& key, BAKED_MOTION& motion) const;
  int Attach(const BAKE_CACHE_KEY& key, BAKED_MOTION& motion, READ_MODEL& model,
             const char* set_name, int motion_number) const;
  // Whether the load settings name a cache folder.
  bool Used() const { return !cache_.folder.empty(); }

  // Stores the animation set that a bake of the motion has just completed,
  // its keys prepared first (the load settings' key-set preparation), so
  // that a motion read back goes to the conversion as it needs it. After a
  // folder that cannot be written (its one line) the rest of the load
  // stores nothing.
  void Store(const BAKE_CACHE_KEY& key, READ_MODEL& model, READ_ANIMSET& set);

  // The key of one motion of this model; physics as the bake gets it (null
  // for none).
  BAKE_CACHE_KEY Key(const uint8_t* motion, size_t motion_size,
                     const PHYSICS_BAKE_INFO* physics) const;

 private:
  const MODEL_LOAD_PARAM& param_;
  BAKE_CACHE cache_;
  bool store_ = true;
};
