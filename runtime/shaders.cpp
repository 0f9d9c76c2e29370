/*
 * Builds and caches the GPU programs that draw models. GetModelShader prefixes kVertexSource with
 * KIND, TANGENTS, OUTLINE and FEATURE_ defines, pairs it with the pixel stage PixelSource picks
 * for the pass, and compiles the pair. FindUniforms then looks up the program's uniforms and binds
 * its samplers to fixed units. Each program lives in a map slot keyed by SlotKey. A slot also
 * remembers a failed build, so the build is not retried until ReleaseModelShaders empties the map.
 * A returned pointer stays valid until that release.
 */
#include "runtime/shaders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

// Vertex stage. KIND 0 transforms by the frame's world matrix (three rows in
// u_world); KIND 1 and 2 blend 4 or 8 bones of the palette, each bone byte
// being the first of the bone's three rows. KIND 3 is KIND 1 where a vertex
// whose a_sdef_c.w is 1 blends its two bones spherically: it turns about C
// by the two bones' rotations interpolated on the sphere (by the second
// bone's weight), and C moves with the weighted mean of its two points cr0,
// cr1 carried by their bones. The outline variant pushes every
// vertex out along its normal by the outline width times the vertex's
// outline scale (the third component of the first UV set).
const char* kVertexSource = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_diffuse;
layout(location = 3) in vec4 a_specular;
layout(location = 4) in vec4 a_uv0;
layout(location = 5) in vec4 a_uv1;
#if TANGENTS
layout(location = 6) in vec3 a_tangent;
layout(location = 7) in vec3 a_binormal;
#endif
#if KIND >= 1
layout(location = 8) in uvec4 a_bones0;
layout(location = 10) in vec4 a_weights0;
#endif
#if KIND == 2
layout(location = 9) in uvec4 a_bones1;
layout(location = 11) in vec4 a_weights1;
#endif
#if KIND == 3
layout(location = 12) in vec4 a_sdef_c;
layout(location = 13) in vec3 a_sdef_r0;
layout(location = 14) in vec3 a_sdef_r1;
#endif

uniform mat4 u_clip;
uniform vec4 u_world[3];
#if KIND >= 1
uniform vec4 u_bones[162];
#endif
uniform float u_outline_width;

out vec3 v_position;
out vec3 v_normal;
out vec4 v_diffuse;
out vec4 v_specular;
out vec2 v_uv0;
out vec2 v_uv1;
out vec3 v_tangent;
out vec3 v_binormal;
#if FEATURE_SHADOW && FEATURE_TOON
// The toon ramp's dark end, the same for every pixel: looked up once per
// vertex rather than once per pixel.
uniform sampler2D s_toon_diffuse;
flat out vec3 v_toon_dark;
#endif

vec3 Rows(vec4 r0, vec4 r1, vec4 r2, vec4 p) { return vec3(dot(r0, p), dot(r1, p), dot(r2, p)); }

#if KIND >= 1
vec3 Bone(uint b, vec4 p) {
  int i = min(int(b), 159);
  return Rows(u_bones[i], u_bones[i + 1], u_bones[i + 2], p);
}
#endif
#if KIND == 3
// The unit quaternion (x, y, z, w) of a bone's rotation (its rows' 3 x 3).
vec4 BoneQuaternion(uint b) {
  int i = min(int(b), 159);
  vec3 r0 = u_bones[i].xyz, r1 = u_bones[i + 1].xyz, r2 = u_bones[i + 2].xyz;
  float trace = r0.x + r1.y + r2.z;
  vec4 q;
  if (trace > 0.0) {
    float s = sqrt(trace + 1.0) * 2.0;
    q = vec4((r2.y - r1.z) / s, (r0.z - r2.x) / s, (r1.x - r0.y) / s, 0.25 * s);
  } else if (r0.x > r1.y && r0.x > r2.z) {
    float s = sqrt(1.0 + r0.x - r1.y - r2.z) * 2.0;
    q = vec4(0.25 * s, (r0.y + r1.x) / s, (r0.z + r2.x) / s, (r2.y - r1.z) / s);
  } else if (r1.y > r2.z) {
    float s = sqrt(1.0 + r1.y - r0.x - r2.z) * 2.0;
    q = vec4((r0.y + r1.x) / s, 0.25 * s, (r1.z + r2.y) / s, (r0.z - r2.x) / s);
  } else {
    float s = sqrt(1.0 + r2.z - r0.x - r1.y) * 2.0;
    q = vec4((r0.z + r2.x) / s, (r1.z + r2.y) / s, 0.25 * s, (r1.x - r0.y) / s);
  }
  return normalize(q);
}

