#pragma once
// The list of every key that F1 or '?' shows over the views, in the
// message table's language.
#include <vector>

#include "platform/messages.h"

// The list's lines, the title first.
const std::vector<plat::MessageId>& KeyHelpLines();
// Draws the list in a dark box at the top left of the drawing screen.
void DrawKeyHelp(int screen_width, int screen_height);
