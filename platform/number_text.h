#pragma once
// Numbers as text in files and on standard output, the same under every
// locale: a dot before the decimals, no grouping, whatever LC_NUMERIC says.
#include <string>
#include <string_view>

namespace plat {

// The value with the given count of decimals ("0.500000" for 0.5 and 6).
std::string FixedText(double value, int decimals);
// The shortest text that reads back as the same float ("0.1", not
// "0.100000001").
std::string ShortestText(float value);
// The whole text as a finite float or an int (an optional leading '+';
// no spaces, no hexadecimal). False, out untouched, otherwise.
bool ParseFloatText(std::string_view text, float& out);
bool ParseIntText(std::string_view text, long& out);

}  // namespace plat
