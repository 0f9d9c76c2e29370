/*
 * Builds a PMD read model step by step from a parsed file. BuildReadModel parses the image, sets
 * the model's flags and adds the "Mesh" frame. It then runs in a fixed order: bone frames, main
 * mesh arrays, skin weights, vertex and face data, the IK list, physics records, optional
 * real-time physics, materials and the morph mesh. Each step writes into the shared
 * PMD_READ_STATE, and later steps read what earlier ones set (mesh_frame, main_mesh, rig.bones),
 * so the order matters. The first failing step ends the read with -1. ReadPmdModel and
 * LoadPmdModel only wrap BuildReadModel in the shared recognise-read and hand-over helpers.
 */
#include "formats/pmd_reader.h"

#include <new>
#include <string>

#include "formats/pmd_materials.h"
#include "formats/pmd_morph_mesh.h"
#include "formats/realtime_physics.h"
#include "formats/reader_steps.h"
#include "readmodel/try_alloc.h"
#include "math/matrix44.h"
#include "platform/log.h"

namespace {

int Fail(const char* what) {
  plat::LogAdd("PMD Load Error : %s\n", what);
  return -1;
}

void InitBakeBone(BAKE_BONE& bone, const PMD_BONE& record, READ_FRAME* frame) {
  // Points into state.file.bones, so it stays valid only while the state lives.
  bone.source_record = &record;
  bone.frame = frame;
  bone.bone_type = record.type;
  bone.head_position = record.head;
  // The frame's translation is already parent-relative at this point, because make sets it before
  // calling this.
  bone.rest_translation = frame->translation;
  bone.rest_rotation = QUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
  // AddIkList combines these knee flags into each IK entry's has_knee.
  bone.knee = Cp932Contains(record.name, kPmdKneeText) ? 1 : 0;
}

// Bone frames, parents first; each bone's rig record beside its frame.
int AddBoneFrames(PMD_READ_STATE& state) {
  const std::vector<PMD_BONE>& bones = state.file.bones;
  std::vector<READ_FRAME*> frames;
  if (!TryResize(state.rig.bones, bones.size()) ||
      !TryAssign(frames, bones.size(), static_cast<READ_FRAME*>(nullptr))) {
    return Fail("読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました");
  }
  // kPmdNoBone marks a root. -1 tells AddFramesParentsFirst that the bone has no parent.
  auto parent_of = [&](size_t i) -> int64_t {
    return bones[i].parent == kPmdNoBone ? -1 : int64_t{bones[i].parent};
  };
  auto make = [&](size_t i, READ_FRAME* parent) -> READ_FRAME* {
    const PMD_BONE& bone = bones[i];
    READ_FRAME* frame = AddReadFrame(state.model, bone.name.c_str(), parent);
    if (!frame) return nullptr;
    frame->bone_position = bone.head;
    // Example: a head at (0,10,0) under a parent head at (0,8,0) gives (0,2,0). A root keeps its
    // absolute head.
    frame->translation = parent ? Sub(bone.head, bones[bone.parent].head) : bone.head;
    InitBakeBone(state.rig.bones[i], bone, frame);
    // rig.bones was sized before any frame was made. Resizing it later would leave these pointers
    // dangling.
    frame->bone_info = &state.rig.bones[i];
    return frame;
  };
  const int made = AddFramesParentsFirst(bones.size(), parent_of, make, frames);
  if (made == -1) return Fail("フレームオブジェクトの追加に失敗しました");
  // A parent outside the file or a loop of parents is never made.
  if (made == -2) return Fail("ボーンの親ボーンが見つかりません");
  return 0;
}

int AddMainMesh(PMD_READ_STATE& state) {
  const PMD_FILE& file = state.file;
  state.main_mesh = AddMainMeshArrays(state.model, state.mesh_frame, file.FaceCount(),
                                      file.vertices.size(), 1, "PMD Load Error : ");
  return state.main_mesh ? 0 : -1;
}

// One weight list per bone that moves vertices, in file bone order; each
// list in vertex order.
int AddSkinWeights(PMD_READ_STATE& state) {
  constexpr const char* kMessage =
      "スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました";
  const PMD_FILE& file = state.file;
  const size_t bone_count = file.bones.size();
  try {
    // users holds one list per bone. Vertices are pushed in increasing v, so each list stays in
    // vertex order.
    std::vector<std::vector<READ_WEIGHT>> users(bone_count);
    for (size_t v = 0; v < file.vertices.size(); ++v) {
      const PMD_VERTEX& vertex = file.vertices[v];
      const int32_t index = static_cast<int32_t>(v);
      // A vertex whose two bones are the same gets a single entry with weight 1 instead of two
      // entries for one bone.
      if (vertex.bone[0] == vertex.bone[1]) {
        // Bone numbers at or past the bone count are dropped without a message.
        if (vertex.bone[0] < bone_count) users[vertex.bone[0]].push_back(READ_WEIGHT{index, 1.0f});
        continue;
      }
      // weight is the first bone's percentage. Example: 70 gives 0.7 to bone[0] and 0.3 to
      // bone[1].
      const float first = static_cast<float>(vertex.weight) / 100.0f;
      const float second = static_cast<float>(100 - vertex.weight) / 100.0f;
      if (vertex.bone[0] < bone_count) users[vertex.bone[0]].push_back(READ_WEIGHT{index, first});
      if (vertex.bone[1] < bone_count) users[vertex.bone[1]].push_back(READ_WEIGHT{index, second});
    }
    if (AddSkinWeightLists(state.model, *state.main_mesh, state.rig, users) != 0) {
      return Fail(kMessage);
    }
  } catch (const std::bad_alloc&) {
    return Fail(kMessage);
  }
  return 0;
}

// Relies on AddMainMesh having sized the mesh arrays for every file vertex.
void FillVerticesAndFaces(PMD_READ_STATE& state) {
  const PMD_FILE& file = state.file;
  READ_MESH& mesh = *state.main_mesh;
  for (size_t i = 0; i < file.vertices.size(); ++i) {
    const PMD_VERTEX& v = file.vertices[i];
    mesh.positions[i] = v.position;
    mesh.normals[i] = v.normal;
    mesh.uvs[0][i] = READ_UV{v.u, v.v, 0.0f, 0.0f};
    // A vertex flagged no_edge gets an edge scale of 0, so no outline is drawn at it.
    mesh.edge_scales[i] = v.no_edge ? 0.0f : 1.0f;
  }
  FillTriangleFaces(mesh, file.indices);
}

// The IK list in solving order, and the flags the bake needs: effectors and
// links are posed over the whole motion; bones hanging directly below them
// get their local matrices recorded per frame.
int AddIkList(PMD_READ_STATE& state) {
  const std::vector<PMD_IK>& records = state.file.iks;
  if (records.empty()) return 0;
  if (!TryResize(state.rig.iks, records.size())) {
    return Fail("読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました");
  }
  std::vector<BAKE_BONE>& bones = state.rig.bones;
  for (size_t i = 0; i < records.size(); ++i) {
    const PMD_IK& r = records[i];
    IK_ENTRY& e = state.rig.iks[i];
    e.source_record = &r;
    e.ik_bone = &bones[r.ik_bone];
    e.effector = &bones[r.effector];
    e.iterations = r.iterations;
    e.angle_unit = r.limit;
    if (!TryResize(e.links, r.chain.size())) {
      return Fail("読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました");
    }
    // The entry counts as having a knee when its IK bone, its effector or any chain bone has one.
    int knee = e.ik_bone->knee | e.effector->knee;
    for (size_t k = 0; k < r.chain.size(); ++k) {
      e.links[k].bone = r.chain[k];
      knee |= bones[r.chain[k]].knee;
      // Chain bones and the effector are marked to be posed over the whole motion.
      bones[r.chain[k]].full_length = 1;
    }
    e.has_knee = knee ? 1 : 0;
    e.effector->full_length = 1;

    // Runs only after the links and flags of this entry are filled in.
    LinkIkEntry(state.rig, e);
  }
  // Runs once after the loop, so the flags from every IK chain are in place first.
  MarkMatrixKeyBones(state.rig, false);
  return 0;
}

int AddPhysicsRecords(PMD_READ_STATE& state) {
  const PMD_FILE& file = state.file;
  // Without physics the rig's body and joint arrays stay empty.
  if (!file.has_physics) return 0;
  if (!TryResize(state.rig.bodies, file.bodies.size())) {
    return Fail("物理演算情報配列を格納するメモリ領域の確保に失敗しました");
  }
  for (size_t i = 0; i < file.bodies.size(); ++i) {
    const PMD_RIGIDBODY& r = file.bodies[i];
    BAKE_RIGIDBODY& b = state.rig.bodies[i];
    // Copies the parameter part the file record shares with the bake record.
    static_cast<RIGIDBODY_PARAMS&>(b) = r;
    b.name = r.name;
    // No bone (0xFFFF) or a bone the file does not have: the centre bone
    // (the file check made sure there is one).
    b.bone_index = r.bone < file.bones.size() ? r.bone : file.center_bone;
    b.bone = &state.rig.bones[static_cast<size_t>(b.bone_index)];
    b.on_center = file.bones[static_cast<size_t>(b.bone_index)].name == kPmdCenterBoneName;
    b.bone->has_rigid_body = 1;
    // A bone with several bodies keeps the index of the last one.
    b.bone->rigid_body_index = static_cast<int32_t>(i);
  }
  if (!TryResize(state.rig.joints, file.joints.size())) {
    return Fail("物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました");
  }
  for (size_t i = 0; i < file.joints.size(); ++i) {
    const PMD_JOINT& r = file.joints[i];
    BAKE_JOINT& j = state.rig.joints[i];
    static_cast<JOINT_PARAMS&>(j) = r;
    j.name = r.name;
    j.body_a = static_cast<int32_t>(r.body_a);
    j.body_b = static_cast<int32_t>(r.body_b);
  }
  return 0;
}

int BuildReadModel(const MODEL_LOAD_PARAM& param, PMD_READ_STATE& state) {
  const int physics_mode = param.settings.physics_mode;
  if (ParsePmdFile(param.file_image, param.file_size, physics_mode != 1, state.file) != 0) {
    return -1;
  }
  READ_MODEL& model = state.model;
  InitReadModel(model);
  model.file_path = param.path;
  model.file_name = param.file_name;
  model.alpha_culling = 1;
  model.pmx_family = 1;
  model.reverse_winding = 0;
  model.auto_normals = 0;

  state.mesh_frame = AddReadFrame(model, "Mesh", nullptr);
  if (!state.mesh_frame) return Fail("フレームオブジェクトの追加に失敗しました");
  // Bone frames come first, because skin weights need rig.bones and main_mesh.
  if (AddBoneFrames(state) != 0 || AddMainMesh(state) != 0 || AddSkinWeights(state) != 0) return -1;
  FillVerticesAndFaces(state);
  if (AddIkList(state) != 0 || AddPhysicsRecords(state) != 0) return -1;
  // Only physics_mode 2 builds real-time physics, from the bodies and joints just filled. Other
  // modes keep only the records.
  if (physics_mode == 2 &&
      AddRealTimePhysics(model, state.rig.bodies, state.rig.joints, 0, "PMD Load Error : ") != 0) {
    return -1;
  }
  // Materials run before the morph split, so the faces the split takes from the main mesh already
  // have their material slots.
  if (AddPmdMaterials(state) != 0) return -1;
  return AddPmdMorphMesh(state);
}

}  // namespace

int ReadPmdModel(const MODEL_LOAD_PARAM& param, PMD_READ_STATE& state) {
  return ReadRecognisedImage(param, state, IsPmdImage, BuildReadModel, "PMD Load Error : ");
}

int LoadPmdModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail) {
  return ReadAndHandOver(param, tail, ReadPmdModel, 0, "PMD Load Error : ");
}
