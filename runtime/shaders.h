#pragma once
// The built-in model shaders (GLSL 330): one vertex stage per triangle-list
// kind (rigid, skin-4, skin-8), with or without tangents, for the surface or
// for the toon outline; a pixel stage for surfaces built for each
// combination of features in use (lighting, toon ramps, sphere maps,
// specular, maps), and a flat-colour one for outlines. Programs are built
// on first use and kept until the model system ends.
#include <cstdint>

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
constexpr int kAttribSdefC = 12;
constexpr int kAttribSdefR0 = 13;
constexpr int kAttribSdefR1 = 14;

// Texture units.
constexpr int kUnitDiffuse = 0;
constexpr int kUnitNormalMap = 1;
constexpr int kUnitSpecularMap = 2;
constexpr int kUnitToonDiffuse = 3;
constexpr int kUnitToonSpecular = 4;
constexpr int kUnitSphere = 5;
constexpr int kUnitShadowMap = 6;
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
  int texture_mul = -1, texture_add = -1, sphere_mul = -1, sphere_add = -1;
  int toon_mul = -1, toon_add = -1;
  int shadow_clip = -1, shadow_offset = -1;
};

// The features of a surface program, one bit each.
constexpr uint32_t kShaderFeatureLighting = 1u << 0;  // one directional light
constexpr uint32_t kShaderFeatureToon = 1u << 1;      // toon colour and ramp
constexpr uint32_t kShaderFeatureToonMultiply = 1u << 2;
constexpr uint32_t kShaderFeatureSphereAdd = 1u << 3;
constexpr uint32_t kShaderFeatureSphereMultiply = 1u << 4;
constexpr uint32_t kShaderFeatureSpecular = 1u << 5;
constexpr uint32_t kShaderFeatureSpecularRamp = 1u << 6;
constexpr uint32_t kShaderFeatureVertexDiffuse = 1u << 7;
constexpr uint32_t kShaderFeatureVertexSpecular = 1u << 8;
constexpr uint32_t kShaderFeatureNormalMap = 1u << 9;
constexpr uint32_t kShaderFeatureSpecularMap = 1u << 10;
constexpr uint32_t kShaderFeatureSecondLayer = 1u << 11;
// Alpha is above 0 on every pixel (opaque meshes): no discard, so the
// rasteriser can write depth before running the pixel stage.
constexpr uint32_t kShaderFeatureOpaque = 1u << 12;
// Material shapes change the texture, sphere and toon colours: each is taken
// times its mul factor plus its add factor (rgb), with the strength of the
// factors' alpha sum (0 leaves the texture no effect: white, or black for an
// added sphere).
constexpr uint32_t kShaderFeatureMaterialFactors = 1u << 13;
// The surface is darkened where the shadow map (kUnitShadowMap) finds it
// behind a shadow caster.
constexpr uint32_t kShaderFeatureShadow = 1u << 14;
constexpr uint32_t kShaderFeatureEnd = 1u << 15;

// The passes a program draws.
constexpr int kShaderPassSurface = 0;
constexpr int kShaderPassOutline = 1;
constexpr int kShaderPassDepth = 2;   // the self-shadow's map: depth alone
constexpr int kShaderPassGround = 3;  // the floor shadow's map: depth alone

// The program of a kind (0 rigid, 1 skin-4, 2 skin-8, 3 skin-4 with
// spherically blended vertices), with tangents or not,
// for the surface with the given features (pass kShaderPassSurface) or for
// another pass (features ignored); null when it cannot be built (a failed
// build is not tried again).
MODEL_SHADER* GetModelShader(int kind, int tangents, int pass, uint32_t features);
// Frees every program (the model system's end).
void ReleaseModelShaders();
