#pragma once
// The morphs of the shown frame in numbers, for tests and scripts.
#include <string>

// Writes the model's morphs at its current animation time as CSV: a
// "name,kind,weight" header, then one line per morph in model order (name in
// UTF-8, kind as ShapeKindName gives it, the applied weight with six
// decimals). 0, or -1 (logged) when there is no model or the file cannot be
// written.
int WriteMorphCsv(int model, const std::string& path);
