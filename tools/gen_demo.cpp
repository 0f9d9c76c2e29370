// Writes the viewer's demo model: a small, friendly chibi-style figure as a
// PMX file with its own textures and toon ramps, all drawn here in code.
//
//   gen_demo [output directory]   (default media/demo)
//
// The figure stands on y = 0 and is about 19 units tall, facing -z (the
// viewer's default camera side). It has a standard bone tree (centre, lower
// and upper body, neck, head, shoulders, arms, legs with leg IK and knee
// limits), twin tails and a skirt carried by rigid bodies and joints, and
// vertex morphs for the eyes and the mouth. Beside it goes her dance,
// demo000L.vmd: a four-second loop (steps, arm swings, a turn, a blink and
// a smile) that the viewer finds by its numbered name and plays.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"
#include "tools/image_fixtures.h"

namespace {

using fixtures::PmxModelDesc;
using fixtures::PmxVertexDesc;

constexpr float kPi = 3.14159265358979f;
// The outline ("edge") size of the materials: drawn as a line of about
// this many pixels (at least), the usual size for such models.
constexpr float kEdgeSize = 1.0f;

// ------------------------------------------------------------ small maths

VECTOR3F V(float x, float y, float z) { return VECTOR3F{x, y, z}; }
VECTOR3F operator+(VECTOR3F a, VECTOR3F b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }
VECTOR3F operator-(VECTOR3F a, VECTOR3F b) { return V(a.x - b.x, a.y - b.y, a.z - b.z); }
VECTOR3F operator*(VECTOR3F a, float s) { return V(a.x * s, a.y * s, a.z * s); }
float Length(VECTOR3F a) { return std::sqrt(Dot(a, a)); }
VECTOR3F Normalize(VECTOR3F a) {
  const float l = Length(a);
  return l > 1e-8f ? a * (1.0f / l) : V(0, 1, 0);
}
float Clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
float Smooth(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
VECTOR3F Lerp(VECTOR3F a, VECTOR3F b, float t) { return a + (b - a) * t; }

// ------------------------------------------------------------ bones

// Bone indices, in file order.
enum Bone : int32_t {
  kCenter,
  kLowerBody,
  kUpperBody,
  kNeck,
  kHead,
  kShoulderL,
  kArmL,
  kElbowL,
  kWristL,
  kShoulderR,
  kArmR,
  kElbowR,
  kWristR,
  kLegL,
  kKneeL,
  kAnkleL,
  kToeL,
  kLegR,
  kKneeR,
  kAnkleR,
  kToeR,
  kLegIkL,
  kLegIkR,
  kHair1L,
  kHair2L,
  kHairTipL,
  kHair1R,
  kHair2R,
  kHairTipR,
  kSkirtFront,
  kSkirtBack,
  kSkirtLeft,
  kSkirtRight,
  kBoneCount
};

// A vertex's skinning.
struct Skin {
  uint8_t type = 0;
  std::array<int32_t, 4> bones{0, -1, -1, -1};
  std::array<float, 4> weights{1.0f, 0.0f, 0.0f, 0.0f};
  VECTOR3F c{}, r0{}, r1{};
};
Skin One(int32_t bone) {
  Skin s;
  s.bones = {bone, -1, -1, -1};
  return s;
}
// Blends two bones; w is the weight of the first.
Skin Two(int32_t a, int32_t b, float w) {
  if (w >= 0.999f) return One(a);
  if (w <= 0.001f) return One(b);
  Skin s;
  s.type = 1;
  s.bones = {a, b, -1, -1};
  s.weights = {w, 1.0f - w, 0.0f, 0.0f};
  return s;
}

// ------------------------------------------------------------ the builder

class Figure {
 public:
  Figure() {
    d_.name = "タンドリアちゃん";
    d_.name_en = "Tandoria-chan";
    d_.comment = "Tandoria のデモモデル（自作）";
    d_.comment_en = "Tandoria demo model (our own work)";
    d_.encoding = 0;
    d_.vertex_index = 2;
    d_.texture_index = 1;
    d_.material_index = 1;
    d_.bone_index = 1;
    d_.morph_index = 1;
    d_.body_index = 1;
  }

  PmxModelDesc& desc() { return d_; }

  int32_t Texture(const std::string& path) {
    d_.textures.push_back(path);
    return static_cast<int32_t>(d_.textures.size() - 1);
  }

  // Starts a material: the faces added until the next one use it.
  fixtures::PmxMaterialDesc& Material(const std::string& name, const std::string& name_en) {
    Close();
    fixtures::PmxMaterialDesc m;
    m.name = name;
    m.name_en = name_en;
    d_.materials.push_back(m);
    first_index_ = d_.indices.size();
    return d_.materials.back();
  }
  void Close() {
    if (!d_.materials.empty()) {
      d_.materials.back().index_count = static_cast<uint32_t>(d_.indices.size() - first_index_);
    }
  }

  uint32_t Vertex(VECTOR3F p, VECTOR3F n, float u, float v, const Skin& skin, float edge = 1.0f) {
    PmxVertexDesc vx;
    vx.position = p;
    vx.normal = Normalize(n);
    vx.u = u;
    vx.v = v;
    vx.weight_type = skin.type;
    vx.bones = skin.bones;
    vx.weights = skin.weights;
    vx.sdef_c = skin.c;
    vx.sdef_r0 = skin.r0;
    vx.sdef_r1 = skin.r1;
    vx.edge_scale = edge;
    d_.vertices.push_back(vx);
    return static_cast<uint32_t>(d_.vertices.size() - 1);
  }

  // A triangle facing the way its vertices' normals point (clockwise seen
  // from the front, as Direct3D draws front faces); degenerate ones are
  // dropped.
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    const VECTOR3F pa = d_.vertices[a].position, pb = d_.vertices[b].position,
                   pc = d_.vertices[c].position;
    const VECTOR3F face = Cross(pb - pa, pc - pa);
    if (Length(face) < 1e-7f) return;
    const VECTOR3F n = d_.vertices[a].normal + d_.vertices[b].normal + d_.vertices[c].normal;
    if (Dot(face, n) < 0.0f) std::swap(b, c);
    d_.indices.insert(d_.indices.end(), {a, b, c});
  }

  // A grid surface over (u, v) in [0, 1]^2 with nu x nv cells. Returns the
  // first vertex; vertices are laid out row by row ((nu + 1) per row).
  struct Surface {
    int nu = 16, nv = 8;
    std::function<VECTOR3F(float u, float v)> position;
    std::function<VECTOR3F(float u, float v, VECTOR3F p)> normal;  // outward
    std::function<std::pair<float, float>(float u, float v)> uv;
    std::function<Skin(float u, float v, VECTOR3F p)> skin;
    float edge = 1.0f;
  };
  uint32_t Add(const Surface& s) {
    const uint32_t first = static_cast<uint32_t>(d_.vertices.size());
    for (int j = 0; j <= s.nv; ++j) {
      for (int i = 0; i <= s.nu; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(s.nu);
        const float v = static_cast<float>(j) / static_cast<float>(s.nv);
        const VECTOR3F p = s.position(u, v);
        const auto [tu, tv] = s.uv ? s.uv(u, v) : std::pair<float, float>{u, v};
        Vertex(p, s.normal(u, v, p), tu, tv, s.skin(u, v, p), s.edge);
      }
    }
    const uint32_t row = static_cast<uint32_t>(s.nu + 1);
    for (int j = 0; j < s.nv; ++j) {
      for (int i = 0; i < s.nu; ++i) {
        const uint32_t a = first + static_cast<uint32_t>(j) * row + static_cast<uint32_t>(i);
        Triangle(a, a + 1, a + row + 1);
        Triangle(a, a + row + 1, a + row);
      }
    }
    return first;
  }

  // An ellipsoid (or a band of it between two polar angles), poles on y.
  uint32_t Ellipsoid(VECTOR3F c, VECTOR3F r, int nu, int nv,
                     const std::function<Skin(VECTOR3F)>& skin,
                     std::function<std::pair<float, float>(float u, float v)> uv = nullptr) {
    Surface s;
    s.uv = std::move(uv);
    s.nu = nu;
    s.nv = nv;
    s.position = [=](float u, float v) {
      const float phi = 2.0f * kPi * u, theta = kPi * v;
      return c + V(r.x * std::sin(theta) * std::sin(phi), r.y * std::cos(theta),
                   -r.z * std::sin(theta) * std::cos(phi));
    };
    s.normal = [=](float, float, VECTOR3F p) {
      const VECTOR3F q = p - c;
      return V(q.x / (r.x * r.x), q.y / (r.y * r.y), q.z / (r.z * r.z));
    };
    s.skin = [=](float, float, VECTOR3F p) { return skin(p); };
    return Add(s);
  }

  // A round tube along a polyline with a radius per point, closed by
  // half-spheres at both ends. t runs 0..1 along the tube (for the skin).
  uint32_t Tube(const std::vector<VECTOR3F>& path, const std::vector<float>& radii, int around,
                int along, const std::function<Skin(float t, VECTOR3F p)>& skin, float v0 = 0.0f,
                float v1 = 1.0f) {
    // Arc length parameterisation of the polyline.
    std::vector<float> at(path.size(), 0.0f);
    for (size_t i = 1; i < path.size(); ++i) at[i] = at[i - 1] + Length(path[i] - path[i - 1]);
    const float total = at.back();
    auto sample = [&](float s, VECTOR3F& p, VECTOR3F& tangent, float& r) {
      s = std::min(std::max(s, 0.0f), total);
      size_t k = 0;
      while (k + 2 < path.size() && at[k + 1] < s) ++k;
      const float t = (s - at[k]) / std::max(at[k + 1] - at[k], 1e-6f);
      p = Lerp(path[k], path[k + 1], t);
      tangent = Normalize(path[k + 1] - path[k]);
      r = radii[k] + (radii[k + 1] - radii[k]) * t;
    };
    // Rows: a cap of half-sphere rings, the body, the other cap.
    struct Ring {
      VECTOR3F centre, tangent;
      float radius, lift;  // lift: how much the normal leans along the tangent
      float t;
    };
    std::vector<Ring> rings;
    const int cap = 4;
    {
      VECTOR3F p, tn;
      float r;
      sample(0.0f, p, tn, r);
      for (int k = cap; k >= 1; --k) {
        const float a = 0.5f * kPi * static_cast<float>(k) / static_cast<float>(cap);
        rings.push_back(Ring{p - tn * (r * std::sin(a)), tn, r * std::cos(a), -std::sin(a), 0.0f});
      }
    }
    for (int k = 0; k <= along; ++k) {
      const float s = total * static_cast<float>(k) / static_cast<float>(along);
      VECTOR3F p, tn;
      float r;
      sample(s, p, tn, r);
      rings.push_back(Ring{p, tn, r, 0.0f, s / total});
    }
    {
      VECTOR3F p, tn;
      float r;
      sample(total, p, tn, r);
      for (int k = 1; k <= cap; ++k) {
        const float a = 0.5f * kPi * static_cast<float>(k) / static_cast<float>(cap);
        rings.push_back(Ring{p + tn * (r * std::sin(a)), tn, r * std::cos(a), std::sin(a), 1.0f});
      }
    }
    const uint32_t first = static_cast<uint32_t>(d_.vertices.size());
    const uint32_t row = static_cast<uint32_t>(around + 1);
    for (size_t j = 0; j < rings.size(); ++j) {
      const Ring& g = rings[j];
      // A frame around the tangent: side is horizontal where it can be.
      VECTOR3F side = Cross(V(0, 0, 1), g.tangent);
      if (Length(side) < 1e-3f) side = Cross(V(1, 0, 0), g.tangent);
      side = Normalize(side);
      const VECTOR3F front = Normalize(Cross(g.tangent, side));
      for (int i = 0; i <= around; ++i) {
        const float phi = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(around);
        const VECTOR3F radial = side * std::cos(phi) + front * std::sin(phi);
        const VECTOR3F p = g.centre + radial * g.radius;
        const float c = std::sqrt(std::max(0.0f, 1.0f - g.lift * g.lift));
        const VECTOR3F n = radial * c + g.tangent * g.lift;
        const float v =
            v0 + (v1 - v0) * static_cast<float>(j) / static_cast<float>(rings.size() - 1);
        Vertex(p, n, static_cast<float>(i) / static_cast<float>(around), v, skin(g.t, p));
      }
    }
    for (size_t j = 0; j + 1 < rings.size(); ++j) {
      for (int i = 0; i < around; ++i) {
        const uint32_t a = first + static_cast<uint32_t>(j) * row + static_cast<uint32_t>(i);
        Triangle(a, a + 1, a + row + 1);
        Triangle(a, a + row + 1, a + row);
      }
    }
    return first;
  }

  std::vector<uint8_t> Write() {
    Close();
    return fixtures::WritePmx(d_);
  }

 private:
  PmxModelDesc d_;
  size_t first_index_ = 0;
};

// ------------------------------------------------------------ the figure's measures

const VECTOR3F kHeadCentre = V(0.0f, 14.4f, 0.0f);
const VECTOR3F kHeadRadii = V(3.9f, 3.6f, 3.7f);
constexpr float kFeatureLift = 0.045f;  // eyes and mouth sit just above the skin

// A point on the head's surface (lifted by `lift`) in the direction of q.
VECTOR3F OnHead(VECTOR3F q, float lift) {
  const VECTOR3F d = q - kHeadCentre;
  const float k = std::sqrt(d.x * d.x / (kHeadRadii.x * kHeadRadii.x) +
                            d.y * d.y / (kHeadRadii.y * kHeadRadii.y) +
                            d.z * d.z / (kHeadRadii.z * kHeadRadii.z));
  return kHeadCentre + d * ((1.0f + lift / 3.7f) / k);
}
VECTOR3F HeadNormal(VECTOR3F p) {
  const VECTOR3F q = p - kHeadCentre;
  return Normalize(V(q.x / (kHeadRadii.x * kHeadRadii.x), q.y / (kHeadRadii.y * kHeadRadii.y),
                     q.z / (kHeadRadii.z * kHeadRadii.z)));
}
// A point in front of the face: x right, y up, on a plane in front of the
// head, then laid onto the head.
VECTOR3F Face(float x, float y, float lift) { return OnHead(kHeadCentre + V(x, y, -4.0f), lift); }

// Eye shapes: the disc of an open eye and where its points go for a blink
// and for a happy (arched) eye. (x, y) in [-1, 1]^2 of the eye's box.
constexpr float kEyeX = 1.45f, kEyeY = -0.55f, kEyeW = 0.78f, kEyeH = 1.05f;
constexpr float kEyeRound = 0.6f;  // how much the eye box narrows towards its top and bottom
VECTOR3F EyePoint(float side, float x, float y, int shape) {
  float ey = y;
  if (shape == 1) {  // closed: a thin line, its ends drooping a little
    ey = -0.15f + 0.08f * y - 0.2f * x * x;
  } else if (shape == 2) {  // happy: an arch
    ey = -0.2f + 0.12f * y + 0.45f * (1.0f - x * x);
  }
  return Face(side * kEyeX + x * kEyeW, kEyeY + ey * kEyeH, kFeatureLift);
}

// Mouth shapes along x in [-1, 1], across y in [-1, 1].
constexpr float kMouthY = -2.15f, kMouthW = 0.55f;
VECTOR3F MouthPoint(float x, float y, int shape) {
  float w = kMouthW, centre = 0.12f * x * x, half = 0.07f + 0.03f * (1.0f - x * x);
  if (shape == 1) {  // smile: wider, corners up, a little open
    w *= 1.3f;
    centre = 0.32f * x * x - 0.08f;
    half = 0.07f + 0.16f * (1.0f - x * x);
  } else if (shape == 2) {  // "a": open
    w *= 0.95f;
    centre = -0.3f + 0.1f * x * x;
    half = 0.08f + 0.42f * std::sqrt(std::max(0.0f, 1.0f - x * x));
  }
  return Face(x * w, kMouthY + centre + y * half, kFeatureLift * 1.2f);
}

// ------------------------------------------------------------ textures

using fixtures::Rgba;

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;  // RGBA, top-down
  Canvas(int width, int height, Rgba fill)
      : w(width), h(height), px(static_cast<size_t>(width * height) * 4) {
    for (int i = 0; i < w * h; ++i) std::copy(fill.begin(), fill.end(), px.begin() + i * 4);
  }
  void Blend(int x, int y, Rgba c, float a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.0f) return;
    uint8_t* p = &px[static_cast<size_t>(y * w + x) * 4];
    for (int k = 0; k < 3; ++k)
      p[k] = static_cast<uint8_t>(p[k] + (c[static_cast<size_t>(k)] - p[k]) * std::min(a, 1.0f));
  }
  // A soft-edged ellipse.
  void Ellipse(float cx, float cy, float rx, float ry, Rgba c, float alpha = 1.0f,
               float soft = 1.5f) {
    for (int y = static_cast<int>(cy - ry - 2); y <= static_cast<int>(cy + ry + 2); ++y) {
      for (int x = static_cast<int>(cx - rx - 2); x <= static_cast<int>(cx + rx + 2); ++x) {
        const float dx = (static_cast<float>(x) + 0.5f - cx) / rx,
                    dy = (static_cast<float>(y) + 0.5f - cy) / ry;
        const float d = (std::sqrt(dx * dx + dy * dy) - 1.0f) * std::min(rx, ry);
        Blend(x, y, c, alpha * Clamp01(0.5f - d / soft));
      }
    }
  }
  std::vector<uint8_t> Bmp() const {
    fixtures::BmpLayout layout;
    layout.width = w;
    layout.height = h;
    layout.bpp = 24;
    return fixtures::WriteBmp(layout, px);
  }
};

