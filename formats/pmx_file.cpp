/*
 * Parses a PMX 2.0 or 2.1 image into PMX_FILE records and then checks that the indices they hold
 * name things that exist. ParsePmxFile reads the sections strictly in file order through one
 * ByteReader: header, vertices, faces, textures, materials, bones, morphs, display frames
 * (skipped), rigid bodies, joints and, for 2.1, soft bodies (skipped). PmxIn pairs the reader with
 * the header, so index widths and text encoding always come from it. Each counted section checks
 * its count against the bytes left before allocating, and r.Ok() is tested after each record
 * rather than after each field. CheckConsistency then validates the cross-references, may drop
 * broken IKs and finds the centre bone.
 */
#include "formats/pmx_file.h"

#include <new>
#include <string_view>

#include "readmodel/byte_reader.h"
#include "formats/physics_records.h"
#include "formats/pmd_file.h"
#include "readmodel/try_alloc.h"
#include "platform/codepage.h"
#include "platform/log.h"

namespace {

constexpr const char* kPrefix = "PMX Load Error : ";

// Section names for the message of a file that ends inside a section.
constexpr const char* kHeaderSection = "ヘッダ";
constexpr const char* kVertexSection = "頂点データ";
constexpr const char* kFaceSection = "面データ";
constexpr const char* kTextureSection = "テクスチャデータ";
constexpr const char* kMaterialSection = "マテリアルデータ";
constexpr const char* kBoneSection = "ボーンデータ";
constexpr const char* kMorphSection = "モーフデータ";
constexpr const char* kDisplaySection = "表示枠データ";
constexpr const char* kRigidBodySection = "剛体データ";
constexpr const char* kJointSection = "ジョイントデータ";
constexpr const char* kSoftBodySection = "ソフトボディデータ";

// Allocation failures of the temporary records.
constexpr const char* kVertexMemory = "頂点データの一時記憶領域の確保に失敗しました";
constexpr const char* kFaceMemory = "面データの一時記憶領域の確保に失敗しました";
constexpr const char* kTextureMemory = "テクスチャデータの一時記憶領域の確保に失敗しました";
constexpr const char* kMaterialMemory = "マテリアルデータの一時記憶領域の確保に失敗しました";
constexpr const char* kBoneMemory = "ボーンデータの一時記憶領域の確保に失敗しました";
constexpr const char* kMorphMemory = "モーフデータの一時記憶領域の確保に失敗しました";
constexpr const char* kGroupMorphMemory = "グループモーフデータの一時記憶領域の確保に失敗しました";
constexpr const char* kVertexMorphMemory = "頂点モーフデータの一時記憶領域の確保に失敗しました";
constexpr const char* kBoneMorphMemory = "ボーンモーフデータの一時記憶領域の確保に失敗しました";
constexpr const char* kUvMorphMemory = "UVモーフデータの一時記憶領域の確保に失敗しました";
constexpr const char* kMaterialMorphMemory =
    "マテリアルモーフデータの一時記憶領域の確保に失敗しました";
constexpr const char* kRigidBodyMemory = "剛体データの一時記憶領域の確保に失敗しました";
constexpr const char* kJointMemory = "ジョイントデータの一時記憶領域の確保に失敗しました";

// Fixed parts of the records, the smallest each record can be: used to
// check a count against the bytes left before anything is allocated.
constexpr size_t kTextMinBytes = 4;
// Position, normal, UV, weight type and edge scale. ReadVertices adds the additional UVs and one
// bone index, the BDEF1 minimum.
constexpr size_t kVertexFixedBytes = 12 + 12 + 8 + 1 + 4;  // plus UVs and weights
constexpr size_t kMaterialFixedBytes = 2 * kTextMinBytes + 16 + 12 + 4 + 12 + 1 + 16 + 4 + 1 + 1 +
                                       1 + kTextMinBytes + 4;       // plus two texture indices
constexpr size_t kBoneFixedBytes = 2 * kTextMinBytes + 12 + 4 + 2;  // plus parent and tail
constexpr size_t kMorphFixedBytes = 2 * kTextMinBytes + 1 + 1 + 4;
constexpr size_t kDisplayFixedBytes = 2 * kTextMinBytes + 1 + 4;
constexpr size_t kBodyFixedBytes = 2 * kTextMinBytes + 1 + 2 + 1 + 36 + 20 + 1;  // plus bone
constexpr size_t kJointFixedBytes = 2 * kTextMinBytes + 1 + 96;  // plus two body indices
// Operation byte, then diffuse, specular, power, ambient, outline colour, outline size and the
// three factor colours.
constexpr size_t kMaterialMorphValueBytes = 1 + 16 + 12 + 4 + 12 + 16 + 4 + 16 + 16 + 16;
// The local flag, the velocity and the torque. The body index is added by the caller.
constexpr size_t kImpulseValueBytes = 1 + 12 + 12;
// A soft body after its names and material index: shape, group, mask,
// flags, link distance, cluster count, mass, margin, aero model, 12 config,
// 6 cluster and 3 material floats, 4 iteration counts, then the anchor and
// pin counts.
constexpr size_t kSoftBodyFixedBytes = 1 + 1 + 2 + 1 + 4 + 4 + 4 + 4 + 4 + 48 + 24 + 16 + 12;

int Truncated(const char* section) {
  plat::LogAdd("%s%s がファイルの途中で終わっています\n", kPrefix, section);
  return -1;
}

int Fail(const char* what) {
  plat::LogAdd("%s%s\n", kPrefix, what);
  return -1;
}

// The file's view of the reader: indices of the header's sizes and texts
// in its encoding.
class PmxIn {
 public:
  PmxIn(ByteReader& r, const PMX_HEADER& h) : r_(r), h_(h) {}