vec4 Slerp(vec4 a, vec4 b, float t) {
  float d = dot(a, b);
  if (d < 0.0) {
    b = -b;
    d = -d;
  }
  if (d > 0.9995) return normalize(mix(a, b, t));
  float angle = acos(d);
  return (sin((1.0 - t) * angle) * a + sin(t * angle) * b) / sin(angle);
}

vec3 Turn(vec4 q, vec3 v) { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }
#endif

void main() {
  vec4 p = vec4(a_position, 1.0);
  vec4 n = vec4(a_normal, 0.0);
#if TANGENTS
  vec4 t = vec4(a_tangent, 0.0);
  vec4 b = vec4(a_binormal, 0.0);
#else
  vec4 t = vec4(0.0);
  vec4 b = vec4(0.0);
#endif
#if KIND == 0
#if OUTLINE
  p.xyz += a_normal * (u_outline_width * a_uv0.z);
#endif
  vec3 wp = Rows(u_world[0], u_world[1], u_world[2], p);
  vec3 wn = Rows(u_world[0], u_world[1], u_world[2], n);
  vec3 wt = Rows(u_world[0], u_world[1], u_world[2], t);
  vec3 wb = Rows(u_world[0], u_world[1], u_world[2], b);
#else
  vec3 wp = vec3(0.0), wn = vec3(0.0), wt = vec3(0.0), wb = vec3(0.0);
  for (int k = 0; k < 4; ++k) {
    float w = a_weights0[k];
    if (w != 0.0) {
      wp += w * Bone(a_bones0[k], p);
      wn += w * Bone(a_bones0[k], n);
      wt += w * Bone(a_bones0[k], t);
      wb += w * Bone(a_bones0[k], b);
    }
  }
#if KIND == 3
  if (a_sdef_c.w > 0.5) {
    float w0 = a_weights0[0], w1 = a_weights0[1];
    vec4 q = Slerp(BoneQuaternion(a_bones0[0]), BoneQuaternion(a_bones0[1]), w1);
    vec3 c = a_sdef_c.xyz;
    wp = Turn(q, p.xyz - c) + w0 * Bone(a_bones0[0], vec4(a_sdef_r0, 1.0)) +
         w1 * Bone(a_bones0[1], vec4(a_sdef_r1, 1.0));
    wn = Turn(q, n.xyz);
    wt = Turn(q, t.xyz);
    wb = Turn(q, b.xyz);
  }
#endif
#if KIND == 2
  for (int k = 0; k < 4; ++k) {
    float w = a_weights1[k];
    if (w != 0.0) {
      wp += w * Bone(a_bones1[k], p);
      wn += w * Bone(a_bones1[k], n);
      wt += w * Bone(a_bones1[k], t);
      wb += w * Bone(a_bones1[k], b);
    }
  }
#endif
#if OUTLINE
  wp += wn * (u_outline_width * a_uv0.z);
#endif
#endif
  gl_Position = u_clip * vec4(wp, 1.0);
  v_position = wp;
  v_normal = wn;
  v_diffuse = a_diffuse;
  v_specular = a_specular;
  v_uv0 = a_uv0.xy;
  v_uv1 = a_uv1.xy;
  v_tangent = wt;
  v_binormal = wb;
#if FEATURE_SHADOW && FEATURE_TOON
  v_toon_dark = min(textureLod(s_toon_diffuse, vec2(0.0), 0.0).rgb, vec3(0.8));
#endif
}
)";

// Pixel stage. Toon materials take their colour unlit (ambient plus diffuse
// under a fixed toon light), then texture, sphere map, the toon ramp looked
// up by the lit intensity (0 facing away from the light, 1 facing it, along
// the ramp's diagonal so that horizontal and vertical ramps both work), and
// the specular highlight, optionally through its own ramp. Other materials
// follow the fixed-function lighting of one directional light. The features
// are fixed per program (the FEATURE_ macros, from kShaderFeature bits): the
// software rasteriser runs both sides of a branch on a uniform, texture
// lookups included, so switched-off features must not be in the code.
const char* kFragmentSource = R"(
in vec3 v_position;
in vec3 v_normal;
in vec4 v_diffuse;
in vec4 v_specular;
in vec2 v_uv0;
in vec2 v_uv1;
in vec3 v_tangent;
in vec3 v_binormal;

