/*
 * Parses a PMD 1.0 image into PMD_FILE in file order: header, vertices, faces, materials, bones,
 * IKs and morphs, then the optional trailing sections, and then a consistency check. Each section
 * reader reads its count first and checks that the bytes left can hold that many records before
 * resizing. It then reads each record through ByteReader and checks Ok() once at the end. A
 * failure logs one line naming the section or the problem and returns -1.
 */
#include "formats/pmd_file.h"

#include <cstring>
#include <vector>

#include "readmodel/byte_reader.h"
#include "formats/physics_records.h"
#include "platform/codepage.h"
#include "platform/log.h"

const char kPmdCenterBoneName[] = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";  // センター
const char kPmdKneeText[] = "\x82\xD0\x82\xB4";                        // ひざ

namespace {

constexpr const char* kPrefix = "PMD Load Error : ";

// Section names for the message of a file that ends inside a section.
constexpr const char* kHeaderSection = "ヘッダ";
constexpr const char* kVertexSection = "頂点データ";
constexpr const char* kFaceSection = "面データ";
constexpr const char* kMaterialSection = "マテリアルデータ";
constexpr const char* kBoneSection = "ボーンデータ";
constexpr const char* kIkSection = "ＩＫデータ";
constexpr const char* kMorphSection = "表情データ";
constexpr const char* kMorphDisplaySection = "表情枠データ";
constexpr const char* kBoneFrameNameSection = "ボーン枠名データ";
constexpr const char* kRigidBodySection = "剛体データ";
constexpr const char* kJointSection = "ジョイントデータ";

// This returns -1, so a section reader can return its result directly.
int Truncated(const char* section) {
  plat::LogAdd("%s%s がファイルの途中で終わっています\n", kPrefix, section);
  return -1;
}

int Invalid(const char* what) {
  plat::LogAdd("%s%s\n", kPrefix, what);
  return -1;
}

int ReadVertices(ByteReader& r, PMD_FILE& f) {
  uint32_t count = 0;
  // Checking the count before resize stops a huge count from allocating memory the file cannot
  // back: 1000 vertices need 38000 bytes left.
  if (!r.U32(count) || !r.CountFits(count, kPmdVertexBytes)) return Truncated(kVertexSection);
  f.vertices.resize(count);
  for (PMD_VERTEX& v : f.vertices) {
    r.Vec3(v.position);
    r.Vec3(v.normal);
    r.F32(v.u);
    r.F32(v.v);
    r.U16(v.bone[0]);
    r.U16(v.bone[1]);
    r.U8(v.weight);
    r.U8(v.no_edge);
  }
  return r.Ok() ? 0 : Truncated(kVertexSection);
}

int ReadFaces(ByteReader& r, PMD_FILE& f) {
  uint32_t count = 0;
  if (!r.U32(count) || !r.CountFits(count, 2)) return Truncated(kFaceSection);
  f.indices.resize(count);
  for (uint16_t& index : f.indices) r.U16(index);
  return r.Ok() ? 0 : Truncated(kFaceSection);
}

int ReadMaterials(ByteReader& r, PMD_FILE& f) {
  uint32_t count = 0;
  if (!r.U32(count) || !r.CountFits(count, kPmdMaterialBytes)) return Truncated(kMaterialSection);
  f.materials.resize(count);
  for (PMD_MATERIAL& m : f.materials) {
    r.F32(m.diffuse.r);
    r.F32(m.diffuse.g);
    r.F32(m.diffuse.b);
    r.F32(m.diffuse.a);
    r.F32(m.power);
    r.Vec3(m.specular);
    r.Vec3(m.ambient);
    r.U8(m.toon);
    r.U8(m.edge);
    r.U32(m.index_count);
    r.FixedString(kPmdTextureFieldBytes, m.texture);
  }
  return r.Ok() ? 0 : Truncated(kMaterialSection);
}

int ReadBones(ByteReader& r, PMD_FILE& f) {
  uint16_t count = 0;
  if (!r.U16(count) || !r.CountFits(count, kPmdBoneBytes)) return Truncated(kBoneSection);
  f.bones.resize(count);
  for (PMD_BONE& b : f.bones) {
    r.FixedString(kPmdNameBytes, b.name);
    r.U16(b.parent);
    r.U16(b.tail);
    r.U8(b.type);
    r.U16(b.ik_bone);
    r.Vec3(b.head);
  }
  return r.Ok() ? 0 : Truncated(kBoneSection);
}

int ReadIks(ByteReader& r, PMD_FILE& f) {
  uint16_t count = 0;
  // The IK count is checked only against the fixed part, since chain lengths vary. Has then
  // re-checks before each entry's fixed part, and the chain length is checked once it is known.
  if (!r.U16(count) || !r.CountFits(count, kPmdIkFixedBytes)) return Truncated(kIkSection);
  f.iks.resize(count);
  for (PMD_IK& ik : f.iks) {
    uint8_t length = 0;
    if (!r.Has(kPmdIkFixedBytes)) return Truncated(kIkSection);
    r.U16(ik.ik_bone);
    r.U16(ik.effector);
    r.U8(length);
    r.U16(ik.iterations);
    r.F32(ik.limit);
    if (!r.CountFits(length, 2)) return Truncated(kIkSection);
    ik.chain.resize(length);
    for (uint16_t& bone : ik.chain) r.U16(bone);
  }
  return r.Ok() ? 0 : Truncated(kIkSection);
}

int ReadMorphs(ByteReader& r, PMD_FILE& f) {
  uint16_t count = 0;
  // As with the IKs, entry counts vary, so each morph's fixed part and entries are checked
  // separately.
  if (!r.U16(count) || !r.CountFits(count, kPmdMorphFixedBytes)) return Truncated(kMorphSection);
  f.morphs.resize(count);
  for (PMD_MORPH& m : f.morphs) {
    uint32_t entries = 0;
    if (!r.Has(kPmdMorphFixedBytes)) return Truncated(kMorphSection);
    r.FixedString(kPmdNameBytes, m.name);
    r.U32(entries);
    r.U8(m.panel);
    if (!r.CountFits(entries, kPmdMorphEntryBytes)) return Truncated(kMorphSection);
    m.entries.resize(entries);
    for (PMD_MORPH_ENTRY& e : m.entries) {
      r.U32(e.index);
      r.Vec3(e.position);
    }
  }
  return r.Ok() ? 0 : Truncated(kMorphSection);
}

// The caller reads the body count first because it turns zero and the bogus count into no physics
// rather than an error.
int ReadRigidBodies(ByteReader& r, uint32_t count, PMD_FILE& f) {
  if (!r.CountFits(count, kPmdRigidBodyBytes)) return Truncated(kRigidBodySection);
  f.bodies.resize(count);
  for (PMD_RIGIDBODY& b : f.bodies) {
    r.FixedString(kPmdNameBytes, b.name);
    r.U16(b.bone);
    ReadRigidBodyParams(r, b);
  }
  return r.Ok() ? 0 : Truncated(kRigidBodySection);
}

int ReadJoints(ByteReader& r, uint32_t count, PMD_FILE& f) {
  if (!r.CountFits(count, kPmdJointBytes)) return Truncated(kJointSection);
  f.joints.resize(count);
  for (PMD_JOINT& j : f.joints) {
    r.FixedString(kPmdNameBytes, j.name);
    r.U32(j.body_a);
    r.U32(j.body_b);
    ReadJointParams(r, j);
  }
  return r.Ok() ? 0 : Truncated(kJointSection);
}

// The sections after the morphs. The display lists are skipped; from the
// bone display list on the file may end at any point: what lies beyond its
// end is simply absent (no toon names, no physics). Record counts that the
// rest of the file cannot hold are errors.
int ReadOptionalSections(ByteReader& r, bool read_physics, PMD_FILE& f) {
  uint8_t morph_display = 0;
  // The two display lists must be complete; a short file here is an error.
  if (!r.U8(morph_display) || !r.SkipRecords(morph_display, kPmdMorphDisplayBytes)) {
    return Truncated(kMorphDisplaySection);
  }
  uint8_t frame_names = 0;
  if (!r.U8(frame_names) || !r.SkipRecords(frame_names, kPmdBoneFrameNameBytes)) {
    return Truncated(kBoneFrameNameSection);
  }
  uint32_t bone_display = 0;
  // From here on a file that ends returns 0 and keeps everything read so far.
  if (!r.U32(bone_display) || !r.SkipRecords(bone_display, kPmdBoneDisplayBytes)) return 0;
  uint8_t english = 0;
  if (!r.U8(english)) return 0;
  if (english != 0) {
    // Every morph except the base one has an English name. Example: 10 bones, 5 morphs and 2 frame
    // names skip 276 + 200 + 80 + 100 = 656 bytes.
    const uint64_t morph_names = f.morphs.size() >= 2 ? f.morphs.size() - 1 : 0;
    const uint64_t bytes = kPmdEnglishHeaderBytes + kPmdNameBytes * f.bones.size() +
                           kPmdNameBytes * morph_names + kPmdBoneFrameNameBytes * frame_names;
    if (!r.SkipRecords(bytes, 1)) return 0;
  }
  // All ten toon names, 1000 bytes, must be present before any is read, so has_toon_names is never
  // set for a partial list.
  if (!r.Has(kPmdToonNameCount * kPmdToonNameBytes)) return 0;
  for (std::string& name : f.toon_names) r.FixedString(kPmdToonNameBytes, name);
  f.has_toon_names = true;
  if (!read_physics) return 0;
  uint32_t bodies = 0;
  // Once a real body count is read, a body section that the file cannot hold is an error, not an
  // absent section.
  if (!r.U32(bodies) || bodies == 0 || bodies == kPmdBogusBodyCount) return 0;
  if (ReadRigidBodies(r, bodies, f) != 0) return -1;
  f.has_physics = true;
  uint32_t joints = 0;
  if (!r.U32(joints) || joints == 0) return 0;
  return ReadJoints(r, joints, f);
}

int FindCenterBone(const PMD_FILE& f) {
  for (size_t i = 0; i < f.bones.size(); ++i) {
    if (f.bones[i].name == kPmdCenterBoneName) return static_cast<int>(i);
  }
  return -1;
}

// Everything the model is built from must name things that exist.
int CheckConsistency(PMD_FILE& f) {
  const size_t bones = f.bones.size();
  if (bones > kPmdMaxBones) return Invalid("ボーンの数が 1024 を越えています");
  for (uint16_t index : f.indices) {
    if (index >= f.vertices.size()) return Invalid("面の頂点番号が頂点の数を越えています");
  }
  // Each material's faces round up: an index_count of 7 counts as 3 faces. Ten indices give a
  // FaceCount of 3.
  uint64_t faces = 0;
  size_t with_faces = 0;
  for (const PMD_MATERIAL& m : f.materials) {
    if (m.index_count == 0) continue;
    faces += (m.index_count - 1) / 3 + 1;
    ++with_faces;
  }
  if (with_faces > kPmdMaxMaterialsWithFaces) {
    return Invalid("面を持つマテリアルの数が 4096 を越えています");
  }
  if (faces > f.FaceCount()) return Invalid("マテリアルの面の数が面の総数を越えています");
  // Faces that exist but belong to no material would be left without a slot.
  if (with_faces == 0 && f.FaceCount() > 0) return Invalid("面を持つマテリアルがありません");
  // An IK entry naming a bone that does not exist is left out (its chain
  // cannot be solved); the model loads without it.
  std::erase_if(f.iks, [bones](const PMD_IK& ik) {
    bool ok = ik.ik_bone < bones && ik.effector < bones;
    for (uint16_t bone : ik.chain) ok = ok && bone < bones;
    if (!ok) Invalid("ＩＫのボーン番号がボーンの数を越えているため、そのＩＫを使いません");
    return !ok;
  });
  // Base-morph entries index vertices, while entries of the other morphs index base entries. The
  // second check is therefore against the base entry count, not the vertex count.
  if (f.morphs.size() >= 2 && !f.morphs[0].entries.empty()) {
    const PMD_MORPH& base = f.morphs[0];
    for (const PMD_MORPH_ENTRY& e : base.entries) {
      if (e.index >= f.vertices.size()) return Invalid("表情の頂点番号が頂点の数を越えています");
    }
    for (size_t i = 1; i < f.morphs.size(); ++i) {
      for (const PMD_MORPH_ENTRY& e : f.morphs[i].entries) {
        if (e.index >= base.entries.size()) {
          return Invalid("表情の頂点番号が基本表情の頂点の数を越えています");
        }
      }
    }
  }
  // A body whose bone index is out of range (kPmdNoBone included) needs the centre bone; without
  // one the file is rejected.
  f.center_bone = FindCenterBone(f);
  // A body on no bone, or on a bone the file does not have, belongs to the
  // centre bone. Joints naming a missing body are left out by the physics.
  for (const PMD_RIGIDBODY& b : f.bodies) {
    if (b.bone >= bones && f.center_bone < 0) {
      return Invalid("剛体の関連ボーン「センター」が見つかりません");
    }
  }
  return 0;
}

}  // namespace

