/*
 * Turns each PMX material record, in file order, into a read-model material with its toon ramp,
 * diffuse texture and sphere map, and tags the main mesh's faces with material slots. A running
 * face counter hands each material the next (index_count + 2) / 3 faces. Only materials that have
 * faces get a slot, so slot numbers count just those, while every material is still added to the
 * model. Any failure to add a material or texture logs one line and returns -1.
 */
#include "formats/pmx_materials.h"

#include <cstdio>
#include <string>

#include "formats/pmx_read_state.h"
#include "platform/log.h"

namespace {

constexpr float kBumpScale = 0.1f;
constexpr int kAddressClamp = 3;

READ_TEXTURE* AddTexture(READ_MODEL& model, const std::string& path, int toon) {
  return AddReadTexture(model, path.c_str(), path.c_str(), nullptr, 0, kBumpScale, 1, toon, 1);
}

// The toon ramp's file: a shared ramp by number (toon01.bmp for 0), or the
// path of one of the model's textures; empty for none.
std::string ToonPath(const PMX_FILE& file, const PMX_MATERIAL& m) {
  // A negative toon yields an empty path, which the caller takes as "no ramp".
  if (m.toon < 0) return std::string();
  if (m.shared_toon) {
    char name[32];
    // The number is shifted by one, so toon 0 gives "toon01.bmp" and toon 9 gives "toon10.bmp".
    std::snprintf(name, sizeof name, "toon%02d.bmp", m.toon + 1);
    return name;
  }
  return file.textures[static_cast<size_t>(m.toon)];
}

// The file's sphere mode as the read model's sphere map blend.
int SphereBlend(uint8_t mode) {
  // File mode 1 maps to blend 2 and mode 2 to blend 1; modes 0 and 3 and any other value map to 3.
  switch (mode) {
    case 1: return 2;  // multiplies
    case 2: return 1;  // adds
    default: return 3;
  }
}

int TextureFailure(int number) {
  plat::LogAdd("PMX Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", number);
  return -1;
}

}  // namespace

int AddPmxMaterials(PMX_READ_STATE& state) {
  READ_MODEL& model = state.model;
  READ_MESH& mesh = *state.main_mesh;
  const PMX_FILE& file = state.file;
  // Runs across all materials, so each material's faces follow the previous material's.
  size_t face = 0;  // the next face to get a material slot
  for (size_t k = 0; k < file.materials.size(); ++k) {
    const PMX_MATERIAL& pm = file.materials[k];
    const int number = static_cast<int>(k);
    READ_MATERIAL* material = AddReadMaterial(model, pm.name.c_str());
    if (!material) {
      plat::LogAdd("PMX Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", number);
      return -1;
    }
    material->material_type = 2;
    material->diffuse = pm.diffuse;
    material->specular = COLOR4F{pm.specular.x, pm.specular.y, pm.specular.z, 0.0f};
    material->power = pm.power;
    material->ambient = COLOR4F{pm.ambient.x, pm.ambient.y, pm.ambient.z, 0.0f};
    material->outline_color = pm.outline_color;
    material->two_sided = (pm.flags & kPmxMaterialTwoSided) ? 1 : 0;
    material->shadow_flags = ((pm.flags & kPmxMaterialGroundShadow) ? kReadShadowGround : 0) |
                             ((pm.flags & kPmxMaterialCastShadow) ? kReadShadowCast : 0) |
                             ((pm.flags & kPmxMaterialReceiveShadow) ? kReadShadowReceive : 0);
    if (pm.flags & kPmxMaterialOutline) {
      material->outline_width = pm.outline_size;
      material->outline_dot_width = pm.outline_size / 100.0f;
    }

    const std::string toon_path = ToonPath(file, pm);
    if (!toon_path.empty()) {
      READ_TEXTURE* toon = AddTexture(model, toon_path, 1);
      if (!toon) {
        plat::LogAdd(
            "PMX Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました\n",
            number);
        return -1;
      }
      toon->address_u = kAddressClamp;
      toon->address_v = kAddressClamp;
      material->toon_texture = toon;
      material->toon_diffuse_blend = 2;
    }
    material->second_toon_number = -1;

    // The file's consistency check keeps the faces within the mesh.
    const int slot = static_cast<int>(mesh.materials.size());
    // Rounds up, so an index_count of 6 gives 2 faces and 7 gives 3.
    const size_t faces = (static_cast<size_t>(pm.index_count) + 2) / 3;
    for (size_t i = 0; i < faces; ++i) mesh.faces[face + i].material_slot = slot;
    face += faces;

    // An empty texture path is treated like no texture.
    if (pm.texture >= 0 && !file.textures[static_cast<size_t>(pm.texture)].empty()) {
      READ_TEXTURE* diffuse = AddTexture(model, file.textures[static_cast<size_t>(pm.texture)], 0);
      if (!diffuse) return TextureFailure(number);
      // Replaces any existing diffuse layers with this single texture.
      material->diffuse_layers.assign(1, diffuse);
    }
    if (pm.sphere >= 0 && !file.textures[static_cast<size_t>(pm.sphere)].empty()) {
      READ_TEXTURE* sphere = AddTexture(model, file.textures[static_cast<size_t>(pm.sphere)], 0);
      if (!sphere) return TextureFailure(number);
      material->sphere_texture = sphere;
      material->sphere_blend = SphereBlend(pm.sphere_mode);
    }

    // A material with no indices gets no slot and tags no faces.
    if (pm.index_count != 0) mesh.materials.push_back(material);
  }
  return 0;
}