uniform vec3 u_light_dir;
uniform vec4 u_light_diffuse;
uniform vec4 u_light_ambient;
uniform vec4 u_light_specular;
uniform vec3 u_eye;
uniform vec3 u_view_x;
uniform vec3 u_view_y;
uniform vec4 u_diffuse;
uniform vec4 u_ambient;
uniform vec4 u_specular;
uniform vec4 u_emissive;
uniform float u_power;
uniform float u_alpha_scale;
uniform vec3 u_toon_light;
#if FEATURE_MATERIAL_FACTORS
uniform vec4 u_texture_mul;
uniform vec4 u_texture_add;
uniform vec4 u_sphere_mul;
uniform vec4 u_sphere_add;
uniform vec4 u_toon_mul;
uniform vec4 u_toon_add;

// A colour changed by material shapes: times mul plus add, taken with the
// strength mul.a + add.a between the colour that has no effect (white for
// what multiplies, black for an added sphere) and that.
vec3 Factored(vec3 c, vec4 mul, vec4 add, vec3 neutral) {
  vec3 changed = clamp(c * mul.rgb + add.rgb, 0.0, 1.0);
  return mix(neutral, changed, clamp(mul.a + add.a, 0.0, 1.0));
}
#endif

uniform sampler2D s_diffuse;
uniform sampler2D s_normal_map;
uniform sampler2D s_specular_map;
uniform sampler2D s_toon_diffuse;
uniform sampler2D s_toon_specular;
#if FEATURE_SHADOW && FEATURE_TOON
flat in vec3 v_toon_dark;  // the toon ramp's dark end
#endif
uniform sampler2D s_sphere;
uniform sampler2D s_second_layer;
#if FEATURE_SHADOW
uniform mat4 u_shadow_clip;
uniform float u_shadow_offset;
uniform sampler2DShadow s_shadow;

// How much of the light reaches the point: one filtered comparison with
// the shadow map (the four nearest texels, weighted: an edge a texel soft),
// 1 outside the map. The point moves out along its normal against acne.
// One lookup rather than several: the lookups are a large share of a
// surface's cost on the software rasteriser.
float Visibility(vec3 n) {
  vec4 s = u_shadow_clip * vec4(v_position + n * u_shadow_offset, 1.0);
  vec3 c = s.xyz * 0.5 + 0.5;
  if (c.x <= 0.0 || c.y <= 0.0 || c.x >= 1.0 || c.y >= 1.0 || c.z >= 1.0) return 1.0;
  return texture(s_shadow, c);
}
#endif

out vec4 o_colour;