  ByteReader& r() { return r_; }
  const PMX_HEADER& header() const { return h_; }

  // The length counts bytes, not characters. The conversion below keeps at most max_bytes of
  // CP932.
  bool Text(std::string& out, size_t max_bytes) {
    out.clear();
    uint32_t length = 0;
    if (!r_.U32(length)) return false;
    const uint8_t* p = r_.View(length);
    if (!p) return false;
    out = PmxTextToCp932(p, length, h_.encoding, max_bytes);
    return true;
  }
  bool SkipText() {
    uint32_t length = 0;
    return r_.U32(length) && r_.Skip(length);
  }
  // A name: the local one, or the English one when the local one is empty.
  bool Name(std::string& out, size_t max_bytes = kPmxNameBytes) {
    if (!Text(out, max_bytes)) return false;
    // Both texts are consumed either way. The English one is skipped when the local one is kept.
    return out.empty() ? Text(out, max_bytes) : SkipText();
  }
  // Vertex indices are unsigned at sizes 1 and 2.
  bool VertexIndex(int32_t& v) {
    switch (h_.vertex_index) {
      case 1: {
        uint8_t b = 0;
        const bool ok = r_.U8(b);
        v = b;
        return ok;
      }
      case 2: {
        uint16_t b = 0;
        const bool ok = r_.U16(b);
        v = b;
        return ok;
      }
      default: return r_.I32(v);
    }
  }
  bool TextureIndex(int32_t& v) { return r_.Index(h_.texture_index, v); }
  bool MaterialIndex(int32_t& v) { return r_.Index(h_.material_index, v); }
  bool BoneIndex(int32_t& v) { return r_.Index(h_.bone_index, v); }
  bool MorphIndex(int32_t& v) { return r_.Index(h_.morph_index, v); }
  bool BodyIndex(int32_t& v) { return r_.Index(h_.body_index, v); }

  // A uint32 count whose records (at least min_bytes each) fit in the rest.
  bool Count(uint32_t& count, size_t min_bytes) {
    return r_.U32(count) && r_.CountFits(count, min_bytes);
  }