Rgba Mix(Rgba a, Rgba b, float t) {
  Rgba out{};
  for (size_t k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(a[k] + (b[k] - a[k]) * Clamp01(t));
  return out;
}

constexpr Rgba kSkin{255, 231, 216, 255};

// The head's texture over longitude (u, front at 0.5) and polar angle (v).
Canvas FaceTexture() {
  Canvas c(512, 256, kSkin);
  const auto x_of = [&](float u) { return u * 512.0f; };
  const auto y_of = [&](float v) { return v * 256.0f; };
  // Cheeks.
  for (float side : {-1.0f, 1.0f}) {
    c.Ellipse(x_of(0.5f + side * 0.082f), y_of(0.615f), 20.0f, 9.0f, Rgba{255, 170, 170, 255},
              0.55f, 8.0f);
  }
  // Eyebrows: thin soft arcs.
  for (float side : {-1.0f, 1.0f}) {
    for (int i = -12; i <= 12; ++i) {
      const float t = static_cast<float>(i) / 12.0f;
      c.Ellipse(x_of(0.5f + side * 0.062f) + t * 16.0f,
                y_of(0.415f) + 3.0f * t * t - side * t * 1.5f, 2.2f, 1.6f, Rgba{120, 80, 60, 255},
                0.85f, 1.2f);
    }
  }
  // A hint of a nose.
  c.Ellipse(x_of(0.5f), y_of(0.585f), 2.0f, 1.5f, Rgba{235, 180, 165, 255}, 0.7f, 1.5f);
  return c;
}

// The eye: a large iris with a soft gradient, pupil and highlights.
Canvas EyeTexture() {
  Canvas c(128, 128, Rgba{255, 255, 255, 255});
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const float dx = (static_cast<float>(x) - 64.0f) / 64.0f,
                  dy = (static_cast<float>(y) - 64.0f) / 64.0f;
      const float r = std::sqrt(dx * dx + dy * dy);
      // Iris: dark at the top, bright teal at the bottom.
      const Rgba top{40, 40, 90, 255}, bottom{60, 170, 190, 255};
      Rgba col = Mix(top, bottom, (dy + 0.6f) / 1.4f);
      col = Mix(col, Rgba{25, 25, 50, 255}, Smooth(0.82f, 0.98f, r));
      c.Blend(x, y, col, 1.0f);
    }
  }
  c.Ellipse(64, 66, 22, 26, Rgba{20, 20, 40, 255}, 0.9f, 3.0f);     // pupil
  c.Ellipse(44, 40, 14, 16, Rgba{255, 255, 255, 255}, 1.0f, 2.0f);  // highlights
  c.Ellipse(84, 88, 7, 7, Rgba{255, 255, 255, 255}, 0.85f, 2.0f);
  return c;
}