void main() {
  vec3 n = v_normal;
  float len = length(n);
  n = len > 0.0 ? n / len : vec3(0.0, 1.0, 0.0);
#if FEATURE_NORMAL_MAP
  {
    vec3 m = texture(s_normal_map, v_uv0).xyz * 2.0 - 1.0;
    vec3 bent = m.x * v_tangent + m.y * v_binormal + m.z * n;
    if (dot(bent, bent) > 0.0) n = normalize(bent);
  }
#endif
  vec3 to_light = -normalize(u_light_dir);
  float lit = dot(n, to_light);
#if FEATURE_SHADOW
  float visible = Visibility(n);
#else
  float visible = 1.0;
#endif
#if FEATURE_VERTEX_DIFFUSE
  vec4 diffuse = v_diffuse;
#else
  vec4 diffuse = u_diffuse;
#endif
#if FEATURE_VERTEX_SPECULAR
  vec4 specular = v_specular;
#else
  vec4 specular = u_specular;
#endif
  vec3 colour;
  float alpha = diffuse.a;
#if FEATURE_TOON
  colour = clamp(u_ambient.rgb + diffuse.rgb * u_toon_light + u_emissive.rgb, 0.0, 1.0);
#elif FEATURE_LIGHTING
  colour = clamp(diffuse.rgb * u_light_diffuse.rgb * max(lit, 0.0) * visible +
                 u_ambient.rgb * u_light_ambient.rgb + u_emissive.rgb, 0.0, 1.0);
#else
  colour = diffuse.rgb;
#endif
  vec4 texel = texture(s_diffuse, v_uv0);
#if FEATURE_MATERIAL_FACTORS
  texel.rgb = Factored(texel.rgb, u_texture_mul, u_texture_add, vec3(1.0));
#endif
  colour *= texel.rgb;
  alpha *= texel.a;
#if FEATURE_SECOND_LAYER
  {
    vec4 second = texture(s_second_layer, v_uv1);
    colour *= second.rgb;
    alpha *= second.a;
  }
#endif
#if FEATURE_SPHERE_ADD || FEATURE_SPHERE_MULTIPLY
  {
    vec2 suv = vec2(dot(n, u_view_x) * 0.5 + 0.5, 0.5 - dot(n, u_view_y) * 0.5);
    vec3 s = texture(s_sphere, suv).rgb;
#if FEATURE_MATERIAL_FACTORS && FEATURE_SPHERE_ADD
    s = Factored(s, u_sphere_mul, u_sphere_add, vec3(0.0));
#elif FEATURE_MATERIAL_FACTORS
    s = Factored(s, u_sphere_mul, u_sphere_add, vec3(1.0));
#endif
#if FEATURE_SPHERE_ADD
    colour = colour + s;
#else
    colour = colour * s;
#endif
  }
#endif
#if FEATURE_TOON
  {
    float t = clamp(0.5 + 0.5 * lit, 0.0, 1.0);
    vec3 ramp = texture(s_toon_diffuse, vec2(t, t)).rgb;
#if FEATURE_SHADOW
    // In the shadow the ramp's dark end, and at least a fixed shade where
    // the ramp is white there too.
    ramp = mix(min(ramp, v_toon_dark), ramp, visible);
#endif
#if FEATURE_MATERIAL_FACTORS
    ramp = Factored(ramp, u_toon_mul, u_toon_add, vec3(1.0));
#endif
#if FEATURE_TOON_MULTIPLY
    colour = colour * ramp;
#else
    colour = colour + ramp;
#endif
  }
#endif
#if FEATURE_SPECULAR
  {
    vec3 to_eye = normalize(u_eye - v_position);
    vec3 h = normalize(to_light + to_eye);
    float s = pow(max(dot(n, h), 0.0), max(u_power, 1.0));
    vec3 sc = specular.rgb * u_light_specular.rgb;
#if FEATURE_SPECULAR_MAP
    sc *= texture(s_specular_map, v_uv0).rgb;
#endif
#if FEATURE_SPECULAR_RAMP
    sc *= texture(s_toon_specular, vec2(s, s)).rgb;
#else
    sc *= vec3(s);
#endif
    colour += sc * visible;
  }
#endif
  alpha *= u_alpha_scale;
#if !FEATURE_OPAQUE
  if (alpha <= 0.0) discard;
#endif
  o_colour = vec4(clamp(colour, 0.0, 1.0), alpha);
}
)";

// Pixel stage of the outline pass: the outline's flat colour. Without the
// surface stage's texture lookups and without discarding (the drawing skips
// an outline whose alpha is 0), so the driver can test and write depth before
// running it.
const char* kOutlineFragmentSource = R"(
uniform vec4 u_diffuse;
uniform float u_alpha_scale;

out vec4 o_colour;

void main() { o_colour = vec4(u_diffuse.rgb, u_diffuse.a * u_alpha_scale); }
)";

// Pixel stage of the shadow map: depth alone, no colour.
const char* kDepthFragmentSource = R"(
void main() {}
)";

// A slot with tried set and no shader records a build that failed.
struct SHADER_SLOT {
  // Owning the shader through unique_ptr keeps its address fixed while the map grows.
  std::unique_ptr<MODEL_SHADER> shader;
  // Set before compiling, so a failure is recorded even though the shader stays null.
  bool tried = false;
};

// Slots by kind, tangents, outline and features (see SlotKey).
std::map<uint32_t, SHADER_SLOT>& Slots() {
  // std::map nodes never move, so pointers handed out earlier survive later insertions. Entries
  // are only created, on first request, never removed one by one.
  static std::map<uint32_t, SHADER_SLOT> slots;
  return slots;
}

// The low five bits hold kind x 8 + tangents x 4 + pass, and the features sit above them. For
// example, kind 3 with tangents and features 0b101 gives (5 << 5) | (28 + pass) = 188 + pass.
// Kinds and passes stay apart only while pass is below 4.
uint32_t SlotKey(int kind, int tangents, int pass, uint32_t features) {
  return (features << 5) | static_cast<uint32_t>(kind * 8 + (tangents ? 4 : 0) + pass);
}