 private:
  ByteReader& r_;
  const PMX_HEADER& h_;
};

bool ValidIndexSize(uint8_t size) { return size == 1 || size == 2 || size == 4; }

int ReadHeader(ByteReader& r, PMX_FILE& f) {
  uint32_t version = 0;
  // The first four bytes (the magic) are skipped without being checked here.
  if (!r.Skip(4) || !r.U32(version) || (version != kPmxVersion20 && version != kPmxVersion21)) {
    plat::LogAdd("%sバージョン２．０ではありません\n", kPrefix);
    return -1;
  }
  f.version21 = version == kPmxVersion21 ? 1 : 0;
  uint8_t global_count = 0;
  if (!r.U8(global_count)) return Truncated(kHeaderSection);
  // The first eight globals are taken whatever the count says.
  const size_t globals = r.Offset();
  const uint8_t* g = r.View(kPmxGlobalCount);
  // Reading continues at globals + global_count, so any globals past the eighth are skipped.
  if (!g || !r.Seek(globals + global_count)) return Truncated(kHeaderSection);
  PMX_HEADER& h = f.header;
  h.encoding = g[0];
  h.additional_uvs = g[1];
  h.vertex_index = g[2];
  h.texture_index = g[3];
  h.material_index = g[4];
  h.bone_index = g[5];
  h.morph_index = g[6];
  h.body_index = g[7];
  // Encoding 0 is read as UTF-16 little endian and 1 as UTF-8 by PmxTextToCp932.
  if (h.encoding > 1) {
    plat::LogAdd("%s対応していない文字コードです( %d )\n", kPrefix, h.encoding);
    return -1;
  }
  if (h.additional_uvs > kPmxMaxAdditionalUvs) {
    plat::LogAdd("%s追加ＵＶの数が対応数を超えています( %d )\n", kPrefix, h.additional_uvs);
    return -1;
  }
  // Entries 2 to 7 are index sizes. Entry 1 (additional UVs) is checked above.
  for (int i = 2; i < kPmxGlobalCount; ++i) {
    if (!ValidIndexSize(g[i])) {
      plat::LogAdd("%s対応していないインデックスサイズです( %d )\n", kPrefix, g[i]);
      return -1;
    }
  }
  PmxIn in(r, h);
  // The header's four texts are skipped, and nothing from them is kept.
  for (int i = 0; i < 4; ++i) {
    if (!in.SkipText()) return Truncated(kHeaderSection);
  }
  return 0;
}

int ReadVertices(PmxIn& in, PMX_FILE& f) {
  const bool qdef_allowed = f.version21 != 0;
  ByteReader& r = in.r();
  const PMX_HEADER& h = f.header;
  uint32_t count = 0;
  // Example: two additional UVs and 2-byte bone indices give 37 + 32 + 2 = 71 bytes per vertex at
  // least.
  const size_t min_bytes = kVertexFixedBytes + 16u * h.additional_uvs + h.bone_index;
  if (!in.Count(count, min_bytes)) return Truncated(kVertexSection);
  if (!TryResize(f.vertices, count)) return Fail(kVertexMemory);
  for (PMX_VERTEX& v : f.vertices) {
    // Resets each record so that fields absent for its weight type keep their defaults.
    v = PMX_VERTEX{};
    r.Vec3(v.position);
    r.Vec3(v.normal);
    r.F32(v.u);
    r.F32(v.v);
    for (int k = 0; k < h.additional_uvs; ++k) r.Vec4(v.additional[k]);
    r.U8(v.weight_type);
    // Unused bone slots stay -1, which CheckConsistency accepts.
    for (int k = 0; k < 4; ++k) v.bone[k] = -1;
    // QDEF (2.1) carries what BDEF4 does and is drawn as BDEF4.
    const bool qdef = v.weight_type == kPmxQdef && qdef_allowed;
    switch (qdef ? kPmxBdef4 : v.weight_type) {
      case kPmxBdef1:
        in.BoneIndex(v.bone[0]);
        v.weight[0] = 1.0f;
        break;
      case kPmxBdef2:
      case kPmxSdef:
        in.BoneIndex(v.bone[0]);
        in.BoneIndex(v.bone[1]);
        r.F32(v.weight[0]);
        // Example: a first weight of 0.25 gives the second bone 0.75.
        v.weight[1] = 1.0f - v.weight[0];
        if (v.weight_type == kPmxSdef) {
          r.Vec3(v.sdef_c);
          r.Vec3(v.sdef_r0);
          r.Vec3(v.sdef_r1);
        }
        break;
      case kPmxBdef4:
        for (int k = 0; k < 4; ++k) in.BoneIndex(v.bone[k]);
        for (int k = 0; k < 4; ++k) r.F32(v.weight[k]);
        break;
      default:
        // An unknown type after a failed read is reported as truncation, otherwise as an
        // unsupported type.
        if (!r.Ok()) return Truncated(kVertexSection);
        plat::LogAdd("%s対応していないウエイト変形方式です( %d )\n", kPrefix, v.weight_type);
        return -1;
    }
    r.F32(v.edge_scale);
    if (!r.Ok()) return Truncated(kVertexSection);
  }
  return 0;
}

int ReadFaces(PmxIn& in, PMX_FILE& f) {
  uint32_t count = 0;
  // Each index needs at least vertex_index bytes.
  if (!in.Count(count, f.header.vertex_index)) return Truncated(kFaceSection);
  if (!TryResize(f.indices, count)) return Fail(kFaceMemory);
  // Failed reads are caught by the single Ok() check below.
  for (int32_t& index : f.indices) in.VertexIndex(index);
  if (!in.r().Ok()) return Truncated(kFaceSection);
  // A partial face at the end is read and dropped.
  f.indices.resize(f.FaceCount() * 3);
  return 0;
}

int ReadTextures(PmxIn& in, PMX_FILE& f) {
  uint32_t count = 0;
  if (!in.Count(count, kTextMinBytes)) return Truncated(kTextureSection);
  if (!TryResize(f.textures, count)) return Fail(kTextureMemory);
  for (std::string& path : f.textures) {
    if (!in.Text(path, kPmxPathBytes)) return Truncated(kTextureSection);
  }
  return 0;
}

int ReadMaterials(PmxIn& in, PMX_FILE& f) {
  ByteReader& r = in.r();
  uint32_t count = 0;
  // The fixed part plus two texture indices. The toon is left out because a shared toon takes only
  // one byte.
  if (!in.Count(count, kMaterialFixedBytes + 2u * f.header.texture_index)) {
    return Truncated(kMaterialSection);
  }
  if (!TryResize(f.materials, count)) return Fail(kMaterialMemory);
  for (size_t k = 0; k < f.materials.size(); ++k) {
    PMX_MATERIAL& m = f.materials[k];
    m = PMX_MATERIAL{};
    in.Name(m.name);
    r.F32(m.diffuse.r);
    r.F32(m.diffuse.g);
    r.F32(m.diffuse.b);
    r.F32(m.diffuse.a);
    r.Vec3(m.specular);
    r.F32(m.power);
    r.Vec3(m.ambient);
    r.U8(m.flags);
    r.F32(m.outline_color.r);
    r.F32(m.outline_color.g);
    r.F32(m.outline_color.b);
    r.F32(m.outline_color.a);
    r.F32(m.outline_size);
    in.TextureIndex(m.texture);
    in.TextureIndex(m.sphere);
    r.U8(m.sphere_mode);
    r.U8(m.shared_toon);
    // A shared toon is a one-byte number, not a texture index. CheckConsistency range-checks toon
    // only when it is not shared.
    if (m.shared_toon) {
      uint8_t number = 0;
      r.U8(number);
      m.toon = number;
    } else {
      in.TextureIndex(m.toon);
    }
    // The memo text is skipped.
    in.SkipText();  // memo
    r.U32(m.index_count);
    if (!r.Ok()) return Truncated(kMaterialSection);
    // An unnamed material gets its position in the file, e.g. the third one becomes "Mat_2".
    if (m.name.empty()) m.name = "Mat_" + std::to_string(k);
  }
  return 0;
}

int ReadBone(PmxIn& in, PMX_BONE& b) {
  ByteReader& r = in.r();
  b = PMX_BONE{};
  // These optional indices stay -1 unless the flags below read them.
  b.tail_bone = -1;
  b.append_parent = -1;
  b.ik_target = -1;
  in.Name(b.name);
  r.Vec3(b.position);
  in.BoneIndex(b.parent);
  r.I32(b.deform_level);
  r.U16(b.flags);
  // The tail is either a bone index or an offset vector, never both.
  if (b.flags & kPmxBoneTailIsBone) {
    in.BoneIndex(b.tail_bone);
  } else {
    r.Vec3(b.tail_offset);
  }
  if (b.flags & (kPmxBoneAppendRotation | kPmxBoneAppendTranslation)) {
    in.BoneIndex(b.append_parent);
    r.F32(b.append_ratio);
  }
  if (b.flags & kPmxBoneFixedAxis) r.Vec3(b.fixed_axis);
  if (b.flags & kPmxBoneLocalAxes) {
    r.Vec3(b.local_x);
    r.Vec3(b.local_z);
  }
  if (b.flags & kPmxBoneExternalParent) r.I32(b.external_key);
  if (b.flags & kPmxBoneIk) {
    int32_t links = 0;
    in.BoneIndex(b.ik_target);
    r.I32(b.ik_loops);
    r.F32(b.ik_limit);
    r.I32(links);
    if (!r.Ok()) return Truncated(kBoneSection);
    // Checked before the cast, so a negative count cannot turn into a huge size.
    if (links < 0 || links > kPmxMaxIkLinks) return Fail("ＩＫリンクの数が対応数を超えています");
    // Each link takes at least a bone index and its limit byte.
    if (!r.CountFits(static_cast<uint32_t>(links), in.header().bone_index + 1u)) {
      return Truncated(kBoneSection);
    }
    if (!TryResize(b.ik_links, static_cast<size_t>(links))) return Fail(kBoneMemory);
    for (PMX_IK_LINK& link : b.ik_links) {
      link = PMX_IK_LINK{};
      in.BoneIndex(link.bone);
      r.U8(link.limit);
      // A limited link adds two Vec3 bounds, 24 bytes beyond the checked minimum.
      if (link.limit == 1) {
        r.Vec3(link.lower);
        r.Vec3(link.upper);
      }
    }
  }
  return r.Ok() ? 0 : Truncated(kBoneSection);
}

int ReadBones(PmxIn& in, PMX_FILE& f) {
  uint32_t count = 0;
  // The fixed part plus the parent index and the tail, counted at their index size.
  if (!in.Count(count, kBoneFixedBytes + 2u * f.header.bone_index)) return Truncated(kBoneSection);
  if (count > kPmxMaxBones) return Fail("ボーンの数が 1024 を越えています");
  if (!TryResize(f.bones, count)) return Fail(kBoneMemory);
  for (PMX_BONE& b : f.bones) {
    if (ReadBone(in, b) != 0) return -1;
  }
  return 0;
}

// Reads count entries of one morph type; entry_bytes is the size of one.
template <class T, class Fn>
int ReadEntries(PmxIn& in, uint32_t count, size_t entry_bytes, std::vector<T>& out,
                const char* memory_message, Fn read_one) {
  // entry_bytes includes the index width, so the whole list must fit before TryResize.
  if (!in.r().CountFits(count, entry_bytes)) return Truncated(kMorphSection);
  if (!TryResize(out, count)) return Fail(memory_message);
  for (T& e : out) read_one(e);
  return in.r().Ok() ? 0 : Truncated(kMorphSection);
}

int ReadMorph(PmxIn& in, const PMX_HEADER& h, bool version21, PMX_MORPH& m) {
  ByteReader& r = in.r();
  m = PMX_MORPH{};
  uint32_t count = 0;
  in.Name(m.name);
  r.U8(m.panel);
  r.U8(m.type);
  r.U32(count);
  if (!r.Ok()) return Truncated(kMorphSection);
  if (version21 && m.type == kPmxMorphImpulse) {
    return ReadEntries(in, count, h.body_index + kImpulseValueBytes, m.impulses, kMorphMemory,
                       [&](PMX_IMPULSE_OFFSET& e) {
                         in.BodyIndex(e.body);
                         r.U8(e.local);
                         r.Vec3(e.velocity);
                         r.Vec3(e.torque);
                       });
  }
  // A 2.1 flip morph has the group layout and is read as one. m.type keeps the flip value.
  const uint8_t type = version21 && m.type == kPmxMorphFlip ? kPmxMorphGroup : m.type;
  switch (type) {
    case kPmxMorphGroup:
      return ReadEntries(in, count, h.morph_index + 4u, m.groups, kGroupMorphMemory,
                         [&](PMX_GROUP_OFFSET& e) {
                           in.MorphIndex(e.morph);
                           r.F32(e.weight);
                         });
    case kPmxMorphVertex:
      return ReadEntries(in, count, h.vertex_index + 12u, m.vertices, kVertexMorphMemory,
                         [&](PMX_VERTEX_OFFSET& e) {
                           in.VertexIndex(e.vertex);
                           r.Vec3(e.offset);
                         });
    case kPmxMorphBone:
      return ReadEntries(in, count, h.bone_index + 28u, m.bones, kBoneMorphMemory,
                         [&](PMX_BONE_OFFSET& e) {
                           in.BoneIndex(e.bone);
                           r.Vec3(e.translation);
                           r.F32(e.rotation.x);
                           r.F32(e.rotation.y);
                           r.F32(e.rotation.z);
                           r.F32(e.rotation.w);
                         });
    case kPmxMorphMaterial:
      return ReadEntries(in, count, h.material_index + kMaterialMorphValueBytes, m.materials,
                         kMaterialMorphMemory, [&](PMX_MATERIAL_OFFSET& e) {
                           auto colour = [&](COLOR4F& c) {
                             r.F32(c.r);
                             r.F32(c.g);
                             r.F32(c.b);
                             r.F32(c.a);
                           };
                           in.MaterialIndex(e.material);
                           r.U8(e.operation);
                           colour(e.diffuse);
                           r.Vec3(e.specular);
                           r.F32(e.power);
                           r.Vec3(e.ambient);
                           colour(e.outline_color);
                           r.F32(e.outline_size);
                           colour(e.texture_factor);
                           colour(e.sphere_factor);
                           colour(e.toon_factor);
                         });
    default:
      // Every type from kPmxMorphUv up to, but not including, kPmxMorphMaterial shares the UV
      // layout: a vertex and a Vec4.
      if (m.type >= kPmxMorphUv && m.type < kPmxMorphMaterial) {
        return ReadEntries(in, count, h.vertex_index + 16u, m.uvs, kUvMorphMemory,
                           [&](PMX_UV_OFFSET& e) {
                             in.VertexIndex(e.vertex);
                             r.Vec4(e.offset);
                           });
      }
      plat::LogAdd("%s対応していないモーフの種類です( %d )\n", kPrefix, m.type);
      return -1;
  }
}

int ReadMorphs(PmxIn& in, PMX_FILE& f) {
  uint32_t count = 0;
  if (!in.Count(count, kMorphFixedBytes)) return Truncated(kMorphSection);
  if (!TryResize(f.morphs, count)) return Fail(kMorphMemory);
  for (PMX_MORPH& m : f.morphs) {
    if (ReadMorph(in, f.header, f.version21 != 0, m) != 0) return -1;
    // These counts use the stored type, so flip morphs add to neither.
    if (m.type == kPmxMorphVertex) ++f.vertex_morph_count;
    if (m.type == kPmxMorphImpulse) ++f.impulse_morph_count;
  }
  return 0;
}

// Display frames only order the editor's lists: skipped.
int SkipDisplayFrames(PmxIn& in, const PMX_HEADER& h) {
  ByteReader& r = in.r();
  uint32_t count = 0;
  if (!in.Count(count, kDisplayFixedBytes)) return Truncated(kDisplaySection);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t special = 0;
    uint32_t elements = 0;
    // Each frame needs at least one byte per element, its type.
    if (!in.SkipText() || !in.SkipText() || !r.U8(special) || !in.Count(elements, 1)) {
      return Truncated(kDisplaySection);
    }
    for (uint32_t e = 0; e < elements; ++e) {
      uint8_t type = 0;
      if (!r.U8(type)) return Truncated(kDisplaySection);
      // Type 0 holds a bone index and type 1 a morph index. Any other type is followed by nothing
      // that is skipped.
      if (type == 0 && !r.Skip(h.bone_index)) return Truncated(kDisplaySection);
      if (type == 1 && !r.Skip(h.morph_index)) return Truncated(kDisplaySection);
    }
  }
  return 0;
}

