// The Material chunk of an MQO file: each material's colours, power and
// textures (colour, alpha plane, bump) from its one line of attributes.
#include "formats/mqo_materials.h"

#include <string>
#include <string_view>

#include "readmodel/read_paths.h"
#include "formats/mqo_tokens.h"
#include "platform/log.h"

namespace {

enum class MaterialAttr { kNone, kCol, kDif, kAmb, kEmi, kSpc, kPower, kTex, kAplane, kBump };

// Looks up a keyword in the table by exact, case-sensitive comparison; any keyword not listed
// yields kNone, which the line reader passes over.
MaterialAttr MaterialAttrOf(std::string_view keyword) {
  static constexpr struct {
    std::string_view name;
    MaterialAttr attr;
  } kTable[] = {{"col", MaterialAttr::kCol},  {"dif", MaterialAttr::kDif},
                {"amb", MaterialAttr::kAmb},  {"emi", MaterialAttr::kEmi},
                {"spc", MaterialAttr::kSpc},  {"power", MaterialAttr::kPower},
                {"tex", MaterialAttr::kTex},  {"aplane", MaterialAttr::kAplane},
                {"bump", MaterialAttr::kBump}};
  for (const auto& entry : kTable) {
    if (entry.name == keyword) return entry.attr;
  }
  return MaterialAttr::kNone;
}

// Reads the Material chunk into model_ and appends to materials_, both held by reference, so a
// pass must not outlive the model or the vector it was given.
class MqoMaterialPass {
 public:
  MqoMaterialPass(READ_MODEL& model, const uint8_t* image, size_t size, size_t start,
                  std::vector<READ_MATERIAL*>& materials)
      : model_(model), image_(image), size_(size), start_(start), materials_(materials) {}

  // Walks the top-level chunks from start_ and skips each one whole until the first Material
  // chunk, which ends the pass. Chunks after it are not read here. Reaching the end or "Eof"
  // without one returns 0 with materials_ unchanged.
  int ReadMaterialPass() {
    MqoTokenizer t(image_, size_, start_);
    for (;;) {
      const MQO_TOKEN token = t.Next();
      if (token.kind == MqoTokenKind::kEnd || token.IsKeyword("Eof")) return 0;
      if (token.kind == MqoTokenKind::kError) {
        plat::LogAdd("MQO Load Error : 予期せぬ EOF です\n");
        return -1;
      }
      if (token.IsKeyword("Material")) return ReadMaterialChunk(t);
      if (!t.SkipChunk(token)) {
        plat::LogAdd("MQO Load Error : 予期せぬ EOF です\n");
        return -1;
      }
    }
  }

  int ReadMaterialChunk(MqoTokenizer& t) {
    const MQO_NUMBER<int> count = t.ReadInt();
    // !count.ok catches a count that is not a number; a negative count is refused as well. A count
    // of 0 still needs the braces.
    if (!count.ok || count.value < 0) {
      plat::LogAdd("MQO Load Error : マテリアルの数( %d )が不正です\n", count.value);
      return -1;
    }
    if (!t.Next().IsSymbol('{')) {
      plat::LogAdd("MQO Load Error : Material 数の後に { がありません\n");
      return -1;
    }
    // Materials are added as their lines are read, so a count larger than
    // the chunk allocates nothing before the chunk's end shows it.
    for (int j = 0; j < count.value; ++j) {
      std::string name;
      if (!t.ReadString(name)) {
        plat::LogAdd("MQO Load Error : No.%d の Material 名の取得に失敗しました\n", j);
        return -1;
      }
      READ_MATERIAL* material = AddReadMaterial(model_, name.c_str());
      if (!material) {
        plat::LogAdd("MQO Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", j);
        return -1;
      }
      materials_.push_back(material);
      // The material is already in materials_ and the model, so a failing line leaves a partly
      // filled material behind with -1.
      if (ReadMaterialLine(t, *material, j) != 0) return -1;
    }
    if (!t.Next().IsSymbol('}')) {
      plat::LogAdd("MQO Load Error : Material チャンクの終端に } がありません\n");
      return -1;
    }
    return 0;
  }