// The FEATURE_ macros of the surface pixel stage.
std::string FeatureDefines(uint32_t features) {
  // Each feature bit maps to its FEATURE_ name. The order of the table does not matter, because
  // every name is emitted.
  static const std::pair<uint32_t, const char*> kNames[] = {
      {kShaderFeatureLighting, "LIGHTING"},
      {kShaderFeatureToon, "TOON"},
      {kShaderFeatureToonMultiply, "TOON_MULTIPLY"},
      {kShaderFeatureSphereAdd, "SPHERE_ADD"},
      {kShaderFeatureSphereMultiply, "SPHERE_MULTIPLY"},
      {kShaderFeatureSpecular, "SPECULAR"},
      {kShaderFeatureSpecularRamp, "SPECULAR_RAMP"},
      {kShaderFeatureVertexDiffuse, "VERTEX_DIFFUSE"},
      {kShaderFeatureVertexSpecular, "VERTEX_SPECULAR"},
      {kShaderFeatureNormalMap, "NORMAL_MAP"},
      {kShaderFeatureSpecularMap, "SPECULAR_MAP"},
      {kShaderFeatureSecondLayer, "SECOND_LAYER"},
      {kShaderFeatureOpaque, "OPAQUE"},
      {kShaderFeatureMaterialFactors, "MATERIAL_FACTORS"},
      {kShaderFeatureShadow, "SHADOW"},
  };
  // Every macro is defined, as 0 or 1, so each #if FEATURE_... in either stage sees a value. For
  // example, features holding only the toon bit give FEATURE_TOON 1 and all the others 0.
  std::string defines;
  for (const auto& [bit, name] : kNames) {
    // Bits that no entry names are ignored here. GetModelShader has already rejected feature
    // values at or above kShaderFeatureEnd.
    defines += std::string("#define FEATURE_") + name + ((features & bit) ? " 1\n" : " 0\n");
  }
  return defines;
}

// Stores each uniform's location in the shader for the drawing to use. Some names exist only in
// some variants: u_bones only for KIND 1 to 3, the mul/add factors only with
// FEATURE_MATERIAL_FACTORS, u_shadow_* only with FEATURE_SHADOW, and outline passes declare only
// u_diffuse and u_alpha_scale among the pixel uniforms.
void FindUniforms(MODEL_SHADER& s) {
  const plat::GpuProgram& p = s.program;
  s.clip = p.Uniform("u_clip");
  s.world = p.Uniform("u_world");
  s.bones = p.Uniform("u_bones");
  s.outline_width = p.Uniform("u_outline_width");
  s.light_dir = p.Uniform("u_light_dir");
  s.light_diffuse = p.Uniform("u_light_diffuse");
  s.light_ambient = p.Uniform("u_light_ambient");
  s.light_specular = p.Uniform("u_light_specular");
  s.eye = p.Uniform("u_eye");
  s.view_x = p.Uniform("u_view_x");
  s.view_y = p.Uniform("u_view_y");
  s.diffuse = p.Uniform("u_diffuse");
  s.ambient = p.Uniform("u_ambient");
  s.specular = p.Uniform("u_specular");
  s.emissive = p.Uniform("u_emissive");
  s.power = p.Uniform("u_power");
  s.alpha_scale = p.Uniform("u_alpha_scale");
  s.toon_light = p.Uniform("u_toon_light");
  s.texture_mul = p.Uniform("u_texture_mul");
  s.texture_add = p.Uniform("u_texture_add");
  s.sphere_mul = p.Uniform("u_sphere_mul");
  s.sphere_add = p.Uniform("u_sphere_add");
  s.toon_mul = p.Uniform("u_toon_mul");
  s.toon_add = p.Uniform("u_toon_add");
  s.shadow_clip = p.Uniform("u_shadow_clip");
  s.shadow_offset = p.Uniform("u_shadow_offset");
  // Sampler values are set through the program in use, so it is made current before the eight
  // sampler units are assigned. Each sampler is fixed to its unit once, when the shader is built.
  p.Use();
  plat::SetGpuUniform1i(p.Uniform("s_diffuse"), kUnitDiffuse);
  plat::SetGpuUniform1i(p.Uniform("s_normal_map"), kUnitNormalMap);
  plat::SetGpuUniform1i(p.Uniform("s_specular_map"), kUnitSpecularMap);
  plat::SetGpuUniform1i(p.Uniform("s_toon_diffuse"), kUnitToonDiffuse);
  plat::SetGpuUniform1i(p.Uniform("s_toon_specular"), kUnitToonSpecular);
  plat::SetGpuUniform1i(p.Uniform("s_sphere"), kUnitSphere);
  plat::SetGpuUniform1i(p.Uniform("s_second_layer"), kUnitSecondLayer);
  // The shadow sampler is a sampler2DShadow, so its unit must hold a depth texture that has
  // comparison enabled.
  plat::SetGpuUniform1i(p.Uniform("s_shadow"), kUnitShadowMap);
}