// Hair: a warm pink-brown with soft vertical strands.
Canvas HairTexture() {
  Canvas c(256, 256, Rgba{0, 0, 0, 255});
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const float u = static_cast<float>(x) / 256.0f;
      const float strands = 0.5f + 0.25f * std::sin(u * 2.0f * kPi * 24.0f) +
                            0.25f * std::sin(u * 2.0f * kPi * 7.0f + 1.3f);
      Rgba base = Mix(Rgba{238, 150, 120, 255}, Rgba{250, 190, 160, 255}, strands);
      base = Mix(base, Rgba{215, 115, 100, 255},
                 Smooth(0.55f, 1.0f, static_cast<float>(y) / 256.0f) * 0.6f);
      c.Blend(x, y, base, 1.0f);
    }
  }
  return c;
}

// Clothes: a navy dress with a white sailor collar band and a red bow at
// the front (u 0.5), over u around the body and v down the body.
Canvas ClothTexture() {
  Canvas c(256, 256, Rgba{52, 74, 140, 255});
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const float v = static_cast<float>(y) / 256.0f;
      // Collar: the top band, with a stripe.
      if (v < 0.2f) c.Blend(x, y, Rgba{248, 248, 252, 255}, 1.0f);
      if (v > 0.15f && v < 0.17f) c.Blend(x, y, Rgba{52, 74, 140, 255}, 1.0f);
      // Hem stripe (used by the skirt: v near 1).
      if (v > 0.9f && v < 0.94f) c.Blend(x, y, Rgba{248, 248, 252, 255}, 1.0f);
    }
  }
  // The bow.
  c.Ellipse(128 - 14, 50, 14, 9, Rgba{220, 40, 60, 255}, 1.0f, 2.0f);
  c.Ellipse(128 + 14, 50, 14, 9, Rgba{220, 40, 60, 255}, 1.0f, 2.0f);
  c.Ellipse(128, 50, 6, 7, Rgba{190, 20, 40, 255}, 1.0f, 1.5f);
  return c;
}

// A toon ramp: lit at the top, the shadow colour at the bottom, with a
// short soft step between them.
Canvas ToonRamp(Rgba shadow) {
  Canvas c(32, 32, Rgba{255, 255, 255, 255});
  for (int y = 0; y < 32; ++y) {
    const float t = Smooth(13.0f, 18.0f, static_cast<float>(y));
    for (int x = 0; x < 32; ++x) c.Blend(x, y, shadow, t);
  }
  return c;
}

// ------------------------------------------------------------ building

struct BoneDef {
  const char* name;
  const char* name_en;
  VECTOR3F position;
  int32_t parent;
  int32_t tail;  // bone index, -1 for none
};

