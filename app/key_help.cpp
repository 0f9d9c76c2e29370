/*
 * Draws the key list over the views: it measures the widest message, fills a dark box and draws a
 * light outline around the text with a margin, then writes the lines one below the other, with the
 * title in its own colour. KeyHelpLines supplies the lines both for measuring and for drawing, so
 * the box always fits the text.
 */
#include "app/key_help.h"

#include <algorithm>

#include "platform/draw2d.h"
#include "platform/view3d.h"

namespace {

constexpr int kMargin = 16;
constexpr int kLineHeight = 22;

}  // namespace

// The vector is a function-local static, built on the first call and returned by reference
// afterwards, so every caller reads the same list.
const std::vector<plat::MessageId>& KeyHelpLines() {
  static const std::vector<plat::MessageId> lines = {
      plat::kMsgKeysTitle, plat::kMsgKeySpace,  plat::kMsgKeySeek,       plat::kMsgKeyStep,
      plat::kMsgKeyHome,   plat::kMsgKeyMotion, plat::kMsgKeyFullScreen, plat::kMsgKeyHelp,
      plat::kMsgKeyTurn,   plat::kMsgKeyTilt,   plat::kMsgKeyDistance,   plat::kMsgKeyCamera,
      plat::kMsgKeyPanel,  plat::kMsgKeyDrop,   plat::kMsgEscapeQuits,
  };
  return lines;
}

void DrawKeyHelp(int screen_width, int screen_height) {
  int width = 0;
  for (plat::MessageId id : KeyHelpLines()) width = std::max(width, plat::TextWidth(plat::Msg(id)));
  // The 15 lines at 22 px each give 330 px. The text starts at 32,32, so the box runs from 16,16
  // to 48 plus the widest line across and 378 down.
  const int height = static_cast<int>(KeyHelpLines().size()) * kLineHeight;
  plat::SetDrawArea(0, 0, screen_width, screen_height);
  const int x = kMargin * 2, y = kMargin * 2;
  // The filled box comes first so that the outline drawn next stays visible on top of it.
  plat::DrawBox(x - kMargin, y - kMargin, x + width + kMargin, y + height + kMargin,
                plat::MakeColor(24, 24, 24), 1);
  plat::DrawBox(x - kMargin, y - kMargin, x + width + kMargin, y + height + kMargin,
                plat::MakeColor(200, 200, 200), 0);
  int line_y = y;
  for (plat::MessageId id : KeyHelpLines()) {
    const unsigned colour =
        id == plat::kMsgKeysTitle ? plat::MakeColor(255, 220, 120) : plat::MakeColor(240, 240, 240);
    plat::DrawText(x, line_y, plat::Msg(id), colour);
    line_y += kLineHeight;
  }
}
