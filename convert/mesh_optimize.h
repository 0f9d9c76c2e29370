#pragma once
// Read-mesh optimisation, the first steps that make a read mesh drawable:
// polygons into triangles, and the load settings' position welding.
// ConvertReadModel calls them in its fixed order.
#include "readmodel/read_model.h"

// Turns every polygon of more than three corners into triangles (zigzag
// order, winding kept). 0, or -1 after logging.
int TriangulateReadMesh(READ_MODEL& model, READ_MESH& mesh);

// Merges positions that are equal within 0.00001 and carry the same weights
// (the load settings' vertex optimisation). 0, or -1 after logging.
int WeldReadMeshPositions(READ_MODEL& model, READ_MESH& mesh);
