/*
 * Tests, sets and clears bits in a model instance's two change areas, and maps a frame to the run
 * of bits it owns in each. Matrix changes set bits in area B and clear matrices_valid. Draw-state
 * changes set bits in area A only. Shape-weight changes set a per-frame flag rather than any bit.
 */
#include "runtime/change_bits.h"

#include <algorithm>

int RunFirstBit(const CHANGE_RUN& run) {
  if (run.first_mask == 0 || run.first_word < 0) return -1;
  // The run's first bit is the lowest set bit of its first mask: word 2 with mask 0x10 gives 2 *
  // 32 + 4 = 68.
  return run.first_word * 32 + __builtin_ctz(run.first_mask);
}

bool TestChangeBit(const std::vector<uint32_t>& area, int bit) {
  if (bit < 0) return false;
  const size_t word = static_cast<size_t>(bit) / 32;
  return word < area.size() && (area[word] >> (bit % 32)) & 1u;
}

void SetChangeBits(std::vector<uint32_t>& area, int first_bit, int count) {
  // Negative bits are skipped, and the loop stops at the first word past the area's end, so a run
  // reaching beyond the area is cut short rather than growing it.
  for (int b = std::max(first_bit, 0); b < first_bit + count; ++b) {
    const size_t word = static_cast<size_t>(b) / 32;
    if (word >= area.size()) return;
    area[word] |= 1u << (b % 32);
  }
}

void ClearChangeBits(std::vector<uint32_t>& area, int first_bit, int count) {
  for (int b = std::max(first_bit, 0); b < first_bit + count; ++b) {
    const size_t word = static_cast<size_t>(b) / 32;
    if (word >= area.size()) return;
    area[word] &= ~(1u << (b % 32));
  }
}

int FrameRunA(const FRAME_BASE& frame, int* count) {
  // The area A run covers the frame, its descendants and its subtree's meshes; a frame whose run
  // is empty starts at bit 0.
  if (count) *count = frame.subtree_mesh_count + frame.descendant_count + 1;
  const int bit = RunFirstBit(frame.change_a);
  return bit >= 0 ? bit : 0;
}

int FrameRunB(const FRAME_BASE& frame, int* count) {
  if (count) *count = frame.descendant_count + 1;
  // Bit 0 of area B is the placement, so frame index 5 owns bits 6 through 6 + descendant_count.
  return frame.index + 1;
}

void MarkFrameMatrixChanged(MODEL& model, const FRAME& frame) {
  int count = 0;
  const int first = FrameRunB(*frame.base, &count);
  SetChangeBits(model.change_b, first, count);
  model.matrices_valid = 0;
}

void MarkAllMatricesChanged(MODEL& model) {
  // Filling whole words also sets bit 0, the placement, and any spare bits in the last word.
  std::fill(model.change_b.begin(), model.change_b.end(), 0xFFFFFFFFu);
  model.matrices_valid = 0;
}

void MarkFrameDrawStateChanged(MODEL& model, const FRAME& frame) {
  int count = 0;
  const int first = FrameRunA(*frame.base, &count);
  SetChangeBits(model.change_a, first, count);
}

void MarkShapeWeightsChanged(MODEL& model, FRAME& frame) {
  frame.shape_weights_changed = 1;
  model.own_buffers_present = 1;
}