void AddBones(Figure& f) {
  const BoneDef bone_defs[kBoneCount] = {
      {"センター", "center", V(0, 7.0f, 0), -1, kUpperBody},
      {"下半身", "lower body", V(0, 7.3f, 0), kCenter, -1},
      {"上半身", "upper body", V(0, 7.3f, 0), kCenter, kNeck},
      {"首", "neck", V(0, 10.6f, 0), kUpperBody, kHead},
      {"頭", "head", V(0, 11.4f, 0), kNeck, -1},
      {"左肩", "shoulder_L", V(0.9f, 10.3f, 0), kUpperBody, kArmL},
      {"左腕", "arm_L", V(1.8f, 10.1f, 0), kShoulderL, kElbowL},
      {"左ひじ", "elbow_L", V(2.7f, 7.9f, 0), kArmL, kWristL},
      {"左手首", "wrist_L", V(3.35f, 6.1f, 0), kElbowL, -1},
      {"右肩", "shoulder_R", V(-0.9f, 10.3f, 0), kUpperBody, kArmR},
      {"右腕", "arm_R", V(-1.8f, 10.1f, 0), kShoulderR, kElbowR},
      {"右ひじ", "elbow_R", V(-2.7f, 7.9f, 0), kArmR, kWristR},
      {"右手首", "wrist_R", V(-3.35f, 6.1f, 0), kElbowR, -1},
      {"左足", "leg_L", V(0.85f, 6.5f, 0), kLowerBody, kKneeL},
      {"左ひざ", "knee_L", V(0.9f, 3.5f, 0), kLegL, kAnkleL},
      {"左足首", "ankle_L", V(0.95f, 0.9f, 0), kKneeL, kToeL},
      {"左つま先", "toe_L", V(0.95f, 0.1f, -1.0f), kAnkleL, -1},
      {"右足", "leg_R", V(-0.85f, 6.5f, 0), kLowerBody, kKneeR},
      {"右ひざ", "knee_R", V(-0.9f, 3.5f, 0), kLegR, kAnkleR},
      {"右足首", "ankle_R", V(-0.95f, 0.9f, 0), kKneeR, kToeR},
      {"右つま先", "toe_R", V(-0.95f, 0.1f, -1.0f), kAnkleR, -1},
      {"左足ＩＫ", "leg IK_L", V(0.95f, 0.9f, 0), -1, -1},
      {"右足ＩＫ", "leg IK_R", V(-0.95f, 0.9f, 0), -1, -1},
      {"左髪１", "hair1_L", V(3.9f, 15.6f, 0.9f), kHead, kHair2L},
      {"左髪２", "hair2_L", V(4.6f, 12.2f, 1.2f), kHair1L, kHairTipL},
      {"左髪先", "hair tip_L", V(4.8f, 8.4f, 1.4f), kHair2L, -1},
      {"右髪１", "hair1_R", V(-3.9f, 15.6f, 0.9f), kHead, kHair2R},
      {"右髪２", "hair2_R", V(-4.6f, 12.2f, 1.2f), kHair1R, kHairTipR},
      {"右髪先", "hair tip_R", V(-4.8f, 8.4f, 1.4f), kHair2R, -1},
      {"スカート前", "skirt_F", V(0, 7.0f, -1.7f), kLowerBody, -1},
      {"スカート後", "skirt_B", V(0, 7.0f, 1.7f), kLowerBody, -1},
      {"スカート左", "skirt_L", V(1.9f, 7.0f, 0), kLowerBody, -1},
      {"スカート右", "skirt_R", V(-1.9f, 7.0f, 0), kLowerBody, -1},
  };
  PmxModelDesc& d = f.desc();
  for (const BoneDef& s : bone_defs) {
    fixtures::PmxBoneDesc b;
    b.name = s.name;
    b.name_en = s.name_en;
    b.position = s.position;
    b.parent = s.parent;
    b.flags = 0x001A;  // rotatable, visible, operable
    if (s.tail >= 0) {
      b.flags |= 0x0001;
      b.tail_bone = s.tail;
    } else {
      b.tail_offset = V(0, 0, 0);
    }
    d.bones.push_back(b);
  }
  d.bones[kCenter].flags |= 0x0004;  // movable
  d.bones[kLowerBody].tail_offset = V(0, -1.2f, 0);
  d.bones[kHead].tail_offset = V(0, 2.5f, 0);
  // Skirt and hair tips point down.
  for (int b : {kSkirtFront, kSkirtBack, kSkirtLeft, kSkirtRight}) {
    d.bones[static_cast<size_t>(b)].tail_offset = V(0, -2.0f, 0);
  }
  // Leg IK: the ankle is brought to the IK bone through the knee (which
  // only bends backwards) and the leg.
  const int32_t iks[2][3] = {{kLegIkL, kAnkleL, kKneeL}, {kLegIkR, kAnkleR, kKneeR}};
  for (const auto& ik : iks) {
    fixtures::PmxBoneDesc& b = d.bones[static_cast<size_t>(ik[0])];
    b.flags = 0x003E;  // rotatable, movable, visible, operable, IK
    b.tail_offset = V(0, 0, 1.0f);
    b.ik_target = ik[1];
    b.ik_loops = 40;
    b.ik_limit = 2.0f;
    fixtures::PmxIkLinkDesc knee;
    knee.bone = ik[2];
    knee.limit = 1;
    knee.lower = V(-kPi, 0, 0);
    knee.upper = V(-0.008726646f, 0, 0);
    fixtures::PmxIkLinkDesc leg;
    leg.bone = ik[2] - 1;
    b.ik_links = {knee, leg};
  }
}

// Weights along a limb: the first bone up to `a`, a blend to the second up
// to `b`.
Skin Limb(int32_t first, int32_t second, float t, float a, float b) {
  return Two(first, second, 1.0f - Smooth(a, b, t));
}

void AddHead(Figure& f, int32_t face_texture) {
  fixtures::PmxMaterialDesc& m = f.Material("顔", "face");
  m.diffuse = COLOR4F{1.0f, 1.0f, 1.0f, 1.0f};
  m.ambient = V(0.4f, 0.4f, 0.4f);
  m.specular = V(0.0f, 0.0f, 0.0f);
  m.texture = face_texture;
  m.shared_toon = 0;
  Figure::Surface s;
  s.nu = 48;
  s.nv = 28;
  s.position = [](float u, float v) {
    const float phi = 2.0f * kPi * u, theta = kPi * v;
    return kHeadCentre + V(kHeadRadii.x * std::sin(theta) * std::sin(phi - kPi),
                           kHeadRadii.y * std::cos(theta),
                           -kHeadRadii.z * std::sin(theta) * std::cos(phi - kPi));
  };
  s.normal = [](float, float, VECTOR3F p) { return HeadNormal(p); };
  s.skin = [](float, float, VECTOR3F) { return One(kHead); };
  f.Add(s);
}

struct FeatureRanges {
  uint32_t eyes_first = 0, eyes_count = 0;
  uint32_t mouth_first = 0, mouth_count = 0;
};

constexpr int kEyeU = 14, kEyeV = 6, kMouthU = 14, kMouthV = 2;

// The eye discs: (u, v) over the eye's box, both eyes in one run.
void AddEyes(Figure& f, int32_t eye_texture, FeatureRanges& r) {
  fixtures::PmxMaterialDesc& m = f.Material("目", "eyes");
  m.diffuse = COLOR4F{1.0f, 1.0f, 1.0f, 1.0f};
  m.ambient = V(0.4f, 0.4f, 0.4f);
  m.specular = V(0.0f, 0.0f, 0.0f);
  m.flags = 0;  // no outline
  m.texture = eye_texture;
  m.shared_toon = 0;
  r.eyes_first = static_cast<uint32_t>(f.desc().vertices.size());
  for (float side : {-1.0f, 1.0f}) {
    Figure::Surface s;
    s.nu = kEyeU;
    s.nv = kEyeV;
    s.position = [side](float u, float v) {
      const float x = 2.0f * u - 1.0f, y = 1.0f - 2.0f * v;
      // Round the box's corners into an egg shape.
      const float k = std::sqrt(std::max(0.0f, 1.0f - kEyeRound * y * y));
      return EyePoint(side, x * k, y, 0);
    };
    s.normal = [](float, float, VECTOR3F p) { return HeadNormal(p); };
    s.skin = [](float, float, VECTOR3F) { return One(kHead); };
    s.edge = 0.0f;
    f.Add(s);
  }
  r.eyes_count = static_cast<uint32_t>(f.desc().vertices.size()) - r.eyes_first;
}

