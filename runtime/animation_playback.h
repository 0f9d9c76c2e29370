#pragma once
// Attaching a model's animation sets to its instance and moving them in time.
// Slot indices come from AttachAnimation; every call looks the model up first
// and fails with -1 (or -1.0f) on an invalid handle.
//
// Setting the time only moves each key set's current key. The keys are
// evaluated, and the animated frames' local matrices composed, lazily: the
// next UpdateFrameMatrices runs the evaluator installed here, once per time
// change however often the instance is drawn.
#include <cstdint>

struct MODEL;
struct ANIMSET_BASE;
struct KEYSET_BASE;

// Attaches animation set animset_index of the source model (the instance's
// own model base when source_model is negative) at time 0. Frames are paired
// by their position in the two frame trees, or by name when match_by_name is
// set. Returns the slot index; the table grows by 4 slots when full. -1 for
// a set of another model base whose keys a streamed bake still writes (they
// go when the finished keys take over): attach it once it is baked.
int AttachAnimation(int model, int animset_index, int source_model, int match_by_name);
// Frees the slot's state; detaching a free slot is not an error. -1 for an
// invalid handle or a slot outside the table.
int DetachAnimation(int model, int slot);
// Clamps the time to 0 .. the set's total time and moves the key positions.
// -1 when the handle or slot is invalid or the slot is free.
int SetAnimationTime(int model, int slot, float time);
// The set's total time in frames, -1 when the handle or slot is invalid or
// the slot is free.
float GetAnimationLength(int model, int slot);
// The index of the animation set attached in slot (the motion number for
// the sets the motion bake makes); -1 when the handle or slot is invalid or
// the slot is free.
int GetAnimationSetIndex(int model, int slot);

// The evaluator of UpdateFrameMatrices: evaluates every attached state whose
// time changed, composes the animated frames' local matrices, marks their
// change runs and sums the shape weights. Installed by the model system and
// by AttachAnimation.
void EvaluateAnimations(MODEL& model);
void InstallAnimationEvaluator();

// Builds again the state of every slot of the instance that plays the set,
// after the set's animations were replaced (a streamed bake's finished
// keys), keeping each slot's time and rates. A slot whose state cannot be
// made (memory ran out) is detached.
void RefreshAnimationSet(MODEL& model, const ANIMSET_BASE& set);

// Frees every attachment of an instance (instance deletion).
void ReleaseAnimationAttachments(MODEL& model);

// The index of the last key whose time is not above time (0 when time lies
// before the first key), searched from a guess proportional to the time.
int FindKeyIndex(const KEYSET_BASE& keyset, float time);