// The pixel stage of a pass.
std::string PixelSource(int pass, uint32_t features) {
  // The version line must come first in the source, so it is prepended before any define.
  const std::string version = "#version 330 core\n";
  // The depth and ground passes write depth only, so their pixel stage has an empty body and no
  // features.
  if (pass == kShaderPassDepth || pass == kShaderPassGround) return version + kDepthFragmentSource;
  // Every other non-surface pass is the outline pass. Its flat-colour stage takes u_diffuse times
  // u_alpha_scale and never discards.
  if (pass != kShaderPassSurface) return version + kOutlineFragmentSource;
  // Only the surface stage receives the FEATURE_ defines that switch its lighting, toon, sphere,
  // specular, shadow and factor code.
  return version + FeatureDefines(features) + kFragmentSource;
}

}  // namespace

// Returns the cached program for this combination, building it on the first request. Null means
// bad arguments or a build that failed now or earlier.
MODEL_SHADER* GetModelShader(int kind, int tangents, int pass, uint32_t features) {
  // Invalid arguments return null before any slot is created. Kinds 0 to 3 are the four names in
  // kNames.
  if (kind < 0 || kind > 3 || features >= kShaderFeatureEnd) return nullptr;
  if (pass < kShaderPassSurface || pass > kShaderPassGround) return nullptr;
  // Non-surface passes ignore features, so zeroing them makes every outline or depth request of
  // one kind and tangent setting share a single slot.
  if (pass != kShaderPassSurface) features = 0;
  // operator[] creates an empty slot on the first request for a key.
  SHADER_SLOT& slot = Slots()[SlotKey(kind, tangents, pass, features)];
  if (slot.shader) return slot.shader.get();
  // A combination that failed once keeps returning null without recompiling.
  if (slot.tried) return nullptr;
  slot.tried = true;
  // KIND picks the vertex blend: 0 uses the u_world rows, 1 blends four palette bones, 2 blends
  // eight, and 3 blends four with the spherical case for vertices whose a_sdef_c.w is 1. Bone
  // indexes are clamped to 159, so rows i to i + 2 stay inside u_bones[162].
  const std::string defines = "#version 330 core\n#define KIND " + std::to_string(kind) +
                              "\n#define TANGENTS " + std::to_string(tangents ? 1 : 0) +
                              "\n#define OUTLINE " + (pass == kShaderPassOutline ? "1" : "0") +
                              "\n";
  // The vertex stage gets the same feature defines as the pixel stage. FEATURE_SHADOW and
  // FEATURE_TOON decide whether it declares the flat v_toon_dark output that the surface pixel
  // stage then reads, so both stages must see the same bits.
  const std::string vs = defines + FeatureDefines(features) + kVertexSource;
  const std::string fs = PixelSource(pass, features);
  auto shader = std::make_unique<MODEL_SHADER>();
  static const char* const kNames[4] = {"rigid model", "skin-4 model", "skin-8 model",
                                        "skin-4 spherical model"};
  // On a failed build the new shader is destroyed here, and the slot keeps only its tried mark.
  if (shader->program.Create(vs.c_str(), fs.c_str(), kNames[kind]) != 0) return nullptr;
  FindUniforms(*shader);
  // The shader is stored only after its uniforms are found, so a shader in a slot is always ready
  // to use.
  slot.shader = std::move(shader);
  return slot.shader.get();
}

// Clearing drops the programs and the failure marks alike, so the next request for any combination
// builds it again. Any pointer returned earlier becomes invalid.
void ReleaseModelShaders() { Slots().clear(); }
