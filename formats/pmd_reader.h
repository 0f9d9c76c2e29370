#pragma once
// The PMD model reader: a PMD file (version 1.0) becomes a read model with
// the frame "Mesh" owning the main mesh, the morph mesh and the shapes, one
// frame per bone, materials with their toon, diffuse and sphere textures,
// skin weights and, for real-time physics, rigid bodies and joints. The
// load's tail then bakes the model's motions into it and converts it into a
// model base.
#include <vector>

#include "readmodel/load_param.h"
#include "formats/pmd_read_state.h"

// The reader of the loader's chain: reads the file and hands the read model
// and rig to tail; what tail returns, or -1 (without a
// message when the image is not a PMD file).
int LoadPmdModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail);

// Reads the file into state up to, not including, the motions and the
// conversion. 0, or -1 (logged once, except for a foreign magic).
int ReadPmdModel(const MODEL_LOAD_PARAM& param, PMD_READ_STATE& state);