bool IsPmdImage(const uint8_t* data, size_t size) {
  return data && size >= 3 && data[0] == 0x50 && data[1] == 0x6D && data[2] == 0x64;
}

int ParsePmdFile(const uint8_t* data, size_t size, bool read_physics, PMD_FILE& file) {
  // Starting from an empty file means nothing from an earlier use of the same object remains.
  file = PMD_FILE{};
  ByteReader r(data, size);
  uint32_t version = 0;
  // After the three magic bytes, the version is compared as a 32-bit pattern rather than as a
  // float.
  if (!r.Skip(3) || !r.U32(version) || version != kPmdVersion1) {
    plat::LogAdd("%sバージョン１．０以外は読み込めません\n", kPrefix);
    return -1;
  }
  // The remaining 276 header bytes hold the name and the comment, which are skipped.
  if (!r.Skip(kPmdHeaderBytes - 7)) return Truncated(kHeaderSection);
  // The || chain runs the readers in file order and stops at the first failure, which has already
  // logged its line.
  if (ReadVertices(r, file) != 0 || ReadFaces(r, file) != 0 || ReadMaterials(r, file) != 0 ||
      ReadBones(r, file) != 0 || ReadIks(r, file) != 0 || ReadMorphs(r, file) != 0 ||
      ReadOptionalSections(r, read_physics, file) != 0) {
    return -1;
  }
  return CheckConsistency(file);
}

// Stepping over whole CP932 characters means a match can start only on a character boundary. An
// empty text always matches.
bool Cp932Contains(const std::string& name, const char* cp932_text) {
  const size_t length = std::strlen(cp932_text);
  if (length == 0) return true;
  for (size_t i = 0; i + length <= name.size();) {
    if (name.compare(i, length, cp932_text) == 0) return true;
    i += plat::IsCp932LeadByte(static_cast<unsigned char>(name[i])) ? 2 : 1;
  }
  return false;
}
