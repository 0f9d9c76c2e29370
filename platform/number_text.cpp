/*
 * Converts numbers to and from text with std::to_chars and std::from_chars, which ignore the
 * locale. Each parser takes the whole text or nothing. On failure it leaves out untouched.
 */
#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace plat {
namespace {

// from_chars takes no '+'; strtof did, and files written by hand may have one.
std::string_view WithoutPlus(std::string_view text) {
  // "+-5" keeps its plus, so from_chars fails on it. A lone "+" is also kept and then fails.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

}  // namespace

std::string FixedText(double value, int decimals) {
  char text[400];  // the largest double in fixed notation, and its decimals
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // An empty string is returned when the value does not fit the buffer.
  if (r.ec != std::errc()) return std::string();
  return std::string(text, r.ptr);
}

std::string ShortestText(float value) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value);
  if (r.ec != std::errc()) return std::string();
  return std::string(text, r.ptr);
}

bool ParseFloatText(std::string_view text, float& out) {
  text = WithoutPlus(text);
  if (text.empty()) return false;
  float value = 0.0f;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  // r.ptr != end rejects trailing text such as "1.5x". isfinite rejects "inf" and "nan", which
  // from_chars accepts.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool ParseIntText(std::string_view text, long& out) {
  text = WithoutPlus(text);
  if (text.empty()) return false;
  long value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  // "12.5" fails here because the parse stops at the dot.
  if (r.ec != std::errc() || r.ptr != end) return false;
  out = value;
  return true;
}

}  // namespace plat