  // The attributes of one material, up to the end of its line.
  int ReadMaterialLine(MqoTokenizer& t, READ_MATERIAL& material, int j) {
    // Starts as opaque white. dif and emi scale the colour as it stands when they are read, so col
    // must come before them to tint them. For example, col(1 0.5 0 0.8) dif(0.5) gives diffuse
    // 0.5, 0.25, 0.
    COLOR4F colour{1.0f, 1.0f, 1.0f, 1.0f};
    while (!t.AtLineEnd()) {
      const MQO_TOKEN token = t.Next();
      if (token.kind == MqoTokenKind::kError) {
        plat::LogAdd("MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました\n", j);
        return -1;
      }
      // Tokens that are not keywords are ignored. Unknown keywords are ignored too, so an unknown
      // attribute's parentheses and numbers are passed over one token at a time.
      if (token.kind != MqoTokenKind::kKeyword) continue;
      const MaterialAttr attr = MaterialAttrOf(token.text);
      if (attr == MaterialAttr::kNone) continue;
      const std::string keyword(token.text);
      if (!t.Next().IsSymbol('(')) {
        plat::LogAdd("MQO Load Error : No.%d の Material の %s の後に ( がありませんでした\n", j,
                     keyword.c_str());
        return -1;
      }
      switch (attr) {
        case MaterialAttr::kCol:
          // The ok flags of these reads are not checked: whatever value ReadFloat returns is
          // stored.
          colour.r = t.ReadFloat().value;
          colour.g = t.ReadFloat().value;
          colour.b = t.ReadFloat().value;
          colour.a = t.ReadFloat().value;
          break;
        case MaterialAttr::kDif: {
          const float v = t.ReadFloat().value;
          material.diffuse.r = v * colour.r;
          material.diffuse.g = v * colour.g;
          material.diffuse.b = v * colour.b;
          break;
        }
        case MaterialAttr::kAmb: {
          const float v = t.ReadFloat().value;
          // Ambient and specular are grey from the single factor, are not tinted by col, and have
          // alpha 0.
          material.ambient = COLOR4F{v, v, v, 0.0f};
          break;
        }
        case MaterialAttr::kEmi: {
          const float v = t.ReadFloat().value;
          material.emissive = COLOR4F{v * colour.r, v * colour.g, v * colour.b, 0.0f};
          break;
        }
        case MaterialAttr::kSpc: {
          const float v = t.ReadFloat().value;
          material.specular = COLOR4F{v, v, v, 0.0f};
          break;
        }
        // The file's power is scaled by 4, so power(5) becomes 20.
        case MaterialAttr::kPower: material.power = t.ReadFloat().value * 4.0f; break;
        case MaterialAttr::kTex:
        case MaterialAttr::kAplane:
        case MaterialAttr::kBump:
          if (ReadMaterialTexture(t, material, attr, keyword, j) != 0) return -1;
          break;
        case MaterialAttr::kNone: break;
      }
      if (!t.Next().IsSymbol(')')) {
        plat::LogAdd("MQO Load Error : No.%d の Material の %s の数値の後に ) がありませんでした\n",
                     j, keyword.c_str());
        return -1;
      }
    }
    // Alpha is set after the whole line is read, so col's alpha applies wherever col appears;
    // without col it stays 1.
    material.diffuse.a = colour.a;
    return 0;
  }

  int ReadMaterialTexture(MqoTokenizer& t, READ_MATERIAL& material, MaterialAttr attr,
                          const std::string& keyword, int j) {
    std::string file;
    if (!t.ReadString(file)) {
      plat::LogAdd("MQO Load Error : No.%d の %s の文字列読み込みに失敗しました\n", j,
                   keyword.c_str());
      return -1;
    }
    READ_TEXTURE* texture = nullptr;
    if (attr == MaterialAttr::kTex) {
      // assign replaces any earlier colour texture, including one that an earlier aplane made.
      texture = AddReadTexture(model_, file.c_str(), file.c_str(), nullptr, 0, 0.1f, 1, 0, 1);
      if (texture) material.diffuse_layers.assign(1, texture);
    } else if (attr == MaterialAttr::kBump) {
      const std::string name = Cp932FileNamePart(file);
      // Unlike tex, the name passed is Cp932FileNamePart of the file, the fifth argument is 1, and
      // the texture goes to the normal layers.
      texture = AddReadTexture(model_, name.c_str(), file.c_str(), nullptr, 1, 0.1f, 1, 0, 1);
      if (texture) material.normal_layers.assign(1, texture);
    } else {
      // An alpha plane without a colour texture gets a texture of its own
      // that has only the alpha file.
      if (material.diffuse_layers.empty()) {
        texture = AddReadTexture(model_, file.c_str(), nullptr, nullptr, 0, 0.1f, 1, 0, 1);
        if (texture) material.diffuse_layers.assign(1, texture);
      } else {
        // aplane after tex attaches the alpha file to the existing colour texture instead of
        // making a new one.
        texture = material.diffuse_layers[0];
      }
      if (texture) {
        // The path is copied into the model's own string storage because file is a local that ends
        // with this call.
        const char* alpha = AddReadString(model_, file.c_str());
        if (!alpha) {
          plat::LogAdd("MQO Load Error : No.%d の aplane の文字列の保存に失敗しました\n", j);
          return -1;
        }
        texture->alpha_file = alpha;
      }
    }
    // A null texture from any of the three branches, such as a failed AddReadTexture, fails the
    // whole read.
    if (!texture) {
      plat::LogAdd("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", j);
      return -1;
    }
    return 0;
  }

 private:
  READ_MODEL& model_;
  const uint8_t* image_;
  size_t size_;
  size_t start_;
  std::vector<READ_MATERIAL*>& materials_;
};

}  // namespace

// Builds a one-shot pass over the image and runs it. The result is 0 or -1, and a -1 has already
// been logged.
int ReadMqoMaterials(READ_MODEL& model, const uint8_t* image, size_t size, size_t start,
                     std::vector<READ_MATERIAL*>& materials) {
  return MqoMaterialPass(model, image, size, start, materials).ReadMaterialPass();
}