int ReadRigidBodies(PmxIn& in, PMX_FILE& f) {
  ByteReader& r = in.r();
  uint32_t count = 0;
  // Each body's minimum includes one bone index.
  if (!in.Count(count, kBodyFixedBytes + f.header.bone_index)) return Truncated(kRigidBodySection);
  if (!TryResize(f.bodies, count)) return Fail(kRigidBodyMemory);
  for (PMX_RIGIDBODY& b : f.bodies) {
    b = PMX_RIGIDBODY{};
    in.Name(b.name);
    in.BoneIndex(b.bone);
    ReadRigidBodyParams(r, b);
    if (!r.Ok()) return Truncated(kRigidBodySection);
  }
  return 0;
}

int ReadJoints(PmxIn& in, PMX_FILE& f) {
  ByteReader& r = in.r();
  uint32_t count = 0;
  if (!in.Count(count, kJointFixedBytes + 2u * f.header.body_index))
    return Truncated(kJointSection);
  // With no joints, f.joints stays empty and nothing is allocated.
  if (count == 0) return 0;
  if (!TryResize(f.joints, count)) return Fail(kJointMemory);
  for (PMX_JOINT& j : f.joints) {
    j = PMX_JOINT{};
    in.Name(j.name);
    r.U8(j.type);
    in.BodyIndex(j.body_a);
    in.BodyIndex(j.body_b);
    ReadJointParams(r, j);
    if (!r.Ok()) return Truncated(kJointSection);
  }
  return 0;
}

