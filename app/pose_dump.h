#pragma once
// The pose of the shown frame in numbers, for checking poses against other
// tools.
#include <span>
#include <string>

// Writes the models' bone positions at their current animation time as
// CSV: a "name,x,y,z" header, then one line per bone frame (name in UTF-8,
// scene units, six decimals); with several models "model,name,x,y,z", the
// models numbered from 0 in the order given. 0, or -1 (logged) when there is
// no model or the file cannot be written.
int WritePoseCsv(std::span<const int> models, const std::string& path);

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// The header of a dump of the models given: the model's column first when
// there are several.
std::string CsvHeader(std::span<const int> models, const char* columns);
// The start of a line of model number index: its number and a comma when
// there are several.
std::string CsvModelField(std::span<const int> models, size_t index);

// The decimals of every number in the dumps; numbers are written with a dot
// under any locale.
constexpr int kCsvDecimals = 6;
// A number for six decimals: values that would print as "-0.000000" print
// as 0.
double CsvNumber(float value);