void AddMouth(Figure& f, FeatureRanges& r) {
  fixtures::PmxMaterialDesc& m = f.Material("口", "mouth");
  m.diffuse = COLOR4F{0.75f, 0.25f, 0.3f, 1.0f};
  m.ambient = V(0.3f, 0.1f, 0.12f);
  m.specular = V(0.0f, 0.0f, 0.0f);
  m.flags = 0;
  m.shared_toon = 0;
  r.mouth_first = static_cast<uint32_t>(f.desc().vertices.size());
  Figure::Surface s;
  s.nu = kMouthU;
  s.nv = kMouthV;
  s.position = [](float u, float v) { return MouthPoint(2.0f * u - 1.0f, 1.0f - 2.0f * v, 0); };
  s.normal = [](float, float, VECTOR3F p) { return HeadNormal(p); };
  s.skin = [](float, float, VECTOR3F) { return One(kHead); };
  s.edge = 0.0f;
  f.Add(s);
  r.mouth_count = static_cast<uint32_t>(f.desc().vertices.size()) - r.mouth_first;
}

void AddHair(Figure& f, int32_t hair_texture) {
  fixtures::PmxMaterialDesc& m = f.Material("髪", "hair");
  m.diffuse = COLOR4F{1.0f, 1.0f, 1.0f, 1.0f};
  m.ambient = V(0.4f, 0.4f, 0.4f);
  m.specular = V(0.12f, 0.12f, 0.12f);
  m.power = 40.0f;
  m.texture = hair_texture;
  m.shared_toon = 0;
  // The cap: the head's shape a little larger, reaching down to the brow
  // at the front (with a fringe) and below the ears at the back.
  const VECTOR3F rr = V(kHeadRadii.x + 0.35f, kHeadRadii.y + 0.4f, kHeadRadii.z + 0.4f);
  const VECTOR3F c = kHeadCentre + V(0, 0.1f, 0.05f);
  Figure::Surface s;
  s.nu = 64;
  s.nv = 20;
  auto reach = [](float phi) {                       // phi 0 at the front
    const float back = 0.5f - 0.5f * std::cos(phi);  // 0 front, 1 back
    float theta = 0.95f + 1.55f * Smooth(0.03f, 0.5f, back);
    // The fringe: rounded locks over the forehead.
    const float front = 1.0f - Smooth(0.15f, 0.45f, back);
    theta += front * 0.2f * std::fabs(std::sin(phi * 5.0f));
    return theta;
  };
  s.position = [=](float u, float v) {
    const float phi = 2.0f * kPi * u, theta = reach(phi) * v;
    // The locks of the fringe are pulled in towards the face a little.
    const float pull = 1.0f - 0.05f * Smooth(0.75f, 1.0f, v) * (0.5f + 0.5f * std::cos(phi));
    return c + V(rr.x * std::sin(theta) * std::sin(phi) * pull, rr.y * std::cos(theta),
                 -rr.z * std::sin(theta) * std::cos(phi) * pull);
  };
  s.normal = [=](float, float, VECTOR3F p) {
    const VECTOR3F q = p - c;
    return V(q.x / (rr.x * rr.x), q.y / (rr.y * rr.y), q.z / (rr.z * rr.z));
  };
  s.uv = [](float u, float v) { return std::pair<float, float>{u, v}; };
  s.skin = [](float, float, VECTOR3F) { return One(kHead); };
  f.Add(s);
  // Side locks framing the face.
  for (float side : {1.0f, -1.0f}) {
    f.Tube({V(side * 2.9f, 16.6f, -2.1f), V(side * 3.5f, 14.6f, -2.35f),
            V(side * 3.6f, 12.6f, -2.1f), V(side * 3.4f, 11.2f, -1.9f)},
           {0.35f, 0.45f, 0.32f, 0.08f}, 12, 10, [](float, VECTOR3F) { return One(kHead); });
  }
  // Twin tails hanging from the sides of the head.
  for (float side : {1.0f, -1.0f}) {
    const int32_t h1 = side > 0 ? kHair1L : kHair1R, h2 = side > 0 ? kHair2L : kHair2R;
    const std::vector<VECTOR3F> path = {V(side * 3.7f, 15.8f, 0.9f), V(side * 4.4f, 14.2f, 1.1f),
                                        V(side * 4.7f, 12.0f, 1.25f), V(side * 4.8f, 9.8f, 1.35f),
                                        V(side * 4.6f, 8.0f, 1.4f)};
    const std::vector<float> radii = {0.75f, 1.05f, 0.95f, 0.6f, 0.12f};
    f.Tube(path, radii, 16, 16,
           [=](float t, VECTOR3F) { return t < 0.08f ? One(h1) : Limb(h1, h2, t, 0.3f, 0.5f); });
  }
}

void AddRibbons(Figure& f) {
  fixtures::PmxMaterialDesc& m = f.Material("リボン", "ribbon");
  m.diffuse = COLOR4F{0.9f, 0.15f, 0.25f, 1.0f};
  m.ambient = V(0.36f, 0.06f, 0.1f);
  m.specular = V(0.2f, 0.2f, 0.2f);
  m.power = 20.0f;
  m.shared_toon = 0;
  for (float side : {1.0f, -1.0f}) {
    const int32_t h1 = side > 0 ? kHair1L : kHair1R;
    for (float lobe : {-1.0f, 1.0f}) {
      f.Ellipsoid(V(side * 3.8f, 16.6f + 0.6f * lobe, 0.4f - 0.15f * lobe), V(0.5f, 0.65f, 0.4f),
                  14, 8, [=](VECTOR3F) { return One(h1); });
    }
    f.Ellipsoid(V(side * 3.95f, 16.6f, 0.35f), V(0.38f, 0.34f, 0.34f), 10, 6,
                [=](VECTOR3F) { return One(h1); });
  }
}

void AddBody(Figure& f, int32_t cloth_texture) {
  fixtures::PmxMaterialDesc& m = f.Material("服", "clothes");
  m.diffuse = COLOR4F{1.0f, 1.0f, 1.0f, 1.0f};
  m.ambient = V(0.4f, 0.4f, 0.4f);
  m.specular = V(0.05f, 0.05f, 0.05f);
  m.texture = cloth_texture;
  m.shared_toon = 0;
  // The torso: from inside the skirt up to a rounded top around the neck.
  Figure::Surface s;
  s.nu = 32;
  s.nv = 16;
  auto section = [](float v, float& y, float& rx, float& rz) {
    // v 0 at the top (neck), 1 at the bottom.
    const float bottom = 6.4f;
    if (v < 0.2f) {  // shoulder dome
      const float a = 0.5f * kPi * (v / 0.2f);
      y = 10.35f + 0.55f * std::cos(a);
      rx = 0.55f + 1.25f * std::sin(a);
      rz = 0.5f + 0.7f * std::sin(a);
      return;
    }
    const float t = (v - 0.2f) / 0.8f;
    y = 10.35f - t * (10.35f - bottom);
    rx = 1.8f - 0.35f * std::sin(kPi * Clamp01(t * 1.1f));
    rz = 1.2f + 0.1f * std::sin(kPi * Clamp01(t * 1.6f)) - 0.1f * t;
  };
  s.position = [=](float u, float v) {
    float y, rx, rz;
    section(v, y, rx, rz);
    const float phi = 2.0f * kPi * u;
    return V(rx * std::sin(phi), y, -rz * std::cos(phi));
  };
  s.normal = [=](float u, float v, VECTOR3F p) {
    // Numerically: across the two parameters.
    const float e = 1e-3f;
    auto at = [&](float uu, float vv) {
      float y, rx, rz;
      section(vv, y, rx, rz);
      const float phi = 2.0f * kPi * uu;
      return V(rx * std::sin(phi), y, -rz * std::cos(phi));
    };
    VECTOR3F n = Cross(at(u + e, v) - at(u - e, v),
                       at(u, std::min(v + e, 1.0f)) - at(u, std::max(v - e, 0.0f)));
    if (Length(n) < 1e-9f) n = V(0, 1, 0);
    if (Dot(n, p - V(0, p.y - 0.3f, 0)) < 0.0f) n = n * -1.0f;
    return n;
  };
  // Front (u 0) at the texture's middle; the texture wraps at the back.
  s.uv = [](float u, float v) { return std::pair<float, float>{u + 0.5f, v * 0.85f}; };
  s.skin = [](float, float, VECTOR3F p) {
    return Two(kUpperBody, kLowerBody, Smooth(6.9f, 7.8f, p.y));
  };
  f.Add(s);
  // Puffed sleeves.
  for (float side : {1.0f, -1.0f}) {
    const int32_t arm = side > 0 ? kArmL : kArmR;
    f.Ellipsoid(
        V(side * 1.95f, 9.75f, 0), V(0.8f, 0.85f, 0.8f), 20, 10, [=](VECTOR3F) { return One(arm); },
        [](float u, float v) {
          return std::pair<float, float>{u, 0.3f + 0.5f * v};
        });
  }
}