// 2.1: soft bodies follow the joints. They are read with the same checks as
// everything else and skipped; only their count is kept.
int SkipSoftBodies(PmxIn& in, PMX_FILE& f) {
  if (!f.version21) return 0;
  ByteReader& r = in.r();
  const PMX_HEADER& h = f.header;
  uint32_t count = 0;
  // The trailing 8 bytes are the uint32 anchor and pin counts.
  const size_t min_bytes = 2 * kTextMinBytes + h.material_index + kSoftBodyFixedBytes + 8;
  if (!in.Count(count, min_bytes)) return Truncated(kSoftBodySection);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t anchors = 0, pins = 0;
    if (!in.SkipText() || !in.SkipText() || !r.Skip(h.material_index + kSoftBodyFixedBytes) ||
        !in.Count(anchors, 4)) {
      return Truncated(kSoftBodySection);
    }
    // An anchor is a body index, a vertex index and one byte. A pin is one vertex index.
    if (!r.SkipRecords(anchors, h.body_index + h.vertex_index + 1u) || !in.Count(pins, 0) ||
        !r.SkipRecords(pins, h.vertex_index)) {
      return Truncated(kSoftBodySection);
    }
  }
  // The count is kept only after every soft body was skipped in full.
  f.soft_body_count = count;
  return 0;
}

