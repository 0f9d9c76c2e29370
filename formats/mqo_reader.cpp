#include "formats/mqo_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "math/matrix44.h"
#include "readmodel/read_paths.h"
#include "formats/mqo_materials.h"
#include "formats/mqo_tokens.h"
#include "readmodel/try_alloc.h"
#include "platform/codepage.h"
#include "platform/log.h"

namespace {

// The format's first header line. Files stored with plain line feeds (as
// version control often leaves them) are read the same way.
constexpr std::string_view kHeaderCrLf = "Metasequoia Document\r\n";
constexpr std::string_view kHeaderLf = "Metasequoia Document\n";
// Parsing starts after "Metasequoia Document" and "Format Text Ver 1.0".
constexpr size_t kBodyStartCrLf = 43;
constexpr size_t kBodyStartLf = 41;

constexpr float kDegreesToRadians = 3.14159265358979f / 180.0f;
// A face needs at least four bytes ("0V()"), a vertex at least four
// ("0 0 0" shares its separators): counts beyond what the bytes left can
// hold are refused before anything is allocated.
constexpr size_t kMinFaceBytes = 4;
constexpr size_t kMinVertexBytes = 4;
// Faces are stored with room for four corners; faces of other sizes are
// read and dropped without growing the storage.
constexpr int kFaceCapacity = 4;
constexpr int kInitialFaces = 64;
// Most objects one file may hold: every object adds a frame, and adding a
// frame renumbers all frames, so this bounds the time a file can cost.
constexpr int kMaxObjects = 4096;

// ------------------------------------------------------------ matrices

// The local transform of an object: scale, then the rotations about x, y
// and z (each left out when its angle is 0), translation in the fourth row.
MATRIX44 ObjectTransform(const READ_FRAME& frame) {
  MATRIX44 m = Identity44();
  m.m[0][0] = frame.scale.x;
  m.m[1][1] = frame.scale.y;
  m.m[2][2] = frame.scale.z;
  constexpr MATRIX44 (*kRotations[3])(float) = {RotationX44, RotationY44, RotationZ44};
  const float angles[3] = {frame.rotation.x, frame.rotation.y, frame.rotation.z};
  for (int axis = 0; axis < 3; ++axis) {
    if (angles[axis] != 0.0f) m = Multiply44(m, kRotations[axis](angles[axis]));
  }
  m.m[3][0] = frame.translation.x;
  m.m[3][1] = frame.translation.y;
  m.m[3][2] = frame.translation.z;
  return m;
}

VECTOR3F TransformPoint(const VECTOR3F& p, const MATRIX44& m) {
  return VECTOR3F{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                  p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                  p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// ------------------------------------------------------------ reader

// What one Object chunk has told so far.
struct OBJECT_STATE {
  std::string name;   // CP932, as in the file
  std::string shown;  // UTF-8, for messages
  READ_FRAME* frame = nullptr;
  READ_MESH* mesh = nullptr;
  int shading = 1;
  bool shading_seen = false;
  int mirror = 0;
  int mirror_axis = 0;
  // Material numbers of the mesh's slots, in order of first use.
  std::vector<int> slots;
};

class MqoReader {
 public:
  MqoReader(READ_MODEL& model, const uint8_t* image, size_t size, size_t start)
      : model_(model), image_(image), size_(size), start_(start) {
    last_of_depth_.fill(nullptr);
  }

  int Run() {
    if (ReadMqoMaterials(model_, image_, size_, start_, materials_) != 0) return -1;
    READ_MATERIAL* none = AddReadMaterial(model_, "NoMaterial");
    if (!none) {
      plat::LogAdd("MQO Load Error : Material オブジェクトの追加に失敗しました\n");
      return -1;
    }
    materials_.push_back(none);
    no_material_ = static_cast<int>(materials_.size()) - 1;
    used_.assign(materials_.size(), 0);
    if (ReadObjectPass() != 0) return -1;
    // A texture of a material that no face shows is not loaded.
    for (size_t i = 0; i < materials_.size(); ++i) {
      if (!used_[i]) materials_[i]->diffuse_layers.clear();
    }
    return 0;
  }

 private:
  // ---------------------------------------------------- object pass

  int ReadObjectPass() {
    MqoTokenizer t(image_, size_, start_);
    for (;;) {
      const MQO_TOKEN token = t.Next();
      if (token.kind == MqoTokenKind::kEnd || token.IsKeyword("Eof")) return 0;
      if (token.kind == MqoTokenKind::kError) {
        plat::LogAdd("MQO Load Error : チャンク解析中に文字列解析エラーが発生しました\n");
        return -1;
      }
      if (token.IsKeyword("Object")) {
        if (++object_count_ > kMaxObjects) {
          plat::LogAdd("MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
          return -1;
        }
        if (ReadObject(t) != 0) return -1;
        continue;
      }
      if (!t.SkipChunk(token)) {
        plat::LogAdd("MQO Load Error : チャンク解析中に文字列解析エラーが発生しました\n");
        return -1;
      }
    }
  }

  int ObjectError(const OBJECT_STATE& object) {
    plat::LogAdd("MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n",
                 object.shown.c_str());
    return -1;
  }

  int ReadObject(MqoTokenizer& t) {
    OBJECT_STATE object;
    if (!t.ReadString(object.name)) {
      plat::LogAdd("MQO Load Error : Object チャンクの名前の取得に失敗しました\n");
      return -1;
    }
    object.shown = plat::Cp932ToUtf8(object.name);
    if (!t.Next().IsSymbol('{')) {
      plat::LogAdd("MQO Load Error : Object チャンク名の後に { がありません\n");
      return -1;
    }
    const MQO_TOKEN first = t.Next();
    if (first.kind == MqoTokenKind::kError) return ObjectError(object);
    int depth = 0;
    const bool has_depth = first.IsKeyword("depth");
    if (has_depth) depth = std::max(t.ReadInt().value, 0);
    // Nesting deeper than the depth table is refused.
    if (depth >= kMqoMaxDepth) return ObjectError(object);
    READ_FRAME* parent = depth > 0 ? last_of_depth_[depth - 1] : nullptr;
    object.frame = AddReadFrame(model_, object.name.c_str(), parent);
    if (!object.frame) {
      plat::LogAdd("MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
      return -1;
    }
    object.frame->scale = VECTOR3F{1.0f, 1.0f, 1.0f};
    object.frame->rotation_order = 0;
    last_of_depth_[depth] = object.frame;
    object.mesh = AddReadMesh(model_, object.frame);
    if (!object.mesh) {
      plat::LogAdd("MQO Load Error : メッシュオブジェクトの追加に失敗しました\n");
      return -1;
    }
    bool done = false;
    if (!has_depth && ObjectToken(t, first, object, done) != 0) return -1;
    while (!done) {
      if (ObjectToken(t, t.Next(), object, done) != 0) return -1;
    }
    return FinishObject(object);
  }

  // Acts on one token inside an Object chunk; done is set by its "}" (or
  // by the end of the data).
  int ObjectToken(MqoTokenizer& t, const MQO_TOKEN& token, OBJECT_STATE& object, bool& done) {
    READ_FRAME& frame = *object.frame;
    switch (token.kind) {
      case MqoTokenKind::kError: return ObjectError(object);
      case MqoTokenKind::kEnd: done = true; return 0;
      case MqoTokenKind::kSymbol:
        if (token.text[0] == '}') done = true;
        return 0;
      case MqoTokenKind::kKeyword: break;
      default: return 0;  // passed over
    }
    const std::string_view k = token.text;
    if (k == "visible") {
      frame.visible = t.ReadInt().value == 15 ? 1 : 0;
    } else if (k == "shading") {
      object.shading = t.ReadInt().value;
      object.shading_seen = true;
      if (object.shading == 0) frame.smoothing_angle = 0.0f;
    } else if (k == "facet") {
      const float angle = t.ReadFloat().value;
      const bool smooth = !object.shading_seen || object.shading == 1;
      frame.smoothing_angle = smooth ? angle * kDegreesToRadians : 0.0f;
    } else if (k == "scale") {
      frame.scale.x = t.ReadFloat().value;
      frame.scale.y = t.ReadFloat().value;
      frame.scale.z = t.ReadFloat().value;
    } else if (k == "rotation") {
      const float h = t.ReadFloat().value;
      const float p = t.ReadFloat().value;
      const float b = t.ReadFloat().value;
      frame.rotation =
          VECTOR3F{-p * kDegreesToRadians, -h * kDegreesToRadians, b * kDegreesToRadians};
    } else if (k == "translation") {
      frame.translation.x = t.ReadFloat().value;
      frame.translation.y = t.ReadFloat().value;
      frame.translation.z = 0.0f - t.ReadFloat().value;
    } else if (k == "mirror") {
      object.mirror = t.ReadInt().value;
    } else if (k == "mirror_axis") {
      object.mirror_axis = t.ReadInt().value;
    } else if (k == "vertex") {
      return ReadVertices(t, object);
    } else if (k == "face") {
      return ReadFaces(t, object);
    } else if (!SkipNestedBlock(t)) {
      return ObjectError(object);
    }
    return 0;
  }

  // Blocks inside an object that this reader does not use (keyword, any
  // numbers, then "{ ... }", like "vertexattr" of format 1.1) are skipped
  // whole, so that their closing braces do not end the object. Any other
  // unknown keyword is passed over by itself. False on a token error inside
  // a block.
  static bool SkipNestedBlock(MqoTokenizer& t) {
    const size_t start = t.Position();
    MQO_TOKEN next = t.Next();
    while (next.kind == MqoTokenKind::kNumber) next = t.Next();
    if (!next.IsSymbol('{')) {
      t.Rewind(start);
      return true;
    }
    return t.SkipChunk(next);
  }

  int ReadVertices(MqoTokenizer& t, OBJECT_STATE& object) {
    const MQO_NUMBER<int> count = t.ReadInt();
    if (count.value < 0 || static_cast<size_t>(count.value) > t.Remaining() / kMinVertexBytes) {
      plat::LogAdd(
          "MQO Load Error : Object %s チャンクの頂点座標を保存するメモリ領域の確保に失敗しました\n",
          object.shown.c_str());
      return -1;
    }
    std::vector<VECTOR3F>& positions = object.mesh->positions;
    if (!TryResize(positions, static_cast<size_t>(count.value))) {
      plat::LogAdd(
          "MQO Load Error : Object %s チャンクの頂点座標を保存するメモリ領域の確保に失敗しました\n",
          object.shown.c_str());
      return -1;
    }
    if (!t.Next().IsSymbol('{')) {
      plat::LogAdd("MQO Load Error : Object %s チャンクの vertex 後に { がありません\n",
                   object.shown.c_str());
      return -1;
    }
    // The list ends at its closing brace even when the count promised more
    // (see ReadFaces): the positions read are kept.
    size_t read = 0;
    for (; read < positions.size() && !t.Peek().IsSymbol('}'); ++read) {
      VECTOR3F& p = positions[read];
      p.x = t.ReadFloat().value;
      p.y = t.ReadFloat().value;
      p.z = 0.0f - t.ReadFloat().value;
    }
    positions.resize(read);
    if (!t.Next().IsSymbol('}')) {
      plat::LogAdd("MQO Load Error : Object %s チャンクの vertex の終端に } がありません\n",
                   object.shown.c_str());
      return -1;
    }
    return 0;
  }

  // The mesh slot of a material number, made on first use. -1 when the
  // number names no material or the mesh has no free slot.
  int SlotOf(OBJECT_STATE& object, int material) {
    if (material < 0 || material >= static_cast<int>(materials_.size())) return -1;
    const auto found = std::find(object.slots.begin(), object.slots.end(), material);
    if (found != object.slots.end()) return static_cast<int>(found - object.slots.begin());
    if (object.slots.size() >= static_cast<size_t>(kReadMeshMaxMaterials) ||
        object.slots.size() >= static_cast<size_t>(kMqoMaxObjectMaterials)) {
      return -1;
    }
    object.slots.push_back(material);
    return static_cast<int>(object.slots.size()) - 1;
  }

  // One face as written: its corners (kept only for 3 or 4 of them) and
  // optional parts.
  struct FACE_TEXT {
    int corners = 0;
    bool keep = false;
    int indices[kFaceCapacity] = {0, 0, 0, 0};
    int material = -1;
    float uv[kFaceCapacity][2] = {};
    bool has_col = false;
    uint32_t col[kFaceCapacity] = {};
  };

  // Logs that the face list lacks what the step names ("face <step> がありません").
  // Always -1.
  static int FaceStepMissing(const char* shown, const std::string& step) {
    plat::LogAdd("MQO Load Error : Object %s チャンクの face %s がありません\n", shown,
                 step.c_str());
    return -1;
  }

  // Grows the object's face storage and its UV and colour lists to room for
  // the given number of faces. False after logging.
  bool ReserveFaces(OBJECT_STATE& object, int faces) {
    READ_MESH& mesh = *object.mesh;
    const char* shown = object.shown.c_str();
    if (ReserveReadFaces(model_, mesh, faces, kFaceCapacity) != 0) {
      plat::LogAdd(
          "MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました\n",
          shown);
      return false;
    }
    const size_t entries = static_cast<size_t>(faces) * kFaceCapacity;
    if (!TryReserve(mesh.uvs[0], entries)) {
      plat::LogAdd(
          "MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました\n",
          shown);
      return false;
    }
    if (!TryReserve(mesh.colors, entries)) {
      plat::LogAdd(
          "MQO Load Error : Object %s チャンクの "
          "頂点カラーを保存するメモリ領域の確保に失敗しました\n",
          shown);
      return false;
    }
    return true;
  }

  // The list of faces. It ends at its closing brace: when that comes before
  // the declared count, the faces read so far are kept. Reading on would
  // take the object's later keywords, and then later objects, for faces
  // (the count is written by the same program as the list, so the brace is
  // the more reliable of the two when they disagree).
  int ReadFaces(MqoTokenizer& t, OBJECT_STATE& object) {
    const char* shown = object.shown.c_str();
    const MQO_NUMBER<int> count = t.ReadInt();
    if (!count.ok || count.value < 0) {
      plat::LogAdd("MQO Load Error : Object %s チャンクの face の数の取得に失敗しました\n", shown);
      return -1;
    }
    READ_MESH& mesh = *object.mesh;
    // Face storage grows with the faces actually kept (doubling, up to the
    // count), so a count that the file does not back allocates little. The
    // UV and colour lists keep room for four corners per face.
    if (static_cast<size_t>(count.value) > t.Remaining() / kMinFaceBytes) {
      plat::LogAdd(
          "MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました\n",
          shown);
      return -1;
    }
    mesh.uvs[0].clear();
    mesh.colors.clear();
    if (!ReserveFaces(object, std::min(count.value, kInitialFaces))) return -1;
    if (!t.Next().IsSymbol('{')) return FaceStepMissing(shown, "後に {");
    int kept = 0;
    for (int f = 0; f < count.value && !t.Peek().IsSymbol('}'); ++f) {
      FACE_TEXT face;
      if (ReadFace(t, object, face) != 0) return -1;
      if (!face.keep) continue;  // dropped: the object's face count goes down
      if (StoreFace(object, face, kept, count.value) != 0) return -1;
      ++kept;
    }
    if (!t.Next().IsSymbol('}')) return FaceStepMissing(shown, "の終端に }");
    // Dropped faces lower the object's face count.
    mesh.faces.resize(static_cast<size_t>(kept));
    return 0;
  }

  // One face: corner count, V(...), then the optional M(...), UV(...) and
  // COL(...) in this order, and format 1.1 extras. 0, or -1 after logging.
  int ReadFace(MqoTokenizer& t, const OBJECT_STATE& object, FACE_TEXT& face) {
    const char* shown = object.shown.c_str();
    face.corners = t.ReadInt().value;
    face.keep = face.corners == 3 || face.corners == 4;
    if (!t.Next().IsKeyword("V")) return FaceStepMissing(shown, "の頂点数の数の後に V");
    if (!t.Next().IsSymbol('(')) return FaceStepMissing(shown, "の V の (");
    for (int i = 0; i < face.corners; ++i) {
      const int index = t.ReadInt().value;
      if (index == -1) {
        plat::LogAdd(
            "MQO Load Error : Object %s チャンクの face の %d番目の V "
            "の頂点インデックスが不正です\n",
            shown, i);
        return -1;
      }
      if (face.keep) face.indices[i] = index;
    }
    if (!t.Next().IsSymbol(')')) return FaceStepMissing(shown, "の V の )");
    if (t.LineContinuesWith("M")) {
      if (!OpenFacePart(t, shown, "M")) return -1;
      face.material = t.ReadInt().value;
      if (!t.Next().IsSymbol(')')) return FaceStepMissing(shown, "の M の )");
    }
    if (t.LineContinuesWith("UV")) {
      if (!OpenFacePart(t, shown, "UV")) return -1;
      for (int i = 0; i < face.corners; ++i) {
        const MQO_NUMBER<float> u = t.ReadFloat();
        const MQO_NUMBER<float> v = t.ReadFloat();
        if (face.keep) {
          face.uv[i][0] = u.value;
          face.uv[i][1] = v.value;
        }
        if (!v.ok && t.Exhausted()) break;
      }
      if (!t.Next().IsSymbol(')')) return FaceStepMissing(shown, "の UV の )");
    }
    if (t.LineContinuesWith("COL")) {
      if (!OpenFacePart(t, shown, "COL")) return -1;
      for (int i = 0; i < face.corners; ++i) {
        const MQO_NUMBER<uint32_t> c = t.ReadUint32();
        if (face.keep) face.col[i] = c.value;
        if (!c.ok && t.Exhausted()) break;
      }
      if (!t.Next().IsSymbol(')')) return ObjectError(object);
      face.has_col = true;
    }
    // Further parts of format 1.1 ("UID(n)" and the like) are passed over.
    if (SkipFaceExtras(t) != 0) return ObjectError(object);
    return 0;
  }

  // Reads an optional part's keyword, which the line was seen to continue
  // with, and its "(". False after logging.
  static bool OpenFacePart(MqoTokenizer& t, const char* shown, const char* keyword) {
    t.Next();
    if (t.Next().IsSymbol('(')) return true;
    FaceStepMissing(shown, std::string("の ") + keyword + " の (");
    return false;
  }

  // Stores a kept face as face number `kept` (of at most `count`) of the
  // object's mesh, with a UV and a colour entry per corner. 0, or -1 after
  // logging.
  int StoreFace(OBJECT_STATE& object, const FACE_TEXT& text, int kept, int count) {
    READ_MESH& mesh = *object.mesh;
    const bool has_material = text.material != -1;
    const int slot = SlotOf(object, has_material ? text.material : no_material_);
    if (slot < 0) return ObjectError(object);
    const int number = object.slots[static_cast<size_t>(slot)];
    used_[static_cast<size_t>(number)] = 1;
    const COLOR4F diffuse =
        has_material ? materials_[static_cast<size_t>(number)]->diffuse : COLOR4F{1, 1, 1, 1};
    if (static_cast<size_t>(kept) >= mesh.faces.size() &&
        !ReserveFaces(object, std::min(count, std::max(2 * kept, kInitialFaces)))) {
      return -1;
    }
    READ_FACE& face = mesh.faces[static_cast<size_t>(kept)];
    face.index_count = text.corners;
    face.material_slot = slot;
    const auto next_entry = static_cast<int>(mesh.uvs[0].size());
    for (int i = 0; i < text.corners; ++i) {
      const int entry = next_entry + i;
      face.position_indices[i] = text.indices[i];
      face.normal_indices[i] = 0;
      face.uv_indices[0][i] = entry;
      face.color_indices[i] = entry;
      mesh.uvs[0].push_back(READ_UV{text.uv[i][0], text.uv[i][1], 0.0f, 0.0f});
      mesh.colors.push_back(COLOR4F{1.0f, 1.0f, 1.0f, 1.0f});
      COLOR4F& c = mesh.colors.back();
      if (text.has_col) {
        c.r = static_cast<float>(text.col[i] & 0xFF) / 255.0f * diffuse.r;
        c.g = static_cast<float>((text.col[i] >> 8) & 0xFF) / 255.0f * diffuse.g;
        c.b = static_cast<float>((text.col[i] >> 16) & 0xFF) / 255.0f * diffuse.b;
        c.a = static_cast<float>((text.col[i] >> 24) & 0xFF) / 255.0f * diffuse.a;
      } else if (has_material) {
        c = diffuse;
      }
    }
    return 0;
  }

  // Passes over "Keyword(...)" groups that follow a face's known parts on
  // its line. 0, or -1 when such a group is not closed.
  static int SkipFaceExtras(MqoTokenizer& t) {
    for (;;) {
      if (t.AtLineEnd()) return 0;
      const size_t start = t.Position();
      const MQO_TOKEN keyword = t.Next();
      if (keyword.kind != MqoTokenKind::kKeyword || !t.Peek().IsSymbol('(')) {
        t.Rewind(start);  // not a group: the next face starts here
        return 0;
      }
      t.Next();
      for (;;) {
        const MQO_TOKEN token = t.Next();
        if (token.IsSymbol(')')) break;
        if (token.kind != MqoTokenKind::kNumber) return -1;
      }
    }
  }

  // The object's "}": material slots, the frame's transform, positions into
  // the frame's space, mirrored copies.
  int FinishObject(OBJECT_STATE& object) {
    READ_FRAME& frame = *object.frame;
    READ_MESH* mesh = object.mesh;
    const int position_count = static_cast<int>(mesh->positions.size());
    for (const READ_FACE& face : mesh->faces) {
      for (int i = 0; i < face.index_count; ++i) {
        if (face.position_indices[i] < 0 || face.position_indices[i] >= position_count) {
          plat::LogAdd(
              "MQO Load Error : Object %s チャンクの face の %d番目の V "
              "の頂点インデックスが不正です\n",
              object.shown.c_str(), i);
          return -1;
        }
      }
    }
    mesh->materials.clear();
    for (int number : object.slots)
      mesh->materials.push_back(materials_[static_cast<size_t>(number)]);
    const bool invisible_only =
        mesh->materials.size() == 1 && mesh->materials[0]->diffuse.a == 0.0f;
    if (mesh->faces.empty() || invisible_only) {
      if (RemoveReadMesh(model_, &frame, mesh) != 0) return ObjectError(object);
      mesh = nullptr;
    }

    const MATRIX44 local = ObjectTransform(frame);
    frame.transform = local;
    frame.world_matrix = frame.parent ? Multiply44(local, frame.parent->world_matrix) : local;
    if (mesh && !IsIdentity44(frame.world_matrix)) {
      const MATRIX44 inverse = Inverse44(frame.world_matrix);
      for (VECTOR3F& p : mesh->positions) p = TransformPoint(p, inverse);
    }
    frame.translation = VECTOR3F{0.0f, 0.0f, 0.0f};
    frame.rotation = VECTOR3F{0.0f, 0.0f, 0.0f};
    frame.scale = VECTOR3F{1.0f, 1.0f, 1.0f};

    if (mesh && object.mirror == 1) return Mirror(object, *mesh);
    return 0;
  }

  // Mirrored copies: one per non-empty subset of the mirror axes.
  int Mirror(const OBJECT_STATE& object, READ_MESH& mesh) {
    const int axes = object.mirror_axis & 7;
    if (axes == 0) return 0;
    std::vector<int> subsets;
    for (int s = 1; s <= 7; ++s) {
      if ((s & ~axes) == 0) subsets.push_back(s);
    }
    const int copies = static_cast<int>(subsets.size()) + 1;
    const int vertex_count = static_cast<int>(mesh.positions.size());
    const int face_count = static_cast<int>(mesh.faces.size());
    // Indices into the copies are ints: copies that int cannot count are
    // refused like copies that do not fit in memory.
    const bool countable = static_cast<int64_t>(vertex_count) * copies <= INT32_MAX &&
                           static_cast<int64_t>(face_count) * copies <= INT32_MAX;
    std::vector<uint8_t> on_plane;
    if (!countable || !TryResize(on_plane, static_cast<size_t>(vertex_count))) {
      plat::LogAdd(
          "MQO Load Error : Object %s "
          "チャンクのミラーリング頂点データ情報フラグ格納用メモリの確保に失敗しました\n",
          object.shown.c_str());
      return -1;
    }
    if (!TryResize(mesh.positions, static_cast<size_t>(vertex_count) * copies)) {
      plat::LogAdd(
          "MQO Load Error : Object %s "
          "チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました\n",
          object.shown.c_str());
      return -1;
    }
    if (ReserveReadFaces(model_, mesh, face_count * copies, mesh.index_capacity) != 0) {
      plat::LogAdd(
          "MQO Load Error : Object %s "
          "チャンクのミラーリング面データ格納用メモリの確保に失敗しました\n",
          object.shown.c_str());
      return -1;
    }
    for (int j = 1; j < copies; ++j) {
      const int s = subsets[static_cast<size_t>(j - 1)];
      const bool flip_x = s & 1, flip_y = s & 2, flip_z = s & 4;
      for (int v = 0; v < vertex_count; ++v) {
        const VECTOR3F p = mesh.positions[static_cast<size_t>(v)];
        on_plane[static_cast<size_t>(v)] =
            (!flip_x || p.x == 0.0f) && (!flip_y || p.y == 0.0f) && (!flip_z || p.z == 0.0f);
        VECTOR3F q = p;
        if (flip_x && q.x != 0.0f) q.x = -q.x;
        if (flip_y && q.y != 0.0f) q.y = -q.y;
        if (flip_z && q.z != 0.0f) q.z = -q.z;
        mesh.positions[static_cast<size_t>(j) * static_cast<size_t>(vertex_count) +
                       static_cast<size_t>(v)] = q;
      }
      const bool reverse = std::popcount(static_cast<unsigned>(s)) % 2 == 1;
      for (int f = 0; f < face_count; ++f) {
        const READ_FACE& src = mesh.faces[static_cast<size_t>(f)];
        READ_FACE& dst = mesh.faces[static_cast<size_t>(j) * static_cast<size_t>(face_count) +
                                    static_cast<size_t>(f)];
        const int n = src.index_count;
        dst.index_count = n;
        dst.material_slot = src.material_slot;
        for (int i = 0; i < n; ++i) {
          // Reversed order: a triangle a b c becomes a c b, a quad a b c d
          // becomes d c b a.
          int from = i;
          if (reverse) from = n == 3 ? (3 - i) % 3 : n - 1 - i;
          const int v = src.position_indices[from];
          dst.position_indices[i] = on_plane[static_cast<size_t>(v)] ? v : v + j * vertex_count;
          dst.normal_indices[i] = src.normal_indices[from];
          dst.color_indices[i] = src.color_indices[from];
          for (int u = 0; u < kReadUvSetCount; ++u) dst.uv_indices[u][i] = src.uv_indices[u][from];
        }
      }
    }
    return 0;
  }

  READ_MODEL& model_;
  const uint8_t* image_;
  size_t size_;
  size_t start_;
  std::vector<READ_MATERIAL*> materials_;  // by material number; NoMaterial last
  int no_material_ = 0;
  int object_count_ = 0;
  std::vector<uint8_t> used_;  // per material number: some kept face uses it
  std::array<READ_FRAME*, kMqoMaxDepth> last_of_depth_;
};

}  // namespace

bool IsMqoImage(const uint8_t* image, size_t size) {
  if (!image) return false;
  const std::string_view text(reinterpret_cast<const char*>(image), size);
  return text.starts_with(kHeaderCrLf) || text.starts_with(kHeaderLf);
}

int ReadMqoModel(READ_MODEL& model, const uint8_t* image, size_t size, const std::string& path,
                 const std::string& file_name) {
  if (!IsMqoImage(image, size)) return -1;
  model.file_path = path;
  model.file_name = file_name;
  model.reverse_winding = 0;
  model.auto_normals = 1;
  model.key_data_bytes = 0;
  model.alpha_culling = 0;
  model.final_keys = 0;
  model.pmx_family = 0;
  const bool crlf =
      std::string_view(reinterpret_cast<const char*>(image), size).starts_with(kHeaderCrLf);
  MqoReader reader(model, image, size, crlf ? kBodyStartCrLf : kBodyStartLf);
  return reader.Run();
}

int LoadMqoModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail) {
  if (!IsMqoImage(param.file_image, param.file_size)) return -1;
  READ_MODEL model;
  InitReadModel(model);
  MODEL_RIG rig;  // no bones and no motions
  int result = ReadMqoModel(model, param.file_image, param.file_size, param.path, param.file_name);
  if (result == 0) result = tail(param, model, rig);
  TermReadModel(model);
  return result;
}
