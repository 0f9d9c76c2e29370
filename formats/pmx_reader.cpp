#include "formats/pmx_reader.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "formats/morph_mesh.h"
#include "formats/pmd_file.h"
#include "formats/pmx_materials.h"
#include "formats/realtime_physics.h"
#include "formats/reader_steps.h"
#include "readmodel/try_alloc.h"
#include "math/matrix44.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

constexpr const char* kPrefix = "PMX Load Error : ";

int Fail(const char* what) {
  plat::LogAdd("%s%s\n", kPrefix, what);
  return -1;
}

void InitBakeBone(BAKE_BONE& bone, const PMX_BONE& record, READ_FRAME* frame) {
  bone.source_record = &record;
  bone.frame = frame;
  bone.head_position = record.position;
  bone.rest_translation = frame->translation;
  bone.rest_rotation = QUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
  // An append flag without an append parent inherits nothing.
  if (record.append_parent >= 0) {
    bone.inherit_rotation = (record.flags & kPmxBoneAppendRotation) ? 1 : 0;
    bone.inherit_translation = (record.flags & kPmxBoneAppendTranslation) ? 1 : 0;
    bone.inherit = bone.inherit_rotation | bone.inherit_translation;
    bone.inherit_source = record.append_parent;
    bone.inherit_ratio = record.append_ratio;
  }
}

// Bone frames, parents first; each bone's rig record beside its frame.
int AddBoneFrames(PMX_READ_STATE& state) {
  const std::vector<PMX_BONE>& bones = state.file.bones;
  std::vector<READ_FRAME*> frames;
  if (!TryResize(state.rig.bones, bones.size()) ||
      !TryAssign(frames, bones.size(), static_cast<READ_FRAME*>(nullptr))) {
    return Fail("読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました");
  }
  auto parent_of = [&](size_t i) -> int64_t { return bones[i].parent; };
  auto make = [&](size_t i, READ_FRAME* parent) -> READ_FRAME* {
    const PMX_BONE& bone = bones[i];
    READ_FRAME* frame = AddReadFrame(state.model, bone.name.c_str(), parent);
    if (!frame) return nullptr;
    frame->bone_position = bone.position;
    frame->translation = parent
                             ? Sub(bone.position, bones[static_cast<size_t>(bone.parent)].position)
                             : bone.position;
    InitBakeBone(state.rig.bones[i], bone, frame);
    frame->bone_info = &state.rig.bones[i];
    return frame;
  };
  const int made = AddFramesParentsFirst(bones.size(), parent_of, make, frames);
  if (made == -1) return Fail("フレームオブジェクトの追加に失敗しました");
  // A parent outside the file or a loop of parents is never made.
  if (made == -2) return Fail("ボーンの親ボーンが見つかりません");
  return 0;
}

int AddMainMesh(PMX_READ_STATE& state) {
  const PMX_FILE& file = state.file;
  state.main_mesh =
      AddMainMeshArrays(state.model, state.mesh_frame, file.FaceCount(), file.vertices.size(),
                        file.header.additional_uvs + 1, kPrefix);
  return state.main_mesh ? 0 : -1;
}

// One weight list per bone that moves vertices, in file bone order; each
// list in vertex order, one pair per vertex holding the sum of the vertex's
// slot weights of that bone.
int AddSkinWeights(PMX_READ_STATE& state) {
  constexpr const char* kMessage =
      "スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました";
  const PMX_FILE& file = state.file;
  const size_t bone_count = file.bones.size();
  try {
    std::vector<std::vector<READ_WEIGHT>> users(bone_count);
    for (size_t v = 0; v < file.vertices.size(); ++v) {
      const PMX_VERTEX& vertex = file.vertices[v];
      for (int k = 0; k < 4; ++k) {
        const int32_t bone = vertex.bone[k];
        if (bone < 0) continue;
        bool seen = false;
        for (int j = 0; j < k; ++j) seen = seen || vertex.bone[j] == bone;
        if (seen) continue;
        float weight = 0.0f;
        for (int j = k; j < 4; ++j) {
          if (vertex.bone[j] == bone) weight += vertex.weight[j];
        }
        users[static_cast<size_t>(bone)].push_back(READ_WEIGHT{static_cast<int32_t>(v), weight});
      }
    }
    if (AddSkinWeightLists(state.model, *state.main_mesh, state.rig, users) != 0) {
      return Fail(kMessage);
    }
  } catch (const std::bad_alloc&) {
    return Fail(kMessage);
  }
  return 0;
}