void AddSkirt(Figure& f, int32_t cloth_texture) {
  fixtures::PmxMaterialDesc& m = f.Material("スカート", "skirt");
  m.diffuse = COLOR4F{1.0f, 1.0f, 1.0f, 1.0f};
  m.ambient = V(0.4f, 0.4f, 0.4f);
  m.specular = V(0.05f, 0.05f, 0.05f);
  m.texture = cloth_texture;
  m.shared_toon = 0;
  m.flags = 0x11;  // two-sided, outline
  Figure::Surface s;
  s.nu = 72;
  s.nv = 8;
  auto at = [](float u, float v) {
    const float phi = 2.0f * kPi * u;
    const float y = 7.3f - 2.9f * v;
    const float pleat = 1.0f + 0.05f * v * std::cos(phi * 16.0f);
    const float r = (1.75f + 1.6f * std::pow(v, 0.85f)) * pleat;
    return V(r * std::sin(phi), y, -r * 0.85f * std::cos(phi));
  };
  s.position = at;
  s.normal = [=](float u, float v, VECTOR3F p) {
    const float e = 1e-3f;
    VECTOR3F n = Cross(at(u + e, v) - at(u - e, v), at(u, v + e) - at(u, v - e));
    if (Dot(n, V(p.x, 0, p.z)) < 0.0f) n = n * -1.0f;
    return n;
  };
  s.uv = [](float u, float v) { return std::pair<float, float>{u, 0.3f + 0.66f * v}; };
  // Four skirt bones around the hips, blended by angle; the waistband
  // stays with the lower body.
  s.skin = [](float u, float v, VECTOR3F) {
    const float phi = 2.0f * kPi * u;  // 0 front, pi/2 left (+x)
    const int32_t order[4] = {kSkirtFront, kSkirtLeft, kSkirtBack, kSkirtRight};
    const float q = phi / (0.5f * kPi);
    const int k = static_cast<int>(q) % 4;
    const float t = q - std::floor(q);
    const float free = Smooth(0.05f, 0.6f, v);
    Skin sk;
    sk.type = 2;
    sk.bones = {kLowerBody, order[k], order[(k + 1) % 4], kLowerBody};
    sk.weights = {1.0f - free, free * (1.0f - t), free * t, 0.0f};
    return sk;
  };
  f.Add(s);
}

void AddLimbs(Figure& f) {
  fixtures::PmxMaterialDesc& skin = f.Material("肌", "skin");
  skin.diffuse = COLOR4F{1.0f, 0.905f, 0.847f, 1.0f};
  skin.ambient = V(0.4f, 0.362f, 0.339f);
  skin.specular = V(0.0f, 0.0f, 0.0f);
  skin.shared_toon = 0;
  // Neck.
  f.Tube({V(0, 10.4f, 0.05f), V(0, 11.6f, 0.1f)}, {0.55f, 0.55f}, 16, 3,
         [](float t, VECTOR3F) { return Two(kNeck, kHead, 1.0f - Smooth(0.6f, 1.0f, t)); });
  for (float side : {1.0f, -1.0f}) {
    const bool left = side > 0;
    const int32_t arm = left ? kArmL : kArmR, elbow = left ? kElbowL : kElbowR,
                  wrist = left ? kWristL : kWristR;
    const int32_t leg = left ? kLegL : kLegR, knee = left ? kKneeL : kKneeR;
    // Arms: shoulder to wrist, bending at the elbow.
    f.Tube({V(side * 1.9f, 9.6f, 0), V(side * 2.7f, 7.9f, 0), V(side * 3.35f, 6.1f, 0)},
           {0.5f, 0.45f, 0.38f}, 16, 12,
           [=](float t, VECTOR3F) { return Limb(arm, elbow, t, 0.4f, 0.55f); });
    // Hands.
    f.Ellipsoid(V(side * 3.5f, 5.55f, -0.05f), V(0.42f, 0.58f, 0.4f), 14, 8,
                [=](VECTOR3F) { return One(wrist); });
    // Thighs: hip to just below the knee; the knee blends as a spherical
    // two-bone weight.
    const VECTOR3F hip = V(side * 0.85f, 6.6f, 0), knee_at = V(side * 0.9f, 3.5f, 0);
    f.Tube({hip, knee_at, V(side * 0.92f, 3.0f, 0)}, {0.72f, 0.56f, 0.54f}, 16, 10,
           [=](float, VECTOR3F p) {
             Skin s = Two(leg, knee, Smooth(3.2f, 3.9f, p.y));
             if (s.type == 1) {
               s.type = 3;  // spherical blend around the knee
               s.c = knee_at;
               s.r0 = knee_at + V(0, 0.4f, 0);
               s.r1 = knee_at - V(0, 0.4f, 0);
             }
             return s;
           });
  }
  fixtures::PmxMaterialDesc& socks = f.Material("靴下", "socks");
  socks.diffuse = COLOR4F{0.97f, 0.97f, 1.0f, 1.0f};
  socks.ambient = V(0.388f, 0.388f, 0.4f);
  socks.specular = V(0.0f, 0.0f, 0.0f);
  socks.shared_toon = 0;
  for (float side : {1.0f, -1.0f}) {
    const bool left = side > 0;
    const int32_t knee = left ? kKneeL : kKneeR, ankle = left ? kAnkleL : kAnkleR;
    f.Tube({V(side * 0.9f, 3.6f, 0), V(side * 0.95f, 0.8f, 0)}, {0.6f, 0.46f}, 16, 8,
           [=](float t, VECTOR3F) { return Limb(knee, ankle, t, 0.85f, 1.0f); });
  }
  fixtures::PmxMaterialDesc& shoes = f.Material("靴", "shoes");
  shoes.diffuse = COLOR4F{0.55f, 0.2f, 0.2f, 1.0f};
  shoes.ambient = V(0.22f, 0.08f, 0.08f);
  shoes.specular = V(0.3f, 0.3f, 0.3f);
  shoes.power = 25.0f;
  shoes.shared_toon = 0;
  for (float side : {1.0f, -1.0f}) {
    const int32_t ankle = side > 0 ? kAnkleL : kAnkleR;
    const VECTOR3F c = V(side * 0.95f, 0.5f, -0.3f), r = V(0.62f, 0.5f, 1.05f);
    Figure::Surface s;
    s.nu = 20;
    s.nv = 10;
    s.position = [=](float u, float v) {
      const float phi = 2.0f * kPi * u, theta = kPi * v;
      VECTOR3F p = c + V(r.x * std::sin(theta) * std::sin(phi), r.y * std::cos(theta),
                         -r.z * std::sin(theta) * std::cos(phi));
      p.y = std::max(p.y, 0.05f);  // a flat sole
      return p;
    };
    s.normal = [=](float, float, VECTOR3F p) {
      if (p.y <= 0.051f) return V(0, -1, 0);
      const VECTOR3F q = p - c;
      return V(q.x / (r.x * r.x), q.y / (r.y * r.y), q.z / (r.z * r.z));
    };
    s.skin = [=](float, float, VECTOR3F) { return One(ankle); };
    f.Add(s);
  }
}

