#pragma once
// The sine table of the model system: 65536 single-precision entries, entry
// i = sin(2 pi i / 65536); the cosine of step i is entry (i + 16384) mod
// 65536. It is built once, on first use, so every caller (viewer, tools and
// tests alike) sees the same bits whether or not the model system runs.
constexpr int kSineTableSize = 65536;

const float* SineTable();