// The spherical blend of every SDEF vertex whose two bones differ and both
// weigh: C, and R0 and R1 moved so that their weighted mean is C, each then
// taken halfway towards C.
int AddSdef(PMX_READ_STATE& state) {
  const PMX_FILE& file = state.file;
  READ_MESH& mesh = *state.main_mesh;
  auto blends = [](const PMX_VERTEX& v) {
    return v.weight_type == kPmxSdef && v.bone[0] >= 0 && v.bone[1] >= 0 &&
           v.bone[0] != v.bone[1] && v.weight[0] > 0.0f && v.weight[1] > 0.0f;
  };
  bool any = false;
  for (const PMX_VERTEX& v : file.vertices) any = any || blends(v);
  if (!any) return 0;
  if (!TryAssign(mesh.sdef, file.vertices.size(), READ_SDEF{-1, -1, {}, {}, {}})) {
    return Fail("頂点座標を保存するメモリ領域の確保に失敗しました");
  }
  for (size_t i = 0; i < file.vertices.size(); ++i) {
    const PMX_VERTEX& v = file.vertices[i];
    if (!blends(v)) continue;
    const float w0 = v.weight[0], w1 = v.weight[1];
    const VECTOR3F rw = Add(Scale(v.sdef_r0, w0), Scale(v.sdef_r1, w1));
    const VECTOR3F r0 = Sub(Add(v.sdef_c, v.sdef_r0), rw);
    const VECTOR3F r1 = Sub(Add(v.sdef_c, v.sdef_r1), rw);
    READ_SDEF& s = mesh.sdef[i];
    s.frame0 = state.rig.bones[static_cast<size_t>(v.bone[0])].frame->index;
    s.frame1 = state.rig.bones[static_cast<size_t>(v.bone[1])].frame->index;
    s.c = v.sdef_c;
    s.cr0 = Scale(Add(v.sdef_c, r0), 0.5f);
    s.cr1 = Scale(Add(v.sdef_c, r1), 0.5f);
  }
  return 0;
}

void FillVerticesAndFaces(PMX_READ_STATE& state) {
  const PMX_FILE& file = state.file;
  READ_MESH& mesh = *state.main_mesh;
  for (size_t i = 0; i < file.vertices.size(); ++i) {
    const PMX_VERTEX& v = file.vertices[i];
    mesh.positions[i] = v.position;
    mesh.normals[i] = v.normal;
    mesh.uvs[0][i] = READ_UV{v.u, v.v, 0.0f, 0.0f};
    for (int k = 0; k < file.header.additional_uvs; ++k) {
      const VECTOR4F& a = v.additional[k];
      mesh.uvs[k + 1][i] = READ_UV{a.x, a.y, a.z, a.w};
    }
    mesh.edge_scales[i] = v.edge_scale;
  }
  FillTriangleFaces(mesh, file.indices);
}