bool BoneInRange(int32_t bone, size_t count) {
  return bone >= 0 && static_cast<size_t>(bone) < count;
}

// Every morph entry names a vertex, morph, bone or material that exists (a
// material morph may name -1, every material). Impulse morphs are skipped
// and not checked.
int CheckMorphs(const PMX_FILE& f) {
  auto in_range = [](int32_t i, size_t count) { return i >= 0 && static_cast<size_t>(i) < count; };
  for (const PMX_MORPH& m : f.morphs) {
    for (const PMX_VERTEX_OFFSET& e : m.vertices) {
      if (!in_range(e.vertex, f.vertices.size()))
        return Fail("モーフの頂点番号が頂点の数を越えています");
    }
    for (const PMX_UV_OFFSET& e : m.uvs) {
      if (!in_range(e.vertex, f.vertices.size()))
        return Fail("モーフの頂点番号が頂点の数を越えています");
    }
    for (const PMX_GROUP_OFFSET& e : m.groups) {
      if (!in_range(e.morph, f.morphs.size()))
        return Fail("グループモーフのモーフ番号がモーフの数を越えています");
    }
    for (const PMX_BONE_OFFSET& e : m.bones) {
      if (!in_range(e.bone, f.bones.size()))
        return Fail("ボーンモーフのボーン番号がボーンの数を越えています");
    }
    for (const PMX_MATERIAL_OFFSET& e : m.materials) {
      // -1 names every material and passes.
      if (e.material != -1 && !in_range(e.material, f.materials.size()))
        return Fail("材質モーフの材質番号が材質の数を越えています");
    }
  }
  return 0;
}

