#pragma once
// The bake cache's entry of a model's first motion, read and decoded on a
// helper thread while the main thread parses the model file. A warm start
// then finds the motion's keys ready when the motion search comes to them,
// instead of reading and decompressing them before the first picture.
#include <memory>

#include "cache/baked_motion.h"
#include "cache/cache_entry.h"
#include "readmodel/load_param.h"

class MotionPrefetch {
 public:
  // Starts the helper when the load settings name a bake cache and the
  // model's first motion file (the first listed, else the first of the
  // numbered searches) can be read. param (and its file image) must stay
  // unchanged until the prefetch ends.
  explicit MotionPrefetch(const MODEL_LOAD_PARAM& param);
  // Stops the helper between its steps, waits for it and writes the lines
  // it logged.
  ~MotionPrefetch();
  MotionPrefetch(const MotionPrefetch&) = delete;
  MotionPrefetch& operator=(const MotionPrefetch&) = delete;

  enum class Found {
    kNotLooked,  // the prefetch did not look for this key: read it as usual
    kNone,       // no entry (or a bad one, removed with its line): bake
    kTaken,      // the entry's motion, moved into the caller's record
  };
  // Waits for the helper, writes the lines it logged, and hands over what
  // it found for key (once).
  Found Take(const BAKE_CACHE_KEY& key, BAKED_MOTION& motion);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};
