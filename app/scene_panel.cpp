/*
 * Draws and runs the scene list each frame in immediate mode: each call lays the box out from the
 * current model count, draws rows and buttons, and acts at once on the clicks DrawButton reports.
 * The only state kept between frames is ScenePanel().chosen, the scene index the remove and place
 * buttons act on, which RunScenePanel clamps to the models present before the rows read it. Row 0
 * is the title, rows 1 to count the models, then the button row, the place line and the place
 * buttons.
 */
#include "app/scene_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/motion_choice.h"
#include "app/scene_models.h"
#include "app/scene_open.h"
#include "app/viewer_actions.h"
#include "platform/draw2d.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/view3d.h"

namespace {

constexpr int kListLeft = 16;
constexpr int kListTop = 16;
constexpr int kPadding = 6;
constexpr int kGap = 6;

// The list's size for the screen: rows and buttons of one height.
struct SCENE_LIST_LAYOUT {
  int left, top, width;
  int row_height;
};

// The small layout is narrower and its rows shorter.
SCENE_LIST_LAYOUT ListLayout(const VIEWER_STATE& v) {
  return v.small_layout ? SCENE_LIST_LAYOUT{kListLeft, kListTop, 300, 24}
                        : SCENE_LIST_LAYOUT{kListLeft, kListTop, 380, 28};
}

// The rows: the title, one per model, the buttons, the place line and its
// buttons.
int ListRows(const VIEWER_STATE& v) { return static_cast<int>(SceneModels(v).size()) + 4; }

// For two models in the normal layout: 16 + 6 + 6 * (28 + 6) + 6 = 232.
int ListBottom(const VIEWER_STATE& v, const SCENE_LIST_LAYOUT& l) {
  return l.top + kPadding + ListRows(v) * (l.row_height + kGap) + kPadding;
}

// Row 3 in the normal layout starts at 16 + 6 + 3 * 34 = 124.
int RowTop(const SCENE_LIST_LAYOUT& l, int row) {
  return l.top + kPadding + row * (l.row_height + kGap);
}

// count buttons side by side across the row; the index-th one.
int ButtonInRow(const VIEWER_STATE& v, const SCENE_LIST_LAYOUT& l, int row, int index, int count,
                const char* label) {
  const int inner = l.width - 2 * kPadding;
  // Integer division: a width of 380 with three buttons gives inner 368 and buttons (368 - 12) / 3
  // = 118 wide, starting at 22, 146 and 270.
  const int width = (inner - (count - 1) * kGap) / count;
  const int left = l.left + kPadding + index * (width + kGap);
  const int top = RowTop(l, row);
  return DrawButton(v, top, left, left + width, top + l.row_height, label);
}

void DrawTitle(const VIEWER_STATE& v, const SCENE_LIST_LAYOUT& l, int count) {
  char title[128];
  std::snprintf(title, sizeof title, plat::Msg(plat::kMsgSceneTitle), count, kMaxSceneModels);
  plat::DrawText(l.left + kPadding, RowTop(l, 0) + 4, title, Panel().text_colour);
  (void)v;
}

// One row per model; a click chooses it.
void RunModelRows(const VIEWER_STATE& v, const SCENE_LIST_LAYOUT& l) {
  SCENE_PANEL_STATE& s = ScenePanel();
  const std::vector<SCENE_MODEL> files = SceneModelFiles(v);
  for (size_t i = 0; i < files.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const int top = RowTop(l, row);
    // The highlight is drawn before the row's button.
    if (static_cast<int>(i) == s.chosen) {
      plat::DrawBox(l.left + kPadding, top, l.left + l.width - kPadding, top + l.row_height,
                    plat::MakeColor(50, 70, 110), 1);
    }
    const std::string name = MotionFileName(files[i].path);
    if (ButtonInRow(v, l, row, 0, 1, name.c_str())) s.chosen = static_cast<int>(i);
  }
}

void AddModelFromDialog(VIEWER_STATE& v) {
  std::string path;
  // A cancelled dialog does nothing; after a load that fails, the lines it logged are shown.
  if (!ChooseModelFileFor(v, &path)) return;
  const size_t log_mark = plat::LogLines().size();
  if (AddSceneModel(v, SCENE_MODEL{path, {}, {}}) == 0) {
    // The new model is the last one, so it becomes the chosen one.
    ScenePanel().chosen = static_cast<int>(SceneModels(v).size()) - 1;
    return;
  }
  ShowLogLinesSince(log_mark);
}

void SaveScene(VIEWER_STATE& v, const STEREO_RIG& rig) {
  // Only a save is announced: a cancel (1) is silent, and a failure (-1) has already shown its
  // line.
  if (SaveSceneFromDialog(v, rig) == 0) {
    plat::ConsolePrintf(plat::Msg(plat::kMsgSceneSaved), v.scene_path.c_str());
  }
}

void RunSceneButtons(VIEWER_STATE& v, const STEREO_RIG& rig, const SCENE_LIST_LAYOUT& l, int row) {
  SCENE_PANEL_STATE& s = ScenePanel();
  if (ButtonInRow(v, l, row, 0, 3, plat::Msg(plat::kMsgAddModel))) AddModelFromDialog(v);
  // The last model stays: "Load model" replaces it.
  if (ButtonInRow(v, l, row, 1, 3, plat::Msg(plat::kMsgRemoveModel)) && SceneModels(v).size() > 1) {
    RemoveSceneModel(v, s.chosen);
    s.chosen = std::max(0, s.chosen - 1);
  }
  // Saving needs a lead.
  if (ButtonInRow(v, l, row, 2, 3, plat::Msg(plat::kMsgSaveScene)) && v.model >= 0) {
    SaveScene(v, rig);
  }
}

// The chosen model's place, and the buttons that move it along x and z and
// turn it.
void RunPlaceButtons(VIEWER_STATE& v, const SCENE_LIST_LAYOUT& l, int row) {
  const int chosen = ScenePanel().chosen;
  const std::vector<SCENE_MODEL> files = SceneModelFiles(v);
  // The remove button may have taken a model out this frame, so the choice is checked again
  // against the fresh list.
  if (chosen < 0 || static_cast<size_t>(chosen) >= files.size()) return;
  SCENE_PLACE place = files[static_cast<size_t>(chosen)].place;
  plat::DrawTextF(l.left + kPadding, RowTop(l, row) + 4, Panel().text_colour,
                  plat::Msg(plat::kMsgScenePlace), static_cast<double>(place.x),
                  static_cast<double>(place.z), static_cast<double>(place.angle));
  const SCENE_PLACE before = place;
  const char* labels[] = {
      "←", "→", "↓", "↑", plat::Msg(plat::kMsgTurnLeft), plat::Msg(plat::kMsgTurnRight)};
  constexpr int kButtons = 6;
  // Even buttons subtract and odd ones add: 0 and 1 move along x, 2 and 3 along z, and 4 and 5
  // turn by 15 degrees.
  for (int i = 0; i < kButtons; ++i) {
    if (!ButtonInRow(v, l, row + 1, i, kButtons, labels[i])) continue;
    const float sign = i % 2 == 0 ? -1.0f : 1.0f;
    if (i < 2) place.x += sign * kPlaceStep;
    if (i == 2 || i == 3) place.z += sign * kPlaceStep;
    // fmod keeps the sign: 350 + 15 gives 5, and 0 - 15 gives -15.
    if (i >= 4) place.angle = std::fmod(place.angle + sign * kTurnStep, 360.0f);
  }
  // The model is placed only when a button changed its place.
  if (!(place == before)) PlaceSceneModel(v, chosen, place);
}

}  // namespace

