#pragma once
// An animation set whose animations live apart from the model base's own
// arrays: a motion baked after the load (a streamed bake) plays first from
// the keys its bake publishes, then from its finished keys, and the model
// base's set is pointed at one storage after the other. The model base's
// arrays are never resized after the conversion, since instances point into
// them.
#include <cstdint>
#include <vector>

#include "convert/model_base.h"
#include "readmodel/read_model.h"
#include "motion/bake_stream.h"

struct ANIMSET_STORAGE {
  std::vector<ANIM_BASE> anims;
  std::vector<KEYSET_BASE> keysets;
  KeyFloats key_data;  // sized, then written whole
  int32_t key_data_bytes = 0;
  // The streamed bones' two key sets each (translation, rotation), in the
  // stream's bone order; empty for finished keys.
  std::vector<KEYSET_BASE*> stream_keysets;
};

// The record of one read key set, its key pointers left to the caller,
// once its arrays are checked to hold the keys it claims. 0, or -1 after
// one line (prefix first).
int DescribeReadKeySet(const READ_KEYSET& src, KEYSET_BASE& dst, const char* prefix);
// The key-data bytes of a key set as the model counts them: its values, and
// 4 more per key with explicit times.
int32_t KeySetBaseBytes(const KEYSET_BASE& k);

// Copies one key set's keys to the end of the key area (which the caller
// sized for every key set it copies: it never grows, since earlier key sets
// point into it). 0, or -1 after one line (prefix first).
int CopyReadKeySet(const READ_KEYSET& src, KEYSET_BASE& dst, KeyFloats& data, size_t& key_floats,
                   int32_t& bytes, const char* prefix);

// The finished keys of a read animation set (prepared already) for the
// model base's frames. 0, or -1 after one line.
int BuildAnimSetStorage(const MODEL_BASE& base, const READ_ANIMSET& set, ANIMSET_STORAGE& out);

// The keys of a set whose bake is running: its animations of frames the
// stream does not animate (the camera and morph keys, complete before the
// bake starts) copied, and for every streamed bone a translation and a
// rotation key set over the stream's values, with no keys yet (see
// UpdateStreamKeyCounts). 0, or -1 after one line.
int BuildStreamAnimSetStorage(const MODEL_BASE& base, const READ_ANIMSET& set,
                              const BAKE_STREAM& stream, ANIMSET_STORAGE& out);

// Lets the streamed key sets show the keys of the first frames whole
// frames.
void UpdateStreamKeyCounts(ANIMSET_STORAGE& storage, const BAKE_STREAM& stream, int32_t frames);

// Animation sets a model base can take after its conversion (dances added
// to the model on screen): the conversion keeps room for them, so that the
// sets made before never move.
constexpr size_t kSpareAnimSets = 32;

// A new animation set without animations at the end of the base's sets,
// named name (which must outlive the base), with its lookup row. Its
// index, or -1 when the room kept for added sets is used up or memory ran
// out.
int AddAnimSetSlot(MODEL_BASE& base, const char* name, float max_time);

// Points the model base's set at the storage's animations; the set's
// lookup row follows (for each frame, the last animation of it).
void InstallAnimSetStorage(MODEL_BASE& base, int32_t set_index, ANIMSET_STORAGE& storage);