// Vertex morphs: blink, happy eyes, smile and an open mouth.
void AddMorphs(Figure& f, const FeatureRanges& r) {
  PmxModelDesc& d = f.desc();
  auto eye_morph = [&](const char* name, const char* name_en, int shape) {
    fixtures::PmxMorphDesc m;
    m.name = name;
    m.name_en = name_en;
    m.panel = 2;  // eyes
    m.type = 1;
    const uint32_t per_eye = r.eyes_count / 2;
    for (uint32_t i = 0; i < r.eyes_count; ++i) {
      const float side = i < per_eye ? -1.0f : 1.0f;
      const uint32_t k = i % per_eye;
      const float u = static_cast<float>(k % (kEyeU + 1)) / kEyeU,
                  v = static_cast<float>(k / (kEyeU + 1)) / kEyeV;
      const float x = 2.0f * u - 1.0f, y = 1.0f - 2.0f * v;
      const float rk = std::sqrt(std::max(0.0f, 1.0f - kEyeRound * y * y));
      const VECTOR3F to = EyePoint(side, x * rk, y, shape);
      const VECTOR3F from = d.vertices[r.eyes_first + i].position;
      m.entries.push_back(fixtures::PmxMorphEntryDesc{static_cast<int32_t>(r.eyes_first + i),
                                                      {to.x - from.x, to.y - from.y, to.z - from.z},
                                                      0});
    }
    d.morphs.push_back(m);
  };
  auto mouth_morph = [&](const char* name, const char* name_en, int shape) {
    fixtures::PmxMorphDesc m;
    m.name = name;
    m.name_en = name_en;
    m.panel = 3;  // mouth
    m.type = 1;
    for (uint32_t i = 0; i < r.mouth_count; ++i) {
      const float u = static_cast<float>(i % (kMouthU + 1)) / kMouthU,
                  v = static_cast<float>(i / (kMouthU + 1)) / kMouthV;
      const VECTOR3F to = MouthPoint(2.0f * u - 1.0f, 1.0f - 2.0f * v, shape);
      const VECTOR3F from = d.vertices[r.mouth_first + i].position;
      m.entries.push_back(fixtures::PmxMorphEntryDesc{static_cast<int32_t>(r.mouth_first + i),
                                                      {to.x - from.x, to.y - from.y, to.z - from.z},
                                                      0});
    }
    d.morphs.push_back(m);
  };
  eye_morph("まばたき", "blink", 1);
  eye_morph("笑い", "smile eyes", 2);
  mouth_morph("にっこり", "smile", 1);
  mouth_morph("あ", "a", 2);
}

// Rigid bodies: the head, the body and the legs follow their bones; the
// twin tails and the skirt are simulated, hung on joints.
void AddPhysics(Figure& f) {
  PmxModelDesc& d = f.desc();
  auto body = [&](const char* name, int32_t bone, uint8_t group, uint16_t mask, uint8_t shape,
                  VECTOR3F size, VECTOR3F position, VECTOR3F rotation, uint8_t mode, float mass) {
    fixtures::PmxRigidBodyDesc b;
    b.name = name;
    b.bone = bone;
    b.group = group;
    b.mask = mask;
    b.shape = shape;
    b.size = size;
    b.position = position;
    b.rotation = rotation;
    b.mode = mode;
    b.mass = mass;
    b.linear_damping = 0.5f;
    b.angular_damping = 0.5f;
    b.restitution = 0.0f;
    b.friction = 0.5f;
    d.bodies.push_back(b);
    return static_cast<int32_t>(d.bodies.size() - 1);
  };
  // Groups: 0 body (follows bones), 1 hair, 2 skirt. Hair and skirt do not
  // collide with their own group.
  const uint16_t kAll = 0xFFFF;
  const uint16_t kNotHair = static_cast<uint16_t>(~(1u << 1));
  const uint16_t kNotSkirt = static_cast<uint16_t>(~(1u << 2));
  const int32_t head =
      body("頭", kHead, 0, kAll, 0, V(3.6f, 0, 0), kHeadCentre, V(0, 0, 0), 0, 1.0f);
  body("上半身", kUpperBody, 0, kAll, 2, V(1.4f, 2.0f, 0), V(0, 8.9f, 0), V(0, 0, 0), 0, 1.0f);
  const int32_t lower =
      body("下半身", kLowerBody, 0, kAll, 0, V(1.5f, 0, 0), V(0, 6.8f, 0), V(0, 0, 0), 0, 1.0f);
  for (float side : {1.0f, -1.0f}) {
    body(side > 0 ? "左足" : "右足", side > 0 ? kLegL : kLegR, 0, kAll, 2, V(0.7f, 2.2f, 0),
         V(side * 0.87f, 5.0f, 0), V(0, 0, 0), 0, 1.0f);
  }
  for (float side : {1.0f, -1.0f}) {
    const bool left = side > 0;
    const int32_t h1 =
        body(left ? "左髪１" : "右髪１", left ? kHair1L : kHair1R, 1, kNotHair, 2, V(0.8f, 2.4f, 0),
             V(side * 4.3f, 13.9f, 1.05f), V(0, 0, side * 0.2f), 1, 0.3f);
    const int32_t h2 =
        body(left ? "左髪２" : "右髪２", left ? kHair2L : kHair2R, 1, kNotHair, 2, V(0.6f, 2.8f, 0),
             V(side * 4.7f, 10.3f, 1.3f), V(0, 0, side * 0.05f), 1, 0.2f);
    auto joint = [&](const char* name, int32_t a, int32_t b, VECTOR3F at) {
      fixtures::PmxJointDesc j;
      j.name = name;
      j.body_a = a;
      j.body_b = b;
      j.position = at;
      j.rotation_min = V(-0.35f, -0.2f, -0.35f);
      j.rotation_max = V(0.35f, 0.2f, 0.35f);
      j.spring_rotation = V(20.0f, 20.0f, 20.0f);
      d.joints.push_back(j);
    };
    joint(left ? "頭-左髪１" : "頭-右髪１", head, h1, V(side * 3.9f, 15.6f, 0.9f));
    joint(left ? "左髪１-左髪２" : "右髪１-右髪２", h1, h2, V(side * 4.6f, 12.2f, 1.2f));
  }
  const struct {
    const char* name;
    int32_t bone;
    VECTOR3F at;
    float yaw;
  } skirt[4] = {{"スカート前", kSkirtFront, V(0, 5.8f, -2.2f), 0.0f},
                {"スカート後", kSkirtBack, V(0, 5.8f, 2.2f), kPi},
                {"スカート左", kSkirtLeft, V(2.6f, 5.8f, 0), 0.5f * kPi},
                {"スカート右", kSkirtRight, V(-2.6f, 5.8f, 0), -0.5f * kPi}};
  for (const auto& s : skirt) {
    const int32_t b =
        body(s.name, s.bone, 2, kNotSkirt, 1, V(1.2f, 1.1f, 0.15f), s.at, V(0, s.yaw, 0), 1, 0.2f);
    fixtures::PmxJointDesc j;
    j.name = std::string("下半身-") + s.name;
    j.body_a = lower;
    j.body_b = b;
    j.position = V(s.at.x * 0.75f, 7.0f, s.at.z * 0.75f);
    j.rotation = V(0, s.yaw, 0);
    j.rotation_min = V(-0.1f, -0.05f, -0.1f);
    j.rotation_max = V(0.6f, 0.05f, 0.1f);
    j.spring_rotation = V(30.0f, 30.0f, 30.0f);
    d.joints.push_back(j);
  }
}

void AddDisplayFrames(PmxModelDesc& d) {
  fixtures::PmxDisplayFrameDesc root{"Root", "Root", 1, {{0, kCenter}}};
  fixtures::PmxDisplayFrameDesc morphs{"表情", "Exp", 1, {}};
  for (size_t i = 0; i < d.morphs.size(); ++i)
    morphs.elements.emplace_back(1, static_cast<int32_t>(i));
  fixtures::PmxDisplayFrameDesc body{"体", "Body", 0, {}};
  for (int32_t b = kLowerBody; b <= kLegIkR; ++b) body.elements.emplace_back(0, b);
  fixtures::PmxDisplayFrameDesc hair{"髪・スカート", "Hair & skirt", 0, {}};
  for (int32_t b = kHair1L; b < kBoneCount; ++b) hair.elements.emplace_back(0, b);
  d.display_frames = {root, morphs, body, hair};
}

// ------------------------------------------------------------ the dance

// A rotation of angle a (radians) about a unit axis.
QUATERNION AxisAngle(VECTOR3F axis, float a) {
  const float s = std::sin(a * 0.5f);
  return QUATERNION{axis.x * s, axis.y * s, axis.z * s, std::cos(a * 0.5f)};
}

