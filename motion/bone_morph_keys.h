#pragma once
// Bone morphs in the bake: a motion that keys morphs which move bones
// (directly, or through group and flip morphs) gets those bones' keys
// rewritten, one linear key per whole frame holding the keyed pose with the
// morphs' translation and rotation offsets, scaled by their weights, added.
// The bake then takes them like any other keys: inheritance, IK and physics
// come after. Motions that key no such morph, and models without bone
// morphs, are left as they are.
#include "readmodel/model_rig.h"
#include "motion/vmd_file.h"

// Rewrites the bone keys of vmd for the rig's bone morphs. 0, or -1 after
// logging one line (memory).
int ApplyBoneMorphKeys(VMD_DATA& vmd, const MODEL_RIG& rig, const char* prefix);
