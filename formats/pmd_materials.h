#pragma once
// PMD materials: the read-model materials with their toon ramps, diffuse
// textures and sphere maps, and the material slots of the main mesh's faces.
#include <string>

struct PMD_READ_STATE;

// What a material's 20-byte texture field names.
struct PMD_TEXTURE_NAMES {
  std::string diffuse;   // empty: no diffuse texture
  std::string sphere;    // empty: no sphere map
  int sphere_blend = 2;  // 1 adds (.spa), 2 multiplies (.sph)
};

// Splits a texture field (cut at its first zero byte): "a.bmp", "a.sph",
// "a.spa", "a.bmp*b.sph", "a.bmp*b.spa".
PMD_TEXTURE_NAMES SplitPmdTextureField(const std::string& field);

// Adds every material of the file, in file order, to the read model; the
// ones with faces become the main mesh's material slots. 0 or -1 (logged).
int AddPmdMaterials(PMD_READ_STATE& state);