// The IK list in solving order, and the flags the bake needs: targets and
// links are posed over the whole motion; bones hanging directly below them
// get their local matrices recorded per frame.
int AddIkList(PMX_READ_STATE& state) {
  constexpr const char* kMessage = "読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました";
  const std::vector<PMX_BONE>& records = state.file.bones;
  size_t ik_count = 0;
  for (const PMX_BONE& b : records) ik_count += (b.flags & kPmxBoneIk) ? 1 : 0;
  if (ik_count == 0) return 0;
  if (!TryResize(state.rig.iks, ik_count)) return Fail(kMessage);
  std::vector<BAKE_BONE>& bones = state.rig.bones;
  size_t n = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const PMX_BONE& r = records[i];
    if (!(r.flags & kPmxBoneIk)) continue;
    IK_ENTRY& e = state.rig.iks[n++];
    e.source_record = &r;
    e.ik_bone = &bones[i];
    e.effector = &bones[static_cast<size_t>(r.ik_target)];
    e.iterations = r.ik_loops;
    e.angle_unit = r.ik_limit;
    if (!TryResize(e.links, r.ik_links.size())) return Fail(kMessage);
    for (size_t k = 0; k < r.ik_links.size(); ++k) {
      const PMX_IK_LINK& link = r.ik_links[k];
      IK_LINK& out = e.links[k];
      out.bone = link.bone;
      out.limit = link.limit == 1 ? 1 : 0;
      out.lower = link.lower;
      out.upper = link.upper;
      bones[static_cast<size_t>(link.bone)].full_length = 1;
    }
    e.effector->full_length = 1;

    LinkIkEntry(state.rig, e);
  }
  return 0;
}

// An inheritance chain (a bone's source, the source's source, ...) that
// comes back on itself would never reach a bone to take the pose from. The
// loop is cut at its bone listed last, which keeps its own pose.
void CutInheritLoops(std::vector<BAKE_BONE>& bones) {
  const size_t count = bones.size();
  auto cut = [&](int32_t BAKE_BONE::*flag) {
    for (size_t i = 0; i < count; ++i) {
      // After count steps inside the chain, the walk is on the loop.
      size_t at = i;
      size_t steps = 0;
      while (bones[at].*flag && steps <= count) {
        at = static_cast<size_t>(bones[at].inherit_source);
        ++steps;
      }
      if (!(bones[at].*flag)) continue;
      size_t last = at;
      for (size_t b = static_cast<size_t>(bones[at].inherit_source); b != at;
           b = static_cast<size_t>(bones[b].inherit_source)) {
        last = b > last ? b : last;
      }
      bones[last].*flag = 0;
      bones[last].inherit = bones[last].inherit_rotation | bones[last].inherit_translation;
      plat::LogAdd("%sボーン %zu の付与親が循環しているため、付与を切りました\n", kPrefix, last);
    }
  };
  cut(&BAKE_BONE::inherit_rotation);
  cut(&BAKE_BONE::inherit_translation);
}

// The physics records of the bake (and of real-time physics): only when
// physics is wanted and the file has both rigid bodies and joints.
int AddPhysicsRecords(PMX_READ_STATE& state, int physics_mode) {
  const PMX_FILE& file = state.file;
  if (physics_mode == 1 || file.bodies.empty() || file.joints.empty()) return 0;
  if (!TryResize(state.rig.bodies, file.bodies.size())) {
    return Fail("物理演算情報配列を格納するメモリ領域の確保に失敗しました");
  }
  for (size_t i = 0; i < file.bodies.size(); ++i) {
    const PMX_RIGIDBODY& r = file.bodies[i];
    BAKE_RIGIDBODY& b = state.rig.bodies[i];
    // A body on no bone, or on a bone the file does not have, belongs to the
    // centre bone.
    const bool on_a_bone = r.bone >= 0 && static_cast<size_t>(r.bone) < file.bones.size();
    b.bone_index = on_a_bone ? r.bone : file.center_bone;
    if (b.bone_index < 0) return Fail("剛体の関連ボーン「センター」が見つかりません");
    static_cast<RIGIDBODY_PARAMS&>(b) = r;  // position in model space
    b.name = r.name;
    b.bone = &state.rig.bones[static_cast<size_t>(b.bone_index)];
    b.on_center = file.bones[static_cast<size_t>(b.bone_index)].name == kPmdCenterBoneName;
    b.bone->has_rigid_body = 1;
    b.bone->rigid_body_index = static_cast<int32_t>(i);
  }
  if (!TryResize(state.rig.joints, file.joints.size())) {
    return Fail("物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました");
  }
  for (size_t i = 0; i < file.joints.size(); ++i) {
    // A joint naming a body the file does not have is kept as it is; the
    // physics leaves it out with one line.
    const PMX_JOINT& r = file.joints[i];
    BAKE_JOINT& j = state.rig.joints[i];
    static_cast<JOINT_PARAMS&>(j) = r;
    j.name = r.name;
    j.body_a = r.body_a;
    j.body_b = r.body_b;
  }
  return 0;
}

