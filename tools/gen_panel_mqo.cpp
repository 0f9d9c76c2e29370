// Writes the control panel's backdrop model, media/window/1.mqo: a dark,
// see-through plate with rounded corners that frames the panel's controls, a
// raised bevelled rim around it, and two thin accent stripes, one above and
// one below the controls.
//
// The shapes are designed in drawing-screen pixels of the 1600x900 layout
// and mapped back into model space through the way the viewer draws the
// backdrop: model scale (0.1, 0.05, 0.05), model position (0, 0, -5), camera
// at (0, 5, -15) looking at (0, 5, 0) with +y up, left-handed perspective
// with a 60-degree vertical field of view over the screen height, projection
// centre in the middle of the screen. The 1280x720 screen shows the same
// picture scaled by 0.8, which frames that layout's controls as well.
//
// Usage: gen_panel_mqo [output path]   (default media/window/1.mqo)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/fixtures/mqo_writer.h"

namespace {

constexpr double kScreenW = 1600.0, kScreenH = 900.0;
constexpr double kScaleX = 0.1, kScaleY = 0.05, kScaleZ = 0.05;
constexpr double kModelZ = -5.0;
constexpr double kCameraY = 5.0, kCameraZ = -15.0;
constexpr double kPi = 3.14159265358979323846;

// Model-space point (left-handed, as the reader stores it) whose image on the
// 1600x900 screen is pixel (sx, sy), at model depth z (negative is nearer to
// the camera).
VECTOR3F ScreenToModel(double sx, double sy, double z) {
  const double f = 1.0 / std::tan(kPi / 6.0);  // 60-degree vertical field of view
  const double aspect = kScreenW / kScreenH;
  const double view_z = kModelZ + kScaleZ * z - kCameraZ;
  const double ndc_x = (sx - kScreenW / 2) / (kScreenW / 2);
  const double ndc_y = (kScreenH / 2 - sy) / (kScreenH / 2);
  const double view_x = ndc_x * view_z * aspect / f;
  const double view_y = ndc_y * view_z / f;
  return VECTOR3F{static_cast<float>(view_x / kScaleX),
                  static_cast<float>((view_y + kCameraY) / kScaleY), static_cast<float>(z)};
}

// A rounded rectangle outline in screen pixels, clockwise on screen starting
// at the top-left corner's arc; every loop made with the same segment count
// has the same number of points in matching places.
struct SCREEN_POINT {
  double x, y;
};

std::vector<SCREEN_POINT> RoundedRect(double left, double top, double right, double bottom,
                                      double radius, int segments) {
  const struct {
    double cx, cy, start;
  } corners[4] = {{left + radius, top + radius, 180.0},
                  {right - radius, top + radius, 270.0},
                  {right - radius, bottom - radius, 0.0},
                  {left + radius, bottom - radius, 90.0}};
  std::vector<SCREEN_POINT> loop;
  for (const auto& c : corners) {
    for (int i = 0; i <= segments; ++i) {
      const double a = (c.start + 90.0 * i / segments) * kPi / 180.0;
      // Screen y grows downwards: angle 270 is the top of the arc.
      loop.push_back({c.cx + radius * std::cos(a), c.cy + radius * std::sin(a)});
    }
  }
  return loop;
}

// The panel camera in model space.
constexpr double kCameraModelX = 0.0;
constexpr double kCameraModelY = kCameraY / kScaleY;
constexpr double kCameraModelZ = (kCameraZ - kModelZ) / kScaleZ;

// Builds an object's faces while keeping every face turned towards the
// camera: the viewer culls faces whose corners run counter-clockwise on
// screen. In model space (left-handed) the front side of corners a, b, c is
// the side that (b - a) x (c - a) points to, so the camera must lie there.
// Steep faces near the plate's lower edge are seen from above by the
// camera, so the side is decided by the camera's position, not by the
// normal's z alone.
class MeshBuilder {
 public:
  explicit MeshBuilder(MQO_WRITER_OBJECT& object, int material)
      : object_(object), material_(material) {}

