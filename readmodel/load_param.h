#pragma once
// What a model reader is called with, and what it hands its result to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct READ_MODEL;
struct READ_ANIMSET;
struct MODEL_RIG;
class MotionPrefetch;

// What a load returns (LoadModel, the readers, the tail and the motion
// search) when its progress hook asked it to stop: not a bad file, so the
// caller can end quietly instead of reporting a failure.
constexpr int kLoadCancelled = -2;

// Told how far the motion bake of a load has come, between chunks of work
// (a long bake takes seconds): motion_number counts the motions from 0,
// motion_count is their number when the load knows it (the --motion list),
// else -1; fraction rises from 0 to 1 over each motion. A non-zero return
// stops the bake: what it made is freed and the load ends with
// kLoadCancelled. A plain function pointer, so that the layers below the
// viewer need nothing of it.
using ModelLoadProgressFn = int (*)(void* user, int motion_number, int motion_count,
                                    float fraction);
struct MODEL_LOAD_PROGRESS {
  ModelLoadProgressFn report = nullptr;  // null: no reports, no stop
  void* user = nullptr;
};

// Settings every reader, the motion bake and the converter see. The viewer
// sets only the motion list and, around its own loads, the progress hook.
struct MODEL_LOAD_SETTINGS {
  int physics_mode = 0;  // 0 bakes physics into motions
  int optimize_vertices = 0;
  int recalculate_normals = 0;
  float smoothing_angle = 0.0f;    // set by InitModelSystem
  std::string second_motion_stem;  // extra motion search, empty when unset
  std::string second_motion_dir;
  int set_gravity = 0;      // gravity below is set (else -122.5)
  float gravity = -122.5f;  // vertical gravity of the physics
  // Motion files given by path (UTF-8), baked in this order
  // as motions 0, 1, ... instead of the numbered search (tandoria --motion).
  std::vector<std::string> motion_files;
  int zero_alpha_opaque = 0;  // image decoding switch during texture loads
  // The bake cache's folder, empty for none (the viewer sets it unless
  // --no-cache), and its cap in bytes (0: the default, 1 GiB).
  std::string bake_cache_dir;
  int64_t bake_cache_cap = 0;
  // The conversion's key-set preparation of one animation set, which the
  // motion search runs on a baked motion before it stores it in the bake
  // cache, so that a motion read back needs none (the model system sets it;
  // null: motions are stored as baked and prepared by the conversion).
  void (*prepare_anim_set_keys)(READ_MODEL& model, READ_ANIMSET& set) = nullptr;
  MODEL_LOAD_PROGRESS progress;
  // The motions the bake cache does not hold are baked after the load on a
  // helper thread, which the load leaves running (runtime/'s
  // streamed_bake.h); off: every motion is baked before the load returns.
  int stream_bake = 0;
};

// What a reader is called with.
struct MODEL_LOAD_PARAM {
  MODEL_LOAD_SETTINGS settings;
  const unsigned char* file_image = nullptr;  // followed by one extra 0 byte
  size_t file_size = 0;
  std::string path;       // as given to LoadModel
  std::string file_name;  // last component without its last extension
  std::string directory;  // full path of the directory holding the file
  // The bake cache's entry of the first motion, read while the file is
  // parsed (motion/'s motion_prefetch.h); null: the search reads it.
  MotionPrefetch* motion_prefetch = nullptr;
};

// The load's last steps, which every reader ends with once it has filled a
// read model and its rig: the motions are found and baked, then the read
// model becomes a model base. Returns the model base handle, -1 after
// logging one line, or kLoadCancelled (nothing logged) when the progress
// hook stopped the bake. The reader frees the read model afterwards.
using READ_MODEL_TAIL = int (*)(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig);

// A model reader: recognises its format by content; reads the file and
// returns what the tail returns, or -1 (silently, for a foreign format).
using ModelReaderFn = int (*)(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail);