bool IsGroupLike(const PMX_MORPH& m) { return m.type == kPmxMorphGroup || m.type == kPmxMorphFlip; }

// A group (or flip) that contains itself, directly or through other groups,
// would drive itself without end: the member that closes the loop is taken
// out, with one line each. Depth-first over the groups with an explicit
// stack (a file can chain many groups).
void CutGroupLoops(PMX_FILE& file) {
  std::vector<PMX_MORPH>& morphs = file.morphs;
  std::vector<uint8_t> state(morphs.size(), 0);  // 0 not seen, 1 on the path, 2 done
  std::vector<std::pair<size_t, size_t>> stack;  // group, next member
  for (size_t root = 0; root < morphs.size(); ++root) {
    if (state[root] != 0 || !IsGroupLike(morphs[root])) continue;
    state[root] = 1;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [group, next] = stack.back();
      std::vector<PMX_GROUP_OFFSET>& members = morphs[group].groups;
      if (next >= members.size()) {
        state[group] = 2;
        stack.pop_back();
        continue;
      }
      PMX_GROUP_OFFSET& member = members[next++];
      const size_t target = static_cast<size_t>(member.morph);
      if (!IsGroupLike(morphs[target])) continue;
      if (state[target] == 1) {
        plat::LogAdd("%sグループモーフ %s が自身を含むため、その要素を外しました\n", kPrefix,
                     plat::Cp932ToUtf8(morphs[group].name).c_str());
        member.morph = -1;
      } else if (state[target] == 0) {
        state[target] = 1;
        stack.emplace_back(target, 0);
      }
    }
  }
  for (PMX_MORPH& m : morphs) {
    std::erase_if(m.groups, [](const PMX_GROUP_OFFSET& e) { return e.morph < 0; });
  }
}

// What the file holds and this reader does not play: one note each.
void ReportSkippedParts(const PMX_FILE& file) {
  if (file.impulse_morph_count > 0) {
    plat::LogAdd(plat::Msg(plat::kMsgPmxSkippedImpulseMorphs), file.impulse_morph_count);
  }
  if (file.soft_body_count > 0) {
    plat::LogAdd(plat::Msg(plat::kMsgPmxSkippedSoftBodies), file.soft_body_count);
  }
}

int32_t ShapeKind(uint8_t type) {
  switch (type) {
    case kPmxMorphGroup: return kShapeKindGroup;
    case kPmxMorphVertex: return kShapeKindVertex;
    case kPmxMorphBone: return kShapeKindBone;
    case kPmxMorphMaterial: return kShapeKindMaterial;
    case kPmxMorphFlip: return kShapeKindFlip;
    case kPmxMorphImpulse: return kShapeKindImpulse;
    default: return kShapeKindUv + (type - kPmxMorphUv);
  }
}

// The morph mesh's vertices: those that vertex morphs and UV morphs (set 0)
// move, each once, in order of first appearance. numbers maps file vertices
// to them (-1 for the others).
int CollectMorphVertices(const PMX_FILE& file, std::vector<int32_t>& morph_vertices,
                         std::vector<int32_t>& numbers) {
  constexpr const char* kTableMessage =
      "一時保存用の頂点データを格納するメモリ領域の確保に失敗しました";
  if (!TryAssign(numbers, file.vertices.size(), int32_t{-1})) return Fail(kTableMessage);
  auto add = [&](int32_t vertex) {
    int32_t& number = numbers[static_cast<size_t>(vertex)];
    if (number >= 0) return;
    number = static_cast<int32_t>(morph_vertices.size());
    morph_vertices.push_back(vertex);
  };
  try {
    for (const PMX_MORPH& m : file.morphs) {
      for (const PMX_VERTEX_OFFSET& e : m.vertices) add(e.vertex);
      if (m.type == kPmxMorphUv) {
        for (const PMX_UV_OFFSET& e : m.uvs) add(e.vertex);
      }
    }
  } catch (const std::bad_alloc&) {
    return Fail(kTableMessage);
  }
  return 0;
}