  int Vertex(const VECTOR3F& model) {
    // The file stores right-handed coordinates: z is negated on reading.
    object_.vertices.push_back(VECTOR3F{model.x, model.y, -model.z});
    model_.push_back(model);
    return static_cast<int>(model_.size()) - 1;
  }

  void Face(std::vector<int> corners) {
    const VECTOR3F& a = model_[static_cast<size_t>(corners[0])];
    const VECTOR3F& b = model_[static_cast<size_t>(corners[1])];
    const VECTOR3F& c = model_[static_cast<size_t>(corners[2])];
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double to_camera[3] = {kCameraModelX - a.x, kCameraModelY - a.y, kCameraModelZ - a.z};
    const double facing = n[0] * to_camera[0] + n[1] * to_camera[1] + n[2] * to_camera[2];
    if (facing < 0.0) std::vector<int>(corners.rbegin(), corners.rend()).swap(corners);
    MQO_WRITER_FACE face;
    face.v = corners;
    face.m = material_;
    object_.faces.push_back(face);
  }

 private:
  MQO_WRITER_OBJECT& object_;
  int material_;
  std::vector<VECTOR3F> model_;
};

MQO_WRITER_OBJECT Child(const std::string& name) {
  MQO_WRITER_OBJECT object;
  object.name = name;
  object.depth = 1;
  object.scale = VECTOR3F{1, 1, 1};
  object.rotation = VECTOR3F{0, 0, 0};
  object.translation = VECTOR3F{0, 0, 0};
  object.visible = 15;
  return object;
}

// A flat bar covering a screen rectangle at one depth.
void Bar(MeshBuilder& mesh, double left, double top, double right, double bottom, double z) {
  const int a = mesh.Vertex(ScreenToModel(left, top, z));
  const int b = mesh.Vertex(ScreenToModel(right, top, z));
  const int c = mesh.Vertex(ScreenToModel(right, bottom, z));
  const int d = mesh.Vertex(ScreenToModel(left, bottom, z));
  mesh.Face({a, b, c, d});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "media/window/1.mqo";

  // The controls of the 1600x900 layout span x 450..1150 (buttons to the
  // slider's right end and its labels) and y 470..810 (the angle label to the
  // export button's bottom edge).
  constexpr double kLeft = 420, kTop = 440, kRight = 1180, kBottom = 842;
  constexpr double kRadius = 26;
  constexpr int kSegments = 8;
  constexpr double kRim = 12;        // rim width in pixels
  constexpr double kRidgeZ = -2.0;   // the rim's crest, nearer the camera
  constexpr double kStripeZ = -0.5;  // stripes lie just in front of the plate

  MQO_WRITER_DOCUMENT doc;
  doc.preamble =
      "Scene {\r\n\tpos 0.0000 0.0000 1500.0000\r\n\tlookat 0.0000 0.0000 0.0000\r\n"
      "\thead 0.0000\r\n\tpich 0.0000\r\n\tortho 0\r\n\tzoom2 1.0000\r\n"
      "\tamb 0.250 0.250 0.250\r\n}\r\n";

  MQO_WRITER_MATERIAL plate;
  plate.name = "plate";
  plate.extra = "shader(3)";
  plate.col = COLOR4F{0.055f, 0.075f, 0.120f, 0.780f};
  plate.dif = 0.9f;
  plate.amb = 0.3f;  // the light's grey ambient would wash the plate's blue out
  plate.emi = 0.6f;
  plate.spc = 0.0f;
  plate.power = 5.0f;
  MQO_WRITER_MATERIAL rim;
  rim.name = "rim";
  rim.extra = "shader(3)";
  rim.col = COLOR4F{0.520f, 0.580f, 0.680f, 1.000f};
  rim.dif = 0.8f;
  rim.amb = 0.6f;
  rim.emi = 0.2f;
  rim.spc = 0.4f;
  rim.power = 12.0f;
  MQO_WRITER_MATERIAL accent;
  accent.name = "accent";
  accent.extra = "shader(3)";
  accent.col = COLOR4F{0.180f, 0.700f, 0.950f, 1.000f};
  accent.dif = 0.6f;
  accent.amb = 0.6f;
  accent.emi = 0.6f;
  accent.spc = 0.0f;
  accent.power = 5.0f;
  doc.materials = {plate, rim, accent};

  // The parent holds no geometry; the parts hang below it.
  MQO_WRITER_OBJECT panel;
  panel.name = "panel";
  panel.depth = 0;
  panel.scale = VECTOR3F{1, 1, 1};
  panel.rotation = VECTOR3F{0, 0, 0};
  panel.translation = VECTOR3F{0, 0, 0};
  panel.visible = 15;
  panel.shading = 1;
  panel.facet = 59.5f;
  doc.objects.push_back(panel);

  // Plate: a fan around its centre.
  {
    MQO_WRITER_OBJECT object = Child("plate");
    object.shading = 1;
    object.facet = 59.5f;
    MeshBuilder mesh(object, 0);
    const auto loop = RoundedRect(kLeft, kTop, kRight, kBottom, kRadius, kSegments);
    const int centre = mesh.Vertex(ScreenToModel((kLeft + kRight) / 2, (kTop + kBottom) / 2, 0));
    std::vector<int> ring;
    for (const SCREEN_POINT& p : loop) ring.push_back(mesh.Vertex(ScreenToModel(p.x, p.y, 0)));
    for (size_t i = 0; i < ring.size(); ++i) {
      mesh.Face({centre, ring[i], ring[(i + 1) % ring.size()]});
    }
    doc.objects.push_back(object);
  }

  // Rim: from the plate's edge up to a crest and down to the outer edge, flat
  // shaded so that the two slopes catch the light differently.
  {
    MQO_WRITER_OBJECT object = Child("rim");
    object.shading = 0;
    object.facet = 59.5f;
    MeshBuilder mesh(object, 1);
    const double offsets[3] = {0.0, kRim * 0.45, kRim};  // outwards from the plate's edge
    const double depths[3] = {0.0, kRidgeZ, 0.0};
    std::vector<std::vector<int>> loops;
    for (int l = 0; l < 3; ++l) {
      const double d = offsets[l];
      const auto loop =
          RoundedRect(kLeft - d, kTop - d, kRight + d, kBottom + d, kRadius + d, kSegments);
      std::vector<int> ids;
      for (const SCREEN_POINT& p : loop)
        ids.push_back(mesh.Vertex(ScreenToModel(p.x, p.y, depths[l])));
      loops.push_back(ids);
    }
    for (int l = 0; l < 2; ++l) {
      const auto& inner = loops[static_cast<size_t>(l)];
      const auto& outer = loops[static_cast<size_t>(l + 1)];
      for (size_t i = 0; i < inner.size(); ++i) {
        const size_t j = (i + 1) % inner.size();
        mesh.Face({inner[i], inner[j], outer[j], outer[i]});
      }
    }
    doc.objects.push_back(object);
  }

  // Accent stripes across the controls' width: above the labels (which start
  // at y 470; 370 on the small screen) and below the last button (y 810; 620
  // on the small screen). Horizontal stripes suit both layouts, whose
  // columns differ.
  {
    MQO_WRITER_OBJECT object = Child("accent");
    object.shading = 1;
    object.facet = 59.5f;
    MeshBuilder mesh(object, 2);
    Bar(mesh, 450, 452, 1150, 455, kStripeZ);
    Bar(mesh, 450, 826, 1150, 828, kStripeZ);
    doc.objects.push_back(object);
  }

  if (WriteMqoFile(path, doc) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
