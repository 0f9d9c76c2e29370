#pragma once
// Normal and tangent generation: normals of a read mesh made from its faces
// with the frame's smoothing angle, and the load settings' recalculation of
// the normals (with tangents and binormals) over a built model base.
#include "convert/model_base.h"
#include "readmodel/read_model.h"

// Creates the mesh's normals from its triangulated faces by the fan rule
// with the smoothing angle of its frame (below -0.00001: 1.5620697), honours
// the read model's other-winding flag, and sets every face corner's normal
// index. 0, or -1 after logging.
int CreateReadMeshNormals(READ_MODEL& model, READ_MESH& mesh);

// Recalculates the normals of every frame of a model base with the smoothing
// angle, rebuilds mesh vertices, triangle lists and shape vertices, and
// computes tangents and binormals. 0, or -1 after logging.
int RecalculateModelNormals(MODEL_BASE& base, float smoothing_angle);

// Tangents and binormals of one mesh from its first UV set. 0 or -1.
int ComputeMeshTangents(MODEL_BASE& base, MESH_BASE& mesh);
