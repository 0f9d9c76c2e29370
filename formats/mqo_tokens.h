#pragma once
// Tokens of the Metasequoia text format, read from a file image held in
// memory. Every read is checked against the image's size; a zero byte also
// ends the data (the loader terminates the image with one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class MqoTokenKind {
  kEnd,      // no more data before the next token
  kError,    // a character that starts no token, or an unterminated string
  kString,   // "..." including both quotes
  kSymbol,   // one of ( ) { }
  kNumber,   // a run of '-', '.' and digits, with an optional exponent
  kKeyword,  // a letter followed by letters, digits and '_'
};

struct MQO_TOKEN {
  MqoTokenKind kind = MqoTokenKind::kEnd;
  std::string_view text;  // points into the file image

  bool Is(MqoTokenKind k, std::string_view t) const { return kind == k && text == t; }
  bool IsSymbol(char c) const { return kind == MqoTokenKind::kSymbol && text[0] == c; }
  bool IsKeyword(std::string_view t) const { return Is(MqoTokenKind::kKeyword, t); }
};

// A number read from the text: ok is false (and the value -1) when the next
// token is no number or its conversion fails.
template <class T>
struct MQO_NUMBER {
  T value;
  bool ok;
};

class MqoTokenizer {
 public:
  // data holds size bytes; reading starts at start (clamped to size).
  MqoTokenizer(const uint8_t* data, size_t size, size_t start);

  // The next token. An error token does not advance, so every later call
  // reports the same error.
  MQO_TOKEN Next();
  // The next token without consuming it.
  MQO_TOKEN Peek();

  // Numbers: the next token converted; -1 when that fails.
  MQO_NUMBER<int> ReadInt();
  MQO_NUMBER<float> ReadFloat();
  // The low 32 bits of an unsigned decimal (vertex colours).
  MQO_NUMBER<uint32_t> ReadUint32();
  // The next token as a string value with its quotes removed; false when it
  // is no quoted string.
  bool ReadString(std::string& out);

  // After spaces and tabs on the current line: true when a line end (CR or
  // LF) or the end of the data follows. The spaces and tabs are consumed.
  bool AtLineEnd();
  // After spaces and tabs on the current line: true when the text continues
  // with prefix.
  bool LineContinuesWith(std::string_view prefix);

  // Skips one chunk whose first token was just read: tokens up to the first
  // '{' (which may be that first token), then tokens counting '{' and '}'
  // until the count returns to zero. A chunk that ends with the data is left
  // unfinished. False on a token error.
  bool SkipChunk(const MQO_TOKEN& first);

  // True when no token can be read any more (end of data or a token error):
  // loops over values stop early instead of reading -1 over and over.
  bool Exhausted();

  // Bytes left from the current position to the end of the data.
  size_t Remaining() const { return end_ - pos_; }
  // The reading position, and a return to one taken earlier.
  size_t Position() const { return pos_; }
  void Rewind(size_t position) { pos_ = position < end_ ? position : end_; }

 private:
  void SkipBlanks();
  bool AtEnd() const { return pos_ >= end_; }

  const uint8_t* data_;
  size_t end_;  // first byte past the data (size, or the first zero byte)
  size_t pos_;
};
