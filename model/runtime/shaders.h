#pragma once
// The built-in model shaders (GLSL 330): one vertex stage per triangle-list
// kind (rigid, skin-4, skin-8), with or without tangents, for the surface or
// for the toon outline; one pixel stage for surfaces whose features
// (lighting, toon ramps, sphere maps, specular, maps) are switched by
// uniforms, and a flat-colour one for outlines. Programs are built
// on first use and kept until the model system ends.
#include "platform/gpu.h"

// Attribute locations shared by the vertex layouts and the shaders.
constexpr int kAttribPosition = 0;
constexpr int kAttribNormal = 1;
constexpr int kAttribDiffuse = 2;
constexpr int kAttribSpecular = 3;
constexpr int kAttribUv0 = 4;
constexpr int kAttribUv1 = 5;
constexpr int kAttribTangent = 6;
constexpr int kAttribBinormal = 7;
constexpr int kAttribBones0 = 8;
constexpr int kAttribBones1 = 9;
constexpr int kAttribWeights0 = 10;
constexpr int kAttribWeights1 = 11;

// Texture units.
constexpr int kUnitDiffuse = 0;
constexpr int kUnitNormalMap = 1;
constexpr int kUnitSpecularMap = 2;
constexpr int kUnitToonDiffuse = 3;
constexpr int kUnitToonSpecular = 4;
constexpr int kUnitSphere = 5;
constexpr int kUnitSecondLayer = 7;

// The bone palette: 54 bones of three rows each.
constexpr int kBonePaletteRows = 54 * 3;

struct MODEL_SHADER {
  plat::GpuProgram program;
  int clip = -1, world = -1, bones = -1, outline_width = -1;
  int light_dir = -1, light_diffuse = -1, light_ambient = -1, light_specular = -1;
  int eye = -1, view_x = -1, view_y = -1;
  int diffuse = -1, ambient = -1, specular = -1, emissive = -1, power = -1;
  int alpha_scale = -1, toon_light = -1;
  int lighting = -1, toon = -1, toon_multiply = -1, sphere = -1, specular_on = -1,
      specular_ramp = -1, vertex_diffuse = -1, vertex_specular = -1, normal_map = -1,
      specular_map = -1, second_layer = -1;
  int outline_colour = -1, inverse_outline_width = -1, outline_sign = -1;
};

// The program of a kind (0 rigid, 1 skin-4, 2 skin-8), with tangents or not,
// for the surface (outline 0) or the outline pass; null when it cannot be
// built (a failed build is not tried again).
MODEL_SHADER* GetModelShader(int kind, int tangents, int outline);
// Frees every program (the model system's end).
void ReleaseModelShaders();
