#pragma once
// Real-time physics of the PMD and PMX readers: the rigid bodies and joints
// a reader has read become READ_RIGIDBODY and READ_JOINT records, for the
// physics world that runs while the model is drawn.
#include <vector>

#include "readmodel/read_model.h"
#include "readmodel/model_rig.h"

// One READ_RIGIDBODY per body (on its bone's frame) and one READ_JOINT per
// joint, in order. Body positions become relative to the bone's head when
// positions_in_model_space is set (PMX), else they are taken as they are
// (PMD). Joint rotation springs are turned from degrees to radians.
// Failures log prefix + their message once. 0 or -1.
int AddRealTimePhysics(READ_MODEL& model, const std::vector<BAKE_RIGIDBODY>& bodies,
                       const std::vector<BAKE_JOINT>& joints, int positions_in_model_space,
                       const char* prefix);