// The entries of one morph on its shape.
int FillShape(READ_SHAPE& shape, const PMX_MORPH& m, const std::vector<int32_t>& numbers,
              READ_MESH* morph_mesh) {
  constexpr const char* kMessage = "モーフ頂点データを格納するメモリ領域の確保に失敗しました";
  shape.kind = ShapeKind(m.type);
  if (m.type == kPmxMorphVertex) {
    shape.target_mesh = morph_mesh;
    if (!TryResize(shape.vertices, m.vertices.size())) return Fail(kMessage);
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      READ_SHAPE_VERTEX& sv = shape.vertices[i];
      sv.position = numbers[static_cast<size_t>(m.vertices[i].vertex)];
      sv.offset = m.vertices[i].offset;
      sv.normal_offset = VECTOR3F{0.0f, 0.0f, 0.0f};
    }
    return 0;
  }
  if (!m.uvs.empty()) {
    // Set 0 moves the morph mesh's vertices; the additional sets keep the
    // file's vertex numbers and no mesh (they are not drawn).
    const bool drawn = m.type == kPmxMorphUv;
    shape.target_mesh = drawn ? morph_mesh : nullptr;
    if (!TryResize(shape.vertices, m.uvs.size())) return Fail(kMessage);
    for (size_t i = 0; i < m.uvs.size(); ++i) {
      const PMX_UV_OFFSET& e = m.uvs[i];
      READ_SHAPE_VERTEX& sv = shape.vertices[i];
      sv.position = drawn ? numbers[static_cast<size_t>(e.vertex)] : e.vertex;
      sv.offset = VECTOR3F{e.offset.x, e.offset.y, e.offset.z};
      sv.normal_offset = VECTOR3F{e.offset.w, 0.0f, 0.0f};
    }
    return 0;
  }
  if (!TryResize(shape.members, m.groups.size()) || !TryResize(shape.bones, m.bones.size()) ||
      !TryResize(shape.materials, m.materials.size())) {
    return Fail(kMessage);
  }
  for (size_t i = 0; i < m.groups.size(); ++i)
    shape.members[i] = READ_SHAPE_MEMBER{m.groups[i].morph, m.groups[i].weight};
  for (size_t i = 0; i < m.bones.size(); ++i)
    shape.bones[i] = READ_SHAPE_BONE{m.bones[i].bone, m.bones[i].translation, m.bones[i].rotation};
  for (size_t i = 0; i < m.materials.size(); ++i) {
    const PMX_MATERIAL_OFFSET& e = m.materials[i];
    READ_SHAPE_MATERIAL& out = shape.materials[i];
    out.material = e.material;
    out.operation = e.operation;
    out.diffuse = e.diffuse;
    out.specular = COLOR4F{e.specular.x, e.specular.y, e.specular.z, e.power};
    out.ambient = COLOR4F{e.ambient.x, e.ambient.y, e.ambient.z, 0.0f};
    out.outline_color = e.outline_color;
    out.outline_size = e.outline_size;
    out.texture_factor = e.texture_factor;
    out.sphere_factor = e.sphere_factor;
    out.toon_factor = e.toon_factor;
  }
  return 0;
}

