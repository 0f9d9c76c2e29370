/*
 * Evaluates the shapes that act on other shapes or on materials, for each model instance.
 * PrepareMorphState runs once per instance: it sizes morph_weights, stores the group and flip
 * order, and reserves UV work. EvaluateMorphs runs on each update: it copies the played
 * shape_weights into morph_weights, spreads each group's weight to its members in the stored
 * order, then folds material shapes into the instance's material values. EvaluateMorphs and
 * AppliedShapeWeights do nothing special unless morph_weights and shape_weights have the same
 * size, so PrepareMorphState must come first. GetShapeWeights chains the frame update, the
 * evaluation and the listing.
 */
#include "runtime/morph_weights.h"

#include <cmath>
#include <new>

#include "convert/model_base.h"
#include "readmodel/read_model.h"
#include "runtime/frame_matrices.h"
#include "runtime/instance_records.h"
#include "runtime/model_table.h"

namespace {

// Group and flip shapes are the only kinds that pass weight on, so they are the only nodes of the
// ordering graph.
bool IsGroupLike(const SHAPE_BASE& s) {
  return s.kind == kShapeKindGroup || s.kind == kShapeKindFlip;
}

// Member shape indexes count from the first shape of the owning frame, so this returns that
// frame's offset in base.shapes. For example, a frame whose shapes start at index 40 turns member
// shape 3 into shape 43. Without a frame it returns 0.
size_t FrameShapeStart(const MODEL_BASE& base, const SHAPE_BASE& s) {
  return s.frame && s.frame->shapes ? static_cast<size_t>(s.frame->shapes - base.shapes.data()) : 0;
}

// Group and flip shapes, each before every group it contains (Kahn's order
// over the group-to-member edges). Shapes on a loop never reach in-degree 0
// and are left out.
std::vector<int32_t> GroupOrder(const MODEL_BASE& base) {
  const size_t count = base.shapes.size();
  std::vector<int32_t> incoming(count, 0);
  // Visits the group-like members of group g. Targets past the shape count and ordinary shapes are
  // skipped, because they can never feed weight further on.
  auto for_members = [&](size_t g, auto fn) {
    const SHAPE_BASE& s = base.shapes[g];
    const size_t start = FrameShapeStart(base, s);
    for (int32_t k = 0; k < s.member_count; ++k) {
      const SHAPE_MEMBER_BASE& m = base.shape_members[static_cast<size_t>(s.first_member + k)];
      const size_t target = start + static_cast<size_t>(m.shape);
      if (target < count && IsGroupLike(base.shapes[target])) fn(target);
    }
  };
  // In-degree of each group-like shape. A member listed twice counts twice and is also decremented
  // twice below, so the count still reaches 0.
  for (size_t g = 0; g < count; ++g) {
    if (IsGroupLike(base.shapes[g])) for_members(g, [&](size_t t) { ++incoming[t]; });
  }
  std::vector<int32_t> order;
  // The roots are the groups that no group contains. For example, with A containing B and B
  // containing C, the order starts as [A].
  for (size_t g = 0; g < count; ++g) {
    if (IsGroupLike(base.shapes[g]) && incoming[g] == 0) order.push_back(static_cast<int32_t>(g));
  }
  // The loop walks by index because push_back inside it may reallocate order. In the example, A
  // drops B to 0, giving [A, B], and then B releases C.
  for (size_t next = 0; next < order.size(); ++next) {
    for_members(static_cast<size_t>(order[next]), [&](size_t t) {
      if (--incoming[t] == 0) order.push_back(static_cast<int32_t>(t));
    });
  }
  return order;
}

// Passes the weight of one group or flip shape on to its members.
void SpreadGroup(const MODEL_BASE& base, const SHAPE_BASE& s, std::vector<float>& weights,
                 float weight) {
  const size_t start = FrameShapeStart(base, s);
  const SHAPE_MEMBER_BASE* members = base.shape_members.data() + s.first_member;
  // A group adds weight x factor to each member. Several groups reaching one member add up.
  if (s.kind == kShapeKindGroup) {
    for (int32_t k = 0; k < s.member_count; ++k) {
      const size_t target = start + static_cast<size_t>(members[k].shape);
      if (target < weights.size()) weights[target] += weight * members[k].factor;
    }
    return;
  }
  const float n = static_cast<float>(s.member_count);
  // The flip pick, for example with n = 3 members. A weight of 0.5 gives floor(2) - 1 = 1, which
  // is member 1. A weight of 0.2 gives -1, which sets nothing. A weight of 1 gives 3, which is
  // clamped to member 2.
  float pick = std::floor((n + 1.0f) * weight) - 1.0f;
  if (pick >= n) pick = n - 1.0f;  // a weight of 1 (or more) sets the last member
  // This also rejects NaN weights and a flip with no members: with n = 0 the pick becomes -1 after
  // the clamp.
  if (!(pick >= 0.0f && pick < n)) return;
  const SHAPE_MEMBER_BASE& m = members[static_cast<int32_t>(pick)];
  const size_t target = start + static_cast<size_t>(m.shape);
  // Unlike a group, a flip adds the member's factor itself, not weight x factor.
  if (target < weights.size()) weights[target] += m.factor;
}

// Sums of the material changes of one material.
struct MATERIAL_CHANGE {
  SHAPE_MATERIAL_BASE scale{};   // multiply: sum of (factor - 1) x weight
  SHAPE_MATERIAL_BASE offset{};  // add: sum of factor x weight
};

// The bias is 1 for multiply changes, so a factor of 1 contributes nothing, and 0 for add changes.
// For example, a diffuse multiply factor of 0.5 at weight 0.4 adds -0.2 to the scale, which leaves
// the value at 0.8 x base.
void AddColour(COLOR4F& to, const COLOR4F& c, float bias, float w) {
  to.r += (c.r - bias) * w;
  to.g += (c.g - bias) * w;
  to.b += (c.b - bias) * w;
  to.a += (c.a - bias) * w;
}

void AddChange(SHAPE_MATERIAL_BASE& to, const SHAPE_MATERIAL_BASE& e, float bias, float w) {
  AddColour(to.diffuse, e.diffuse, bias, w);
  AddColour(to.specular, e.specular, bias, w);
  AddColour(to.ambient, e.ambient, bias, w);
  AddColour(to.outline_color, e.outline_color, bias, w);
  to.outline_size += (e.outline_size - bias) * w;
  AddColour(to.texture_factor, e.texture_factor, bias, w);
  AddColour(to.sphere_factor, e.sphere_factor, bias, w);
  AddColour(to.toon_factor, e.toon_factor, bias, w);
}

// Each channel becomes base x (1 + scale) + offset. Zero sums give back the base value.
COLOR4F Changed(const COLOR4F& base, const COLOR4F& scale, const COLOR4F& offset) {
  return COLOR4F{base.r * (1.0f + scale.r) + offset.r, base.g * (1.0f + scale.g) + offset.g,
                 base.b * (1.0f + scale.b) + offset.b, base.a * (1.0f + scale.a) + offset.a};
}

// The texture, sphere and toon factors have no base value on the material, so the instance keeps
// them as mul = 1 + scale and add = offset.
COLOR4F FactorScale(const COLOR4F& scale) {
  return COLOR4F{1.0f + scale.r, 1.0f + scale.g, 1.0f + scale.b, 1.0f + scale.a};
}

// The comparison is exact, so any nonzero change, however small, counts as used.
bool IsIdentity(const COLOR4F& mul, const COLOR4F& add) {
  return mul.r == 1.0f && mul.g == 1.0f && mul.b == 1.0f && mul.a == 1.0f && add.r == 0.0f &&
         add.g == 0.0f && add.b == 0.0f && add.a == 0.0f;
}

// Every value is rebuilt from the base material, so changes from earlier evaluations never
// accumulate.
void ApplyChange(MODEL_MATERIAL& mm, const MATERIAL_CHANGE& c) {
  const MATERIAL_BASE& b = *mm.base;
  const SHAPE_MATERIAL_BASE& s = c.scale;
  const SHAPE_MATERIAL_BASE& o = c.offset;
  mm.diffuse = Changed(b.diffuse, s.diffuse, o.diffuse);
  // The base power rides in the specular alpha slot, so a shape's specular.a changes the power,
  // while the material's own specular alpha is restored at 194.
  const COLOR4F specular =
      Changed(COLOR4F{b.specular.r, b.specular.g, b.specular.b, b.power}, s.specular, o.specular);
  mm.specular = COLOR4F{specular.r, specular.g, specular.b, b.specular.a};
  mm.power = specular.a;
  const COLOR4F ambient = Changed(b.ambient, s.ambient, o.ambient);
  mm.ambient = COLOR4F{ambient.r, ambient.g, ambient.b, b.ambient.a};
  mm.outline_color = Changed(b.outline_color, s.outline_color, o.outline_color);
  // A material without an outline keeps none.
  if (b.outline_width > 0.0f) {
    // The width is clamped at zero, and the dot width follows as width / 100.
    mm.outline_width = b.outline_width * (1.0f + s.outline_size) + o.outline_size;
    if (mm.outline_width < 0.0f) mm.outline_width = 0.0f;
    mm.outline_dot_width = mm.outline_width / 100.0f;
  }
  mm.texture_mul = FactorScale(s.texture_factor);
  mm.texture_add = o.texture_factor;
  mm.sphere_mul = FactorScale(s.sphere_factor);
  mm.sphere_add = o.sphere_factor;
  mm.toon_mul = FactorScale(s.toon_factor);
  mm.toon_add = o.toon_factor;
  // The result is 0 only when all three factor pairs are exactly neutral.
  mm.factors_used = IsIdentity(mm.texture_mul, mm.texture_add) &&
                            IsIdentity(mm.sphere_mul, mm.sphere_add) &&
                            IsIdentity(mm.toon_mul, mm.toon_add)
                        ? 0
                        : 1;
}

void EvaluateMaterials(MODEL& model) {
  const MODEL_BASE& base = *model.base;
  // Without material shapes, or without instance materials, the materials keep their current
  // values.
  if (base.shape_materials.empty() || model.materials.empty()) return;
  // The sums start from zero on every evaluation, one entry per instance material.
  std::vector<MATERIAL_CHANGE> changes(model.materials.size());
  for (size_t i = 0; i < base.shapes.size(); ++i) {
    const SHAPE_BASE& s = base.shapes[i];
    const float w = model.morph_weights[i];
    // Shapes of weight 0 are skipped, which leaves their materials at the base values.
    if (s.kind != kShapeKindMaterial || w == 0.0f) continue;
    for (int32_t k = 0; k < s.material_count; ++k) {
      const SHAPE_MATERIAL_BASE& e =
          base.shape_materials[static_cast<size_t>(s.first_material + k)];
      // Operation 0 multiplies and any other value adds.
      const bool multiply = e.operation == 0;
      auto add_to = [&](MATERIAL_CHANGE& c) {
        AddChange(multiply ? c.scale : c.offset, e, multiply ? 1.0f : 0.0f, w);
      };
      // A negative material index applies to every material. An index past the last material is
      // ignored.
      if (e.material < 0) {
        for (MATERIAL_CHANGE& c : changes) add_to(c);
      } else if (static_cast<size_t>(e.material) < changes.size()) {
        add_to(changes[static_cast<size_t>(e.material)]);
      }
    }
  }
  for (size_t m = 0; m < model.materials.size(); ++m) {
    // Materials without a base are left unchanged.
    if (model.materials[m].base) ApplyChange(model.materials[m], changes[m]);
  }
  // Alpha may have changed: the meshes' draw order is decided again.
  for (MESH& mesh : model.meshes) mesh.semi_known = 0;
}

// Meshes that a UV shape moves get two floats per vertex of UV work.
void PrepareUvWork(MODEL& model) {
  // Gives each mesh that some UV shape moves, and that already has shape work, one block in
  // uv_work. For example, meshes of 100 and 50 vertices get offsets 0 and 200 and a total of 300
  // floats.
  const MODEL_BASE& base = *model.base;
  size_t total = 0;
  for (const SHAPE_BASE& s : base.shapes) {
    if (s.kind != kShapeKindUv) continue;
    for (int32_t j = 0; j < s.shape_mesh_count; ++j) {
      // The mesh index is recovered from the pointer's position in base.meshes, which assumes the
      // instance meshes run parallel to the base meshes. Indexes outside the instance's meshes are
      // skipped.
      const ptrdiff_t mi = s.shape_meshes[j].mesh - base.meshes.data();
      if (mi < 0 || static_cast<size_t>(mi) >= model.meshes.size()) continue;
      MESH& mesh = model.meshes[static_cast<size_t>(mi)];
      // uv_work_first must start negative: a mesh already placed keeps its first block, so several
      // UV shapes share one block.
      if (mesh.uv_work_first >= 0 || mesh.shape_work_first < 0) continue;
      mesh.uv_work_first = static_cast<int64_t>(total);
      // A negative vertex count reserves nothing.
      total += static_cast<size_t>(mesh.base->vertex_count > 0 ? mesh.base->vertex_count : 0) * 2;
    }
  }
  model.uv_work.assign(total, 0.0f);
}

}  // namespace

