/*
 * Splits a Metasequoia text image into tokens (quoted strings, the four bracket symbols, numbers
 * and keywords) and skips the blanks between them. Next picks the kind from the first byte and
 * moves the position past the token. Peek and Exhausted call Next and then put the position back.
 * The Read functions each take one token and convert it. The only state is the position and the
 * end of the data, and the end stops at the first zero byte. Token texts are views into the image,
 * so they are valid only while the image exists.
 */
#include "formats/mqo_tokens.h"

#include <charconv>
#include <cstring>

#include "platform/codepage.h"

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNumberChar(uint8_t c) { return c == '-' || c == '.' || IsDigit(c); }
bool IsKeywordChar(uint8_t c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

}  // namespace

// Example: with size 10 and a zero byte at offset 6, end_ is 6 and a start of 8 is clamped to 6.
// The size check keeps memchr from being called on an empty image.
MqoTokenizer::MqoTokenizer(const uint8_t* data, size_t size, size_t start) : data_(data) {
  // The data ends at its size or at the first zero byte, whichever is first.
  const void* zero = size ? std::memchr(data, 0, size) : nullptr;
  end_ = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
  pos_ = start < end_ ? start : end_;
}

void MqoTokenizer::SkipBlanks() {
  while (!AtEnd() && IsBlank(data_[pos_])) ++pos_;
}

// Restoring the saved position undoes the advance of any token kind; an error token never advances
// in the first place.
MQO_TOKEN MqoTokenizer::Peek() {
  const size_t saved = pos_;
  MQO_TOKEN token = Next();
  pos_ = saved;
  return token;
}

MQO_TOKEN MqoTokenizer::Next() {
  SkipBlanks();
  MQO_TOKEN token;
  if (AtEnd()) return token;  // kEnd
  const size_t start = pos_;
  const uint8_t c = data_[pos_];
  // The view covers the bytes from the first index up to, but not including, the second.
  auto view = [&](size_t from, size_t to) {
    return std::string_view(reinterpret_cast<const char*>(data_) + from, to - from);
  };
  // The token text keeps both quotes, so a string token is always at least two bytes long.
  if (c == '"') {
    size_t p = pos_ + 1;
    for (;;) {
      if (p >= end_) {
        token.kind = MqoTokenKind::kError;  // the string never closes
        return token;
      }
      const uint8_t b = data_[p];
      if (b == '"') break;
      // A double-byte character is taken whole: its second byte may look
      // like any ASCII character.
      if (plat::IsCp932LeadByte(b)) {
        // A lead byte in the last position has no second byte, so the string cannot close.
        if (p + 1 >= end_) {
          token.kind = MqoTokenKind::kError;
          return token;
        }
        p += 2;
      } else {
        p += 1;
      }
    }
    pos_ = p + 1;
    token.kind = MqoTokenKind::kString;
    token.text = view(start, pos_);
    return token;
  }
  if (c == '(' || c == ')' || c == '{' || c == '}') {
    pos_ += 1;
    token.kind = MqoTokenKind::kSymbol;
    token.text = view(start, pos_);
    return token;
  }
  // Any run of '-', '.' and digits becomes one token, even a malformed one such as "1-2.3."; only
  // the Read functions convert it.
  if (IsNumberChar(c)) {
    while (!AtEnd() && IsNumberChar(data_[pos_])) ++pos_;
    // Some writers of format 1.1 put exponents into coordinates
    // ("6.12323426e-17"): an 'e' followed by digits (with an optional sign)
    // right after a number belongs to it.
    if (!AtEnd() && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
      // Example: "6.1e-17" moves p past 'e' and '-', finds a digit and takes the rest. In "1e" no
      // digit follows the 'e', so the number stops at "1" and "e" becomes the next token, a
      // keyword.
      size_t p = pos_ + 1;
      if (p < end_ && (data_[p] == '-' || data_[p] == '+')) ++p;
      if (p < end_ && IsDigit(data_[p])) {
        while (p < end_ && IsDigit(data_[p])) ++p;
        pos_ = p;
      }
    }
    token.kind = MqoTokenKind::kNumber;
    token.text = view(start, pos_);
    return token;
  }
  if (IsLetter(c)) {
    while (!AtEnd() && IsKeywordChar(data_[pos_])) ++pos_;
    token.kind = MqoTokenKind::kKeyword;
    token.text = view(start, pos_);
    return token;
  }
  // Because the position stays on the bad character, every later Next returns this same error.
  token.kind = MqoTokenKind::kError;  // position stays on the bad character
  return token;
}

