#pragma once
// Key-set preparation: before the conversion copies a read model's
// animations into the model base, every key set is brought into a form the
// playback evaluates (translation, quaternion, scale, Euler and scalar keys)
// and made smaller by dropping keys that linear interpolation reproduces
// (see ReduceKeySet for what that promises). The read model's key-data
// total stays exact throughout, because the conversion sizes the model
// base's key area from it.
#include <array>
#include <cstdint>

#include "readmodel/read_model.h"

// Totals over a read model's key sets, for reports of what the passes do.
struct KEY_SET_TOTALS {
  int32_t keysets = 0;
  int64_t keys = 0;
  int32_t key_data_bytes = 0;  // the read model's running total
};
// Before the passes (entry 0) and after each of the seven.
using KEY_SET_PASS_TOTALS = std::array<KEY_SET_TOTALS, 8>;

// Runs the seven passes over every key set of every animation, in list
// order: (1) whole-matrix keys become a translation and a rotation-matrix
// key set, (2) rotation matrices become quaternions (plus a scale key set
// when some key scales), (3) collapse-only reduction, (4) vector key sets
// whose components do not all change are split into three scalar key sets,
// (5) collapse-only reduction, (6) scalar triples that still line up are
// merged back into vectors, (7) full reduction. Passes 1, 2 and 4 are
// skipped when the read model's final-keys flag is set. A key set whose
// new arrays cannot be allocated is left as it was. Animation sets marked
// prepared or streamed are left alone; the others are marked prepared. totals, when
// given, receives the key-set totals before the passes and after each one.
void PrepareKeySets(READ_MODEL& model, KEY_SET_PASS_TOTALS* totals = nullptr);

// The same passes over the key sets of one animation set only, which is
// then marked prepared: its keys come out as PrepareKeySets makes them (the
// passes treat every animation on its own).
void PrepareAnimSetKeys(READ_MODEL& model, READ_ANIMSET& set);

// Drops keys that linear interpolation reproduces, and turns evenly spaced
// explicit times into equal steps. The rule is greedy: walking the keys in
// order, key j is dropped when the segment from the last kept key to key
// j + 1 reproduces it within 0.00001 in every value. Each dropped key is
// checked only against that segment, not against the segment that finally
// spans it once later keys are dropped too, so a long run of slowly bending
// keys can end further from the kept keys' line than 0.00001 (a run of 30
// keys has been seen 7.6e-5 away). The rule stays as it is: compacted
// motions and the keys stored from them are made by it.
// With collapse_only, a set that could lose some but not all of its keys is
// left exactly as it was. Key types 0, 1, 3, 5 and 7 take part; others are
// left alone.
void ReduceKeySet(READ_MODEL& model, READ_KEYSET& keyset, bool collapse_only);
