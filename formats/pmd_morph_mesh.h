#pragma once
// The morph mesh of a PMD model: the vertices that facial morphs move get a
// mesh of their own (with every face that touches them), so that only that
// small mesh changes per frame; each morph becomes a shape on it.

struct PMD_READ_STATE;

// Splits the morph mesh off the main mesh and adds one shape per morph
// after the base morph. Does nothing for a file with fewer than two morphs
// or an empty base morph. 0 or -1 (logged).
int AddPmdMorphMesh(PMD_READ_STATE& state);