void PrepareMorphState(MODEL& model) {
  const MODEL_BASE& base = *model.base;
  // A base with vertex shapes only leaves morph_weights untouched, so AppliedShapeWeights keeps
  // returning the played weights.
  if (!base.derived_shapes) return;
  model.morph_weights.assign(base.shapes.size(), 0.0f);
  model.morph_order = GroupOrder(base);
  PrepareUvWork(model);
}

void EvaluateMorphs(MODEL& model) {
  const MODEL_BASE& base = *model.base;
  // The size check turns this into a no-op for an instance that PrepareMorphState did not size.
  if (!base.derived_shapes || model.morph_weights.size() != model.shape_weights.size()) return;
  // Restarting from the played weights on every call keeps group contributions from compounding
  // across frames.
  model.morph_weights = model.shape_weights;
  // Each group is visited after every group that contains it, so the weight it spreads already
  // includes what its parents gave it. Shapes on a loop are absent from the order, so they keep
  // their weight but never pass it on.
  for (int32_t g : model.morph_order) {
    const float w = model.morph_weights[static_cast<size_t>(g)];
    if (w != 0.0f) SpreadGroup(base, base.shapes[static_cast<size_t>(g)], model.morph_weights, w);
  }
  EvaluateMaterials(model);
}

const std::vector<float>& AppliedShapeWeights(const MODEL& model) {
  return model.base && model.base->derived_shapes &&
                 model.morph_weights.size() == model.shape_weights.size()
             ? model.morph_weights
             : model.shape_weights;
}

