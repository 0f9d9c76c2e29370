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

// The lines one model adds to a dump, each after model_field (its number
// and a comma when the dump holds several models); -1 when the model has
// none to give.
using CsvLinesFn = int (*)(int model, const std::string& model_field, std::string& csv);
// Writes a dump of the models' lines under a header of columns (with the
// model's column first when there are several). 0; or -1 after one of the
// two lines (a format taking the path) when no model gave lines or the file
// cannot be written.
int WriteModelsCsv(std::span<const int> models, const std::string& path, const char* columns,
                   CsvLinesFn lines, const char* no_model_line, const char* not_saved_line);

// The decimals of every number in the dumps; numbers are written with a dot
// under any locale.
constexpr int kCsvDecimals = 6;
// A number for six decimals: values that would print as "-0.000000" print
// as 0.
double CsvNumber(float value);