// Everything the model is built from must name things that exist. Rigid
// bodies and joints are checked where the physics records are made.
int CheckConsistency(PMX_FILE& f) {
  const size_t vertices = f.vertices.size();
  const size_t bones = f.bones.size();
  for (int32_t index : f.indices) {
    if (index < 0 || static_cast<size_t>(index) >= vertices) {
      return Fail("面の頂点番号が頂点の数を越えています");
    }
  }
  for (const PMX_VERTEX& v : f.vertices) {
    for (int32_t bone : v.bone) {
      if (bone != -1 && !BoneInRange(bone, bones))
        return Fail("頂点のボーン番号がボーンの数を越えています");
    }
  }
  uint64_t faces = 0;
  size_t with_faces = 0;
  const size_t textures = f.textures.size();
  for (const PMX_MATERIAL& m : f.materials) {
    // A negative texture, sphere or toon index means none and is not range-checked.
    const bool toon_texture = !m.shared_toon && m.toon >= 0;
    if (m.texture >= 0 && static_cast<size_t>(m.texture) >= textures) {
      return Fail("マテリアルのテクスチャ番号がテクスチャの数を越えています");
    }
    if (m.sphere >= 0 && static_cast<size_t>(m.sphere) >= textures) {
      return Fail("マテリアルのテクスチャ番号がテクスチャの数を越えています");
    }
    if (toon_texture && static_cast<size_t>(m.toon) >= textures) {
      return Fail("マテリアルのテクスチャ番号がテクスチャの数を越えています");
    }
    if (m.index_count == 0) continue;
    // A partial triangle counts as a face. Example: index_count 7 gives 3.
    faces += (static_cast<uint64_t>(m.index_count) + 2) / 3;
    ++with_faces;
  }
  if (with_faces > kPmxMaxMaterialsWithFaces)
    return Fail("面を持つマテリアルの数が 4096 を越えています");
  // Materials may cover fewer faces than the file holds, but not more.
  if (faces > f.FaceCount()) return Fail("マテリアルの面の数が面の総数を越えています");
  // Faces with no material at all are rejected.
  if (with_faces == 0 && f.FaceCount() > 0) return Fail("面を持つマテリアルがありません");
  for (PMX_BONE& b : f.bones) {
    // The append parent is checked only when an append flag is set, and -1 passes.
    if ((b.flags & (kPmxBoneAppendRotation | kPmxBoneAppendTranslation)) && b.append_parent != -1 &&
        !BoneInRange(b.append_parent, bones)) {
      return Fail("付与親のボーン番号がボーンの数を越えています");
    }
    if (!(b.flags & kPmxBoneIk)) continue;
    bool ok = BoneInRange(b.ik_target, bones);
    for (const PMX_IK_LINK& link : b.ik_links) ok = ok && BoneInRange(link.bone, bones);
    // An IK naming a bone that does not exist is left out (its chain cannot
    // be solved); the bone stays, and the model loads without the IK.
    if (!ok) {
      // Logs the message, but its -1 is ignored and the check goes on.
      Fail("ＩＫのボーン番号がボーンの数を越えているため、そのＩＫを使いません");
      b.flags = static_cast<uint16_t>(b.flags & ~kPmxBoneIk);
      b.ik_links.clear();
    }
  }
  if (CheckMorphs(f) != 0) return -1;
  // The first bone with the centre name wins. Without one, center_bone keeps the PMX_FILE default.
  for (size_t i = 0; i < bones; ++i) {
    if (f.bones[i].name == kPmdCenterBoneName) {
      f.center_bone = static_cast<int>(i);
      break;
    }
  }
  return 0;
}

