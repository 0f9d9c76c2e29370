#pragma once
// The PMX model reader: a PMX file (version 2.0) becomes a read model with
// the frame "Mesh" owning the main mesh, the morph mesh and the shapes, one
// frame per bone, materials with their toon, diffuse and sphere textures,
// skin weights and, for real-time physics, rigid bodies and joints. The
// load's tail then bakes the model's motions into it and converts it into a
// model base. The file is first parsed whole into its records (text in CP932),
// then the read model is built from them.
#include <vector>

#include "readmodel/load_param.h"
#include "formats/pmx_read_state.h"

// The reader of the loader's chain: reads the file and hands the read model
// and rig to tail; what tail returns, or -1 (without a
// message when the image is not a PMX file).
int LoadPmxModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail);

// Reads the file into state up to, not including, the motions and the
// conversion. 0, or -1 (logged once, except for a foreign magic).
int ReadPmxModel(const MODEL_LOAD_PARAM& param, PMX_READ_STATE& state);
