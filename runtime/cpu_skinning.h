#pragma once
// Skinning a triangle list on the CPU, for drawing it without the GPU's
// bone palette.
#include <cstdint>

#include "runtime/vertex_buffers.h"

struct MODEL;
struct TRILIST_BASE;

// The vertices of a list written in the rigid format (data, f) become
// world-space blends through their bones: positions, normals and tangents;
// spherically blended vertices turn about their centre.
void SkinTrilistOnCpu(const MODEL& model, const TRILIST_BASE& list, const BLOCK_VERTEX_FORMAT& f,
                      uint8_t* data);
