#pragma once
// The default textures that stand in for a material's missing ones.

// Which default texture.
constexpr int kDefaultWhiteTexture = 0;
constexpr int kDefaultBlackTexture = 1;
constexpr int kDefaultToonTexture1 = 2;  // four grey bands
constexpr int kDefaultToonTexture2 = 3;  // a grey ramp, column i = i

// Makes the texture of a default (kDefault*Texture): its handle, or -1.
int MakeDefaultTexture(int which);
