#pragma once
// PMX materials: the read-model materials with their toon ramps (shared
// "toon%02d.bmp" or the model's own), diffuse textures and sphere maps, and
// the material slots of the main mesh's faces.

struct PMX_READ_STATE;

// Adds every material of the file, in file order, to the read model; the
// ones with faces become the main mesh's material slots. 0 or -1 (logged).
int AddPmxMaterials(PMX_READ_STATE& state);