MQO_NUMBER<int> MqoTokenizer::ReadInt() {
  const MQO_TOKEN token = Next();
  if (token.kind != MqoTokenKind::kNumber) return {-1, false};
  int value = 0;
  const char* first = token.text.data();
  const auto result = std::from_chars(first, first + token.text.size(), value);
  // This fails for out-of-range values and for runs with no leading digits, such as "-" or ".".
  if (result.ec != std::errc() || result.ptr == first) return {-1, false};
  return {value, true};
}

MQO_NUMBER<float> MqoTokenizer::ReadFloat() {
  const MQO_TOKEN token = Next();
  if (token.kind != MqoTokenKind::kNumber) return {-1.0f, false};
  float value = 0.0f;
  const char* first = token.text.data();
  const auto result =
      std::from_chars(first, first + token.text.size(), value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr == first) return {-1.0f, false};
  return {value, true};
}

MQO_NUMBER<uint32_t> MqoTokenizer::ReadUint32() {
  const MQO_TOKEN token = Next();
  if (token.kind != MqoTokenKind::kNumber) return {0xFFFFFFFFu, false};
  // Reading into long long lets values above INT_MAX, such as 4294967295, convert; the casts then
  // keep only the low 32 bits.
  long long value = 0;
  const char* first = token.text.data();
  const auto result = std::from_chars(first, first + token.text.size(), value);
  if (result.ec != std::errc() || result.ptr == first) return {0xFFFFFFFFu, false};
  return {static_cast<uint32_t>(static_cast<unsigned long long>(value)), true};
}

bool MqoTokenizer::ReadString(std::string& out) {
  const MQO_TOKEN token = Next();
  if (token.kind != MqoTokenKind::kString) return false;
  // This drops the first and last bytes, which are the quotes; any inner quote was never allowed.
  out.assign(token.text.substr(1, token.text.size() - 2));
  return true;
}

bool MqoTokenizer::AtLineEnd() {
  while (!AtEnd() && (data_[pos_] == ' ' || data_[pos_] == '\t')) ++pos_;
  return AtEnd() || data_[pos_] == '\r' || data_[pos_] == '\n';
}

bool MqoTokenizer::LineContinuesWith(std::string_view prefix) {
  while (!AtEnd() && (data_[pos_] == ' ' || data_[pos_] == '\t')) ++pos_;
  // The prefix is compared as raw bytes and is not consumed, so "M" also matches at the start of a
  // longer word.
  if (Remaining() < prefix.size()) return false;
  return std::memcmp(data_ + pos_, prefix.data(), prefix.size()) == 0;
}

bool MqoTokenizer::Exhausted() {
  const MqoTokenKind kind = Peek().kind;
  return kind == MqoTokenKind::kEnd || kind == MqoTokenKind::kError;
}

// Of the tokens, only a '{' or '}' symbol starts with those characters: a string starts with a
// quote, and numbers and keywords cannot start with a brace. Looking at text[0] is therefore
// enough.
bool MqoTokenizer::SkipChunk(const MQO_TOKEN& first) {
  if (!first.IsSymbol('{')) {
    for (;;) {
      const MQO_TOKEN token = Next();
      if (token.kind == MqoTokenKind::kError) return false;
      if (token.kind == MqoTokenKind::kEnd) return true;
      if (token.text[0] == '{') break;
    }
  }
  // Example: after "Scene { a { b } }" the depth goes 1, 2, 1, 0, and the position ends just past
  // the last '}'.
  int depth = 1;
  while (depth > 0) {
    const MQO_TOKEN token = Next();
    if (token.kind == MqoTokenKind::kError) return false;
    if (token.kind == MqoTokenKind::kEnd) return true;
    if (token.text[0] == '{') ++depth;
    if (token.text[0] == '}') --depth;
  }
  return true;
}
