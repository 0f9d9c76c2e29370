/*
 * Builds read-model materials from the PMD materials, one per file material and named Mat_
 * followed by its index. Each gets its colours, a toon texture, an optional outline and its
 * optional diffuse and sphere textures. A running face counter hands each material the next faces
 * of the main mesh and marks them with its slot. Only materials with faces are appended to the
 * mesh, so slots count just those. Any failed add logs one line and returns -1.
 */
#include "formats/pmd_materials.h"

#include <string>

#include "formats/pmd_read_state.h"
#include "platform/log.h"

namespace {

constexpr float kPmdNoSelfShadowAlpha = 0.98f;

constexpr float kBumpScale = 0.1f;
constexpr int kAddressClamp = 3;
constexpr float kOutlineDotWidth = 0.01f;
constexpr float kOutlineWidth = 1.1f;
constexpr const char* kDefaultToon = "toon0.bmp";

READ_TEXTURE* AddTexture(READ_MODEL& model, const std::string& name, int toon) {
  return AddReadTexture(model, name.c_str(), name.c_str(), nullptr, 0, kBumpScale, 1, toon, 1);
}

// The default toon is used for kPmdNoToon, for a file without toon names, and for any toon number
// from 10 up. Otherwise the stored name is cut at its first '*'.
std::string ToonName(const PMD_FILE& file, uint8_t toon) {
  if (toon == kPmdNoToon || !file.has_toon_names || toon >= kPmdToonNameCount) return kDefaultToon;
  const std::string& field = file.toon_names[toon];
  return field.substr(0, field.find('*'));
}

}  // namespace

PMD_TEXTURE_NAMES SplitPmdTextureField(const std::string& field) {
  PMD_TEXTURE_NAMES names;
  if (field.empty()) return names;
  // The first '.' or '*' decides the form. In "a.bmp*b.sph" that is the '.' of "a.bmp", which is
  // not ".sp", so the star branch splits it into "a.bmp" and "b.sph".
  const size_t mark = field.find_first_of(".*");
  if (mark != std::string::npos && field[mark] == '.' && mark + 3 < field.size() &&
      field[mark + 1] == 's' && field[mark + 2] == 'p' &&
      (field[mark + 3] == 'h' || field[mark + 3] == 'a')) {
    // Only a sphere map.
    names.sphere = field.substr(0, mark + 4);
    // Example: "x.spa" gives the sphere "x.spa" with blend 1, and "x.sph" gives blend 2.
    names.sphere_blend = field[mark + 3] == 'a' ? 1 : 2;
    return names;
  }
  const size_t star = field.find('*');
  names.diffuse = field.substr(0, star);
  if (star != std::string::npos) {
    names.sphere = field.substr(star + 1);
    // The blend comes from the field's last character: "a.bmp*b.spa" gives 1, and any other ending
    // gives 2.
    names.sphere_blend = field.back() == 'a' ? 1 : 2;
  }
  return names;
}

int AddPmdMaterials(PMD_READ_STATE& state) {
  READ_MODEL& model = state.model;
  READ_MESH& mesh = *state.main_mesh;
  // Faces are claimed in material order, so each material's faces follow those of the material
  // before it.
  size_t face = 0;  // the next face to get a material slot
  for (size_t k = 0; k < state.file.materials.size(); ++k) {
    const PMD_MATERIAL& pm = state.file.materials[k];
    const int number = static_cast<int>(k);
    const std::string name = "Mat_" + std::to_string(number);
    READ_MATERIAL* material = AddReadMaterial(model, name.c_str());
    if (!material) {
      plat::LogAdd("PMD Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", number);
      return -1;
    }
    material->material_type = 2;
    material->diffuse = pm.diffuse;
    // PMD has no shadow flags: every material casts a floor shadow, and
    // casts and receives the self-shadow unless its diffuse alpha is 0.98,
    // the value PMD models use to keep a material out of the self-shadow.
    material->shadow_flags =
        pm.diffuse.a == kPmdNoSelfShadowAlpha ? kReadShadowGround : kReadShadowAll;
    material->power = pm.power;
    material->specular = COLOR4F{pm.specular.x, pm.specular.y, pm.specular.z, 0.0f};
    material->ambient = COLOR4F{pm.ambient.x, pm.ambient.y, pm.ambient.z, 0.0f};

    READ_TEXTURE* toon = AddTexture(model, ToonName(state.file, pm.toon), 1);
    if (!toon) {
      plat::LogAdd(
          "PMD Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました\n",
          number);
      return -1;
    }
    toon->address_u = kAddressClamp;
    toon->address_v = kAddressClamp;
    material->toon_texture = toon;
    material->toon_diffuse_blend = 2;
    material->toon_specular_blend = 1;
    material->second_toon_number = -1;

    if (pm.edge != 0) {
      material->outline_dot_width = kOutlineDotWidth;
      material->outline_width = kOutlineWidth;
    }

    // The file's consistency check keeps the faces within the mesh.
    const int slot = static_cast<int>(mesh.materials.size());
    if (pm.index_count != 0) {
      // This rounds up to whole faces: an index_count of 9 gives 3 faces, and 10 gives 4.
      const size_t faces = (pm.index_count - 1) / 3 + 1;
      for (size_t i = 0; i < faces; ++i) mesh.faces[face + i].material_slot = slot;
      face += faces;
    }

    const PMD_TEXTURE_NAMES textures = SplitPmdTextureField(pm.texture);
    if (!textures.diffuse.empty()) {
      READ_TEXTURE* diffuse = AddTexture(model, textures.diffuse, 0);
      if (!diffuse) {
        plat::LogAdd("PMD Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n",
                     number);
        return -1;
      }
      material->diffuse_layers.assign(1, diffuse);
    }
    if (!textures.sphere.empty()) {
      READ_TEXTURE* sphere = AddTexture(model, textures.sphere, 0);
      if (!sphere) {
        plat::LogAdd(
            "PMD Load Error : No.%d の スフィアマップテクスチャオブジェクトの作成に失敗しました\n",
            number);
        return -1;
      }
      material->sphere_texture = sphere;
      material->sphere_blend = textures.sphere_blend;
    }

    // Appending only now keeps the slot written to the faces equal to this material's position in
    // the mesh's list.
    if (pm.index_count != 0) mesh.materials.push_back(material);
  }
  return 0;
}
