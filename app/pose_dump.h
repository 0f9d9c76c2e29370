#pragma once
// The pose of the shown frame in numbers, for checking poses against other
// tools.
#include <string>

// Writes the model's bone positions at its current animation time as CSV:
// a "name,x,y,z" header, then one line per bone frame (name in UTF-8, model
// units, six decimals). 0, or -1 (logged) when there is no model or the file
// cannot be written.
int WritePoseCsv(int model, const std::string& path);

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// The decimals of every number in the dumps; numbers are written with a dot
// under any locale.
constexpr int kCsvDecimals = 6;
// A number for six decimals: values that would print as "-0.000000" print
// as 0.
double CsvNumber(float value);
