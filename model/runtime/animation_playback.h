#pragma once

// Attaching a model's animation sets to its instance and moving them in time.
// Slot indices come from AttachAnimation; every call looks the model up first
// and fails with -1 (or -1.0f) on an invalid handle.
int AttachAnimation(int model, int animset_index, int source_model, int match_by_name);
int DetachAnimation(int model, int slot);
int SetAnimationTime(int model, int slot, float time);
float GetAnimationLength(int model, int slot);