QUATERNION Mul(const QUATERNION& a, const QUATERNION& b) {  // Hamilton product
  return QUATERNION{
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Her dance: a loop of 120 frames (four seconds at 30 frames a second, two
// steps a second). She steps from foot to foot with a bob of the centre,
// swings her arms in turn, sways her upper body, turns once round in the
// second half, blinks twice and smiles through the turn. The leg IK bones
// carry the steps (the bake's IK bends the legs to them).
std::vector<uint8_t> DemoDance() {
  constexpr uint32_t kLength = 120;
  constexpr uint32_t kBeat = 15;
  const fixtures::VmdCurve ease{40, 0, 88, 127};
  const VECTOR3F x_axis = V(1, 0, 0), y_axis = V(0, 1, 0), z_axis = V(0, 0, 1);
  fixtures::VmdMotionDesc d;
  d.model_name = plat::Utf8ToCp932("タンドリアちゃん");
  auto key = [&](const char* bone, uint32_t frame, VECTOR3F t, QUATERNION r) {
    fixtures::VmdBoneKeyDesc k;
    k.name = plat::Utf8ToCp932(bone);
    k.frame = frame;
    k.translation = t;
    k.rotation = r;
    for (fixtures::VmdCurve& c : k.curves) c = ease;
    d.bone_keys.push_back(k);
  };
  const QUATERNION id{0, 0, 0, 1};
  for (uint32_t beat = 0; beat <= kLength / kBeat; ++beat) {
    const uint32_t f = beat * kBeat;
    const bool left = beat % 2 == 0;  // the foot that steps on this beat
    const float side = left ? 1.0f : -1.0f;
    // Centre: down on the beat, sway towards the standing foot, and one
    // turn about y over the second half (quarter turns per beat).
    float yaw = 0.0f;
    if (f > kLength / 2) yaw = 2.0f * kPi * static_cast<float>(f - kLength / 2) / (kLength / 2);
    key("センター", f, V(-0.35f * side, -0.35f, 0), AxisAngle(y_axis, yaw));
    if (f + kBeat / 2 <= kLength) {
      float mid_yaw = 0.0f;
      if (f + kBeat / 2 > kLength / 2) {
        mid_yaw = 2.0f * kPi * static_cast<float>(f + kBeat / 2 - kLength / 2) / (kLength / 2);
      }
      key("センター", f + kBeat / 2, V(0, 0.15f, 0), AxisAngle(y_axis, mid_yaw));
    }
    // Arms swing forwards and back in turn, a little out to the side.
    const float swing = 0.6f * side;
    key("左腕", f, V(0, 0, 0), Mul(AxisAngle(x_axis, swing), AxisAngle(z_axis, 0.25f)));
    key("右腕", f, V(0, 0, 0), Mul(AxisAngle(x_axis, -swing), AxisAngle(z_axis, -0.25f)));
    key("左ひじ", f, V(0, 0, 0), AxisAngle(x_axis, left ? 0.5f : 0.1f));
    key("右ひじ", f, V(0, 0, 0), AxisAngle(x_axis, left ? 0.1f : 0.5f));
    // Upper body and head lean into the step.
    key("上半身", f, V(0, 0, 0),
        Mul(AxisAngle(z_axis, 0.08f * side), AxisAngle(y_axis, 0.12f * side)));
    key("頭", f, V(0, 0, 0), Mul(AxisAngle(z_axis, -0.1f * side), AxisAngle(x_axis, 0.06f)));
    // Feet: the stepping foot is lifted half a beat before the beat and set
    // down on it; the other stands.
    const char* stepping = left ? "左足ＩＫ" : "右足ＩＫ";
    const char* standing = left ? "右足ＩＫ" : "左足ＩＫ";
    key(stepping, f, V(0, 0, 0), id);
    key(standing, f, V(0, 0, 0), id);
    if (f + kBeat / 2 <= kLength) key(standing, f + kBeat / 2, V(0, 1.2f, -0.3f), id);
  }
  // Two blinks and a smile through the turn (eyes and mouth).
  auto morph = [&](const char* name, uint32_t frame, float weight) {
    d.morph_keys.push_back({plat::Utf8ToCp932(name), frame, weight});
  };
  for (uint32_t start : {20u, 95u}) {
    morph("まばたき", start, 0.0f);
    morph("まばたき", start + 3, 1.0f);
    morph("まばたき", start + 6, 0.0f);
  }
  morph("まばたき", 0, 0.0f);
  morph("まばたき", kLength, 0.0f);
  for (const char* name : {"にっこり", "笑い"}) {
    morph(name, 0, 0.0f);
    morph(name, 50, 0.0f);
    morph(name, 62, 1.0f);
    morph(name, 105, 1.0f);
    morph(name, kLength, 0.0f);
  }
  return fixtures::WriteVmd(d);
}

int WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (plat::WriteWholeFile(path, bytes.data(), bytes.size()) != 0) {
    std::fprintf(stderr, "gen_demo: cannot write %s\n", path.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "media/demo";
  if (plat::MakeDirectories(dir) != 0) {
    std::fprintf(stderr, "gen_demo: cannot make %s\n", dir.c_str());
    return 1;
  }
  Figure f;
  const int32_t face = f.Texture("face.bmp");
  const int32_t eye = f.Texture("eye.bmp");
  const int32_t hair = f.Texture("hair.bmp");
  const int32_t cloth = f.Texture("cloth.bmp");
  const int32_t toon_skin = f.Texture("toon_skin.bmp");
  const int32_t toon_hair = f.Texture("toon_hair.bmp");
  const int32_t toon_cloth = f.Texture("toon_cloth.bmp");

  AddBones(f);
  FeatureRanges features;
  AddHead(f, face);
  AddEyes(f, eye, features);
  AddMouth(f, features);
  AddHair(f, hair);
  AddRibbons(f);
  AddBody(f, cloth);
  AddSkirt(f, cloth);
  AddLimbs(f);
  f.Close();
  AddMorphs(f, features);
  AddPhysics(f);
  AddDisplayFrames(f.desc());

  // Toon ramps: skin-like materials get the warm ramp, hair its own, the
  // clothes and the rest a cool one.
  for (fixtures::PmxMaterialDesc& m : f.desc().materials) {
    m.shared_toon = 0;
    if (m.name == "髪" || m.name == "リボン") {
      m.toon = toon_hair;
    } else if (m.name == "服" || m.name == "スカート" || m.name == "靴下" || m.name == "靴") {
      m.toon = toon_cloth;
    } else {
      m.toon = toon_skin;
    }
    m.outline_color = COLOR4F{0.3f, 0.2f, 0.2f, 1.0f};
    m.outline_size = kEdgeSize;
  }

  int failed = 0;
  failed |= WriteFile(dir + "/face.bmp", FaceTexture().Bmp());
  failed |= WriteFile(dir + "/eye.bmp", EyeTexture().Bmp());
  failed |= WriteFile(dir + "/hair.bmp", HairTexture().Bmp());
  failed |= WriteFile(dir + "/cloth.bmp", ClothTexture().Bmp());
  failed |= WriteFile(dir + "/toon_skin.bmp", ToonRamp(Rgba{242, 196, 190, 255}).Bmp());
  failed |= WriteFile(dir + "/toon_hair.bmp", ToonRamp(Rgba{215, 170, 185, 255}).Bmp());
  failed |= WriteFile(dir + "/toon_cloth.bmp", ToonRamp(Rgba{175, 180, 215, 255}).Bmp());
  failed |= WriteFile(dir + "/demo000L.vmd", DemoDance());
  // The model last: its presence marks a complete set.
  failed |= WriteFile(dir + "/demo.pmx", f.Write());
  if (failed) return 1;
  std::printf(
      "gen_demo: %s/demo.pmx: %zu vertices, %zu faces, %zu materials, %zu bones, %zu morphs, %zu "
      "bodies\n",
      dir.c_str(), f.desc().vertices.size(), f.desc().indices.size() / 3, f.desc().materials.size(),
      f.desc().bones.size(), f.desc().morphs.size(), f.desc().bodies.size());
  return 0;
}
