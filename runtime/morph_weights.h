#pragma once
// Shapes of other kinds than vertex shapes (PMX morphs): the weights that
// motions play pass through group and flip shapes to their members, UV
// shapes move texture coordinates beside the positions, and material shapes
// change the instance's material values. Models with vertex shapes only
// skip all of it: their played weights are applied as they are.
#include <cstdint>
#include <string>
#include <vector>

struct MODEL;
struct MODEL_BASE;

// Sizes the instance's morph arrays for its model base (nothing for a base
// with vertex shapes only) and orders its group and flip shapes so that
// every group comes before its members; a group that reaches itself is
// never evaluated. Also gives UV-shaped meshes their UV work. Throws
// std::bad_alloc like the rest of the instance build.
void PrepareMorphState(MODEL& model);

// From model.shape_weights: the weights shapes are applied with (groups add
// weight x factor to their members; a flip of weight w sets member
// floor((n + 1) w) - 1 of its n members (the last one from w = 1 on), when
// not negative, to its factor) and
// the material values (per material and value: multiply changes sum
// (factor - 1) x weight into a scale, add changes factor x weight into an
// offset; value = base x (1 + scale) + offset). Only for bases with derived
// shapes.
void EvaluateMorphs(MODEL& model);

// The weights the shapes of the model are applied with: the evaluated ones
// for a base with derived shapes, else the played ones.
const std::vector<float>& AppliedShapeWeights(const MODEL& model);

// One shape of a model as the picture shows it.
struct SHAPE_WEIGHT {
  std::string name;  // as the model stores it (CP932)
  int32_t kind;      // kShapeKind... of the read model
  float weight;      // applied weight: played, plus what groups and flips give it
};

// Brings the instance up to date at its animations' current time and lists
// every shape in model order. 0, or -1 for an invalid handle.
int GetShapeWeights(int model, std::vector<SHAPE_WEIGHT>& out);

// The name of a shape kind in dumps: "vertex", "group", "bone", "uv",
// "uv1" to "uv4", "material", "flip", "impulse" ("?" for others).
const char* ShapeKindName(int32_t kind);