int GetShapeWeights(int handle, std::vector<SHAPE_WEIGHT>& out) {
  out.clear();
  MODEL* model = LookupModel(handle);
  // UpdateFrameMatrices brings the instance to its current time first. Its failure, like an
  // invalid handle, yields -1 with out empty.
  if (!model || !model->base || UpdateFrameMatrices(*model) != 0) return -1;
  EvaluateMorphs(*model);
  const std::vector<float>& weights = AppliedShapeWeights(*model);
  try {
    for (size_t i = 0; i < model->base->shapes.size(); ++i) {
      const SHAPE_BASE& s = model->base->shapes[i];
      // A shape without a name is listed as an empty string. A weight index past the applied
      // weights reports 0.
      out.push_back(
          SHAPE_WEIGHT{s.name ? s.name : "", s.kind, i < weights.size() ? weights[i] : 0});
    }
  } catch (const std::bad_alloc&) {
    // The list is not returned half built: on a failed allocation it is cleared.
    out.clear();
    return -1;
  }
  return 0;
}

const char* ShapeKindName(int32_t kind) {
  static const char* const kNames[kShapeKindCount] = {
      "vertex", "group", "bone", "uv", "uv1", "uv2", "uv3", "uv4", "material", "flip", "impulse"};
  // Kinds outside 0 to kShapeKindCount - 1 give "?".
  return kind >= 0 && kind < kShapeKindCount ? kNames[kind] : "?";
}
