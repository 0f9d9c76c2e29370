#pragma once
// The change bits of a model instance: area B marks the placement (bit 0)
// and the frames whose matrices are out of date (bit frame index + 1), area
// A the frames and meshes whose derived draw state is out of date.
#include <cstdint>
#include <vector>

#include "convert/model_base.h"
#include "runtime/instance_records.h"

bool TestChangeBit(const std::vector<uint32_t>& area, int bit);
void SetChangeBits(std::vector<uint32_t>& area, int first_bit, int count);
void ClearChangeBits(std::vector<uint32_t>& area, int first_bit, int count);
// Bit number of the first bit of a run (its first word and mask), -1 for
// an empty run.
int RunFirstBit(const CHANGE_RUN& run);
// First bit number of a frame's run in area A / B and the run lengths.
int FrameRunA(const FRAME_BASE& frame, int* count);
int FrameRunB(const FRAME_BASE& frame, int* count);
// Marks the frame and its descendants: matrices out of date.
void MarkFrameMatrixChanged(MODEL& model, const FRAME& frame);
// Marks every frame's matrix and the placement out of date.
void MarkAllMatricesChanged(MODEL& model);
// Marks the frame's (and its descendants') draw state out of date.
void MarkFrameDrawStateChanged(MODEL& model, const FRAME& frame);
// The shape weights of the frame changed: its shapes are applied again
// before the next draw.
void MarkShapeWeightsChanged(MODEL& model, FRAME& frame);
