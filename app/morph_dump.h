#pragma once
// The morphs of the shown frame in numbers, for tests and scripts.
#include <span>
#include <string>

// Writes the models' morphs at their current animation time as CSV: a
// "name,kind,weight" header, then one line per morph in model order (name in
// UTF-8, kind as ShapeKindName gives it, the applied weight with six
// decimals); with several models "model,name,kind,weight", as the pose dump
// numbers them. 0, or -1 (logged) when there is no model or the file cannot
// be written.
int WriteMorphCsv(std::span<const int> models, const std::string& path);