// The morphs the bake needs when some morph moves bones: every morph (so
// that group members keep their indices) with its members and bone offsets.
int AddRigMorphs(PMX_READ_STATE& state) {
  const PMX_FILE& file = state.file;
  bool moves_bones = false;
  for (const PMX_MORPH& m : file.morphs) moves_bones = moves_bones || !m.bones.empty();
  if (!moves_bones) return 0;
  try {
    state.rig.morphs.resize(file.morphs.size());
    for (size_t i = 0; i < file.morphs.size(); ++i) {
      const PMX_MORPH& m = file.morphs[i];
      RIG_MORPH& r = state.rig.morphs[i];
      r.name = m.name;
      r.kind = ShapeKind(m.type);
      for (const PMX_GROUP_OFFSET& e : m.groups) r.members.push_back({e.morph, e.weight});
      for (const PMX_BONE_OFFSET& e : m.bones)
        r.bones.push_back({e.bone, e.translation, e.rotation});
    }
  } catch (const std::bad_alloc&) {
    return Fail("ボーンモーフデータの一時記憶領域の確保に失敗しました");
  }
  return 0;
}

// The vertices moved by vertex and UV morphs get a mesh of their own. Every
// morph becomes a shape on "Mesh", in file order, so that a shape's index
// is its morph's index and motions find every kind by name.
int AddMorphMeshAndShapes(PMX_READ_STATE& state) {
  const PMX_FILE& file = state.file;
  std::vector<int32_t> morph_vertices;
  std::vector<int32_t> numbers;
  if (CollectMorphVertices(file, morph_vertices, numbers) != 0) return -1;
  if (!morph_vertices.empty() && SplitMorphMesh(state.model, state.mesh_frame, *state.main_mesh,
                                                morph_vertices, kPrefix, state.morph_mesh) != 0) {
    return -1;
  }
  for (const PMX_MORPH& m : file.morphs) {
    READ_SHAPE* shape = AddReadShape(state.model, m.name.c_str(), state.mesh_frame);
    if (!shape) return Fail("モーフオブジェクトの追加に失敗しました");
    if (FillShape(*shape, m, numbers, state.morph_mesh) != 0) return -1;
  }
  return 0;
}

int BuildReadModel(const MODEL_LOAD_PARAM& param, PMX_READ_STATE& state) {
  const int physics_mode = param.settings.physics_mode;
  if (ParsePmxFile(param.file_image, param.file_size, state.file) != 0) return -1;
  CutGroupLoops(state.file);
  ReportSkippedParts(state.file);
  READ_MODEL& model = state.model;
  InitReadModel(model);
  model.file_path = param.path;
  model.file_name = param.file_name;
  model.pmx_family = 1;
  model.reverse_winding = 0;
  model.auto_normals = 0;
  model.alpha_culling = 0;

  state.mesh_frame = AddReadFrame(model, "Mesh", nullptr);
  if (!state.mesh_frame) return Fail("フレームオブジェクトの追加に失敗しました");
  if (AddBoneFrames(state) != 0 || AddMainMesh(state) != 0 || AddSkinWeights(state) != 0) return -1;
  FillVerticesAndFaces(state);
  if (AddSdef(state) != 0) return -1;
  if (AddIkList(state) != 0 || AddPhysicsRecords(state, physics_mode) != 0) return -1;
  CutInheritLoops(state.rig.bones);
  // Bones posed over the whole motion are IK targets and links and bones
  // that inherit; one hanging directly below them gets matrix keys.
  MarkMatrixKeyBones(state.rig, true);
  if (physics_mode == 2 && !state.rig.bodies.empty() &&
      AddRealTimePhysics(model, state.rig.bodies, state.rig.joints, 1, kPrefix) != 0) {
    return -1;
  }
  if (AddPmxMaterials(state) != 0) return -1;
  if (AddMorphMeshAndShapes(state) != 0) return -1;
  return AddRigMorphs(state);
}

}  // namespace

int ReadPmxModel(const MODEL_LOAD_PARAM& param, PMX_READ_STATE& state) {
  return ReadRecognisedImage(param, state, IsPmxImage, BuildReadModel, kPrefix);
}

int LoadPmxModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail) {
  return ReadAndHandOver(param, tail, ReadPmxModel, 1, kPrefix);
}