SCENE_PANEL_STATE& ScenePanel() {
  // One state for the whole program, kept between frames.
  static SCENE_PANEL_STATE state;
  return state;
}

void RunScenePanel(VIEWER_STATE& v, const STEREO_RIG& rig) {
  const SCENE_LIST_LAYOUT l = ListLayout(v);
  const int count = static_cast<int>(SceneModels(v).size());
  SCENE_PANEL_STATE& s = ScenePanel();
  // With no model, the upper bound is max(-1, 0) = 0, so the choice is 0.
  s.chosen = std::clamp(s.chosen, 0, std::max(count - 1, 0));
  plat::SetDrawArea(0, 0, v.screen_width, v.screen_height);
  plat::DrawBox(l.left, l.top, l.left + l.width, ListBottom(v, l), plat::MakeColor(24, 28, 40), 1);
  plat::DrawBox(l.left, l.top, l.left + l.width, ListBottom(v, l), Panel().text_colour, 0);
  DrawTitle(v, l, count);
  RunModelRows(v, l);
  // The place line is at count + 2 and its buttons at count + 3, the last of the count + 4 rows
  // ListRows counts.
  RunSceneButtons(v, rig, l, count + 1);
  RunPlaceButtons(v, l, count + 2);
}

bool OverSceneList(const VIEWER_STATE& v) {
  // The box is tested only while the panel's state is 1, with inclusive edges and the same layout
  // as the drawing.
  if (v.panel_shown != 1) return false;
  const SCENE_LIST_LAYOUT l = ListLayout(v);
  return v.mouse_x >= l.left && v.mouse_x <= l.left + l.width && v.mouse_y >= l.top &&
         v.mouse_y <= ListBottom(v, l);
}