// Cuts a CP932 string to at most max_bytes without splitting a character.
void CutCp932(std::string& s, size_t max_bytes) {
  if (s.size() <= max_bytes) return;
  size_t end = 0;
  while (end < s.size()) {
    // A lead byte takes two bytes. Example: three 2-byte characters cut to 5 bytes stop at 4.
    const size_t step = plat::IsCp932LeadByte(static_cast<unsigned char>(s[end])) ? 2 : 1;
    if (end + step > max_bytes) break;
    end += step;
  }
  s.resize(end);
}

}  // namespace

std::string PmxTextToCp932(const uint8_t* bytes, size_t length, int encoding, size_t max_bytes) {
  std::u16string utf16;
  if (encoding == 0) {
    // An odd trailing byte is dropped.
    size_t units = length / 2;
    if (units > kPmxTextUnits) {
      units = kPmxTextUnits;
      // Do not keep half of a surrogate pair.
      const char16_t last =
          static_cast<char16_t>(bytes[2 * (units - 1)] | (bytes[2 * units - 1] << 8));
      // A kept high surrogate without its low half is dropped.
      if (last >= 0xD800 && last <= 0xDBFF) --units;
    }
    utf16.resize(units);
    for (size_t i = 0; i < units; ++i) {
      utf16[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
  } else {
    size_t n = length;
    if (n > kPmxTextUnits) {
      n = kPmxTextUnits;
      // Do not keep part of a character: step back to its first byte.
      while (n > 0 && (bytes[n] & 0xC0) == 0x80) --n;
    }
    utf16 = plat::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
  }
  std::string out = plat::Utf16ToCp932(utf16);
  // Text after an embedded zero is dropped.
  const size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  // The limit is the smaller of max_bytes and kPmxTextBytes.
  CutCp932(out, max_bytes < kPmxTextBytes ? max_bytes : kPmxTextBytes);
  return out;
}

bool IsPmxImage(const uint8_t* data, size_t size) {
  return data && size >= 4 && data[0] == 0x50 && data[1] == 0x4D && data[2] == 0x58 &&
         data[3] == 0x20;
}

int ParsePmxFile(const uint8_t* data, size_t size, PMX_FILE& file) {
  // A failed parse leaves no records from an earlier use of file.
  file = PMX_FILE{};
  try {
    ByteReader r(data, size);
    if (ReadHeader(r, file) != 0) return -1;
    // Built after ReadHeader, because the index widths and encoding come from the header it fills.
    PmxIn in(r, file.header);
    // The order follows the file's layout, since each reader continues where the previous one
    // stopped.
    if (ReadVertices(in, file) != 0 || ReadFaces(in, file) != 0 || ReadTextures(in, file) != 0 ||
        ReadMaterials(in, file) != 0 || ReadBones(in, file) != 0 || ReadMorphs(in, file) != 0 ||
        SkipDisplayFrames(in, file.header) != 0 || ReadRigidBodies(in, file) != 0 ||
        ReadJoints(in, file) != 0 || SkipSoftBodies(in, file) != 0) {
      return -1;
    }
  } catch (const std::bad_alloc&) {
    // Strings of the records (names, paths) are small; running out here
    // means no memory at all.
    return Fail("読み込み処理用のメモリ領域の確保に失敗しました");
  }
  // Runs only after every section was read.
  return CheckConsistency(file);
}
