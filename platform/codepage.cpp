// Code-page conversion between CP932 byte strings (names inside model and
// motion data) and Unicode. CP932 goes through glibc iconv, by the name
// "CP932": it maps 0x5C to '\' and has Microsoft's extensions, unlike
// "SHIFT_JIS". Its answers are read once into tables (see Cp932Tables).
// UTF-8 and UTF-16 are handled here directly. The conversions
// never fail: invalid input becomes U+FFFD (towards Unicode) and characters
// CP932 lacks become '?'.
#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace plat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One iconv descriptor per direction and thread: descriptors keep a state
// and must not be shared between threads.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (ok()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool IsCp932TrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

char32_t ReadLe32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<char32_t>(b[0]) | (static_cast<char32_t>(b[1]) << 8) |
         (static_cast<char32_t>(b[2]) << 16) | (static_cast<char32_t>(b[3]) << 24);
}

// What iconv makes of one character's worth of input.
enum class Probe { kDone, kInvalid, kIncomplete };

Probe ProbeIconv(iconv_t cd, const char* in, size_t in_size, std::string& out) {
  char buffer[16];
  char* src = const_cast<char*>(in);
  size_t src_left = in_size;
  char* dst = buffer;
  size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  out.assign(buffer, sizeof buffer - dst_left);
  if (rc != static_cast<size_t>(-1) && src_left == 0) return Probe::kDone;
  return rc == static_cast<size_t>(-1) && errno == EINVAL ? Probe::kIncomplete : Probe::kInvalid;
}

// glibc's CP932 converter, asked once per process about every byte, byte
// pair and BMP character. Converting long strings through iconv itself is
// slow where it matters: each character CP932 lacks means a restart whose
// cost grows with the buffer, and the address sanitizer's iconv hook walks
// the whole buffer on every call. The tables give the same results in time
// linear in the text.
class Cp932Tables {
 public:
  static constexpr char32_t kNone = 0xFFFFFFFF;
  static constexpr uint16_t kNoBytes = 0xFFFF;  // no CP932 form

  Cp932Tables() {
    IconvHandle decode("UTF-32LE", "CP932");
    IconvHandle encode("CP932", "UTF-32LE");
    ok_ = decode.ok() && encode.ok();
    if (!ok_) return;
    ReadDecoder(decode.get());
    ReadEncoder(encode.get());
  }

  bool ok() const { return ok_; }

  // Appends the code points of in, with iconv's rules for what forms no
  // character (see Cp932ToCodePoints).
  void Decode(std::string_view in, std::u32string& out) const {
    size_t i = 0;
    while (i < in.size()) {
      const auto c = static_cast<unsigned char>(in[i]);
      const size_t left = in.size() - i;
      if (single_[c] != kNone) {
        out.push_back(single_[c]);
        ++i;
        continue;
      }
      if (lead_[c] >= 0 && left < 2) {  // cut off at the end: the rest is one U+FFFD
        out.push_back(kReplacement);
        break;
      }
      const auto t = left >= 2 ? static_cast<unsigned char>(in[i + 1]) : 0;
      if (lead_[c] >= 0) {
        const char32_t pair = pairs_[static_cast<size_t>(lead_[c]) * 256 + t];
        if (pair != kNone) {
          out.push_back(pair);
          i += 2;
          continue;
        }
      }
      // No character here: one U+FFFD for the byte, or for a lead byte with
      // its trail byte when the pair is well-formed but unmapped.
      out.push_back(kReplacement);
      i += IsCp932LeadByte(c) && left >= 2 && IsCp932TrailByte(t) ? 2 : 1;
    }
  }

  // The CP932 bytes of a BMP character: one byte (below 0x100), two bytes
  // (lead << 8 | trail), or kNoBytes.
  uint16_t Encode(char32_t c) const { return encode_[c]; }

 private:
  void ReadDecoder(iconv_t cd) {
    std::string out;
    single_.fill(kNone);
    lead_.fill(-1);
    for (int b = 0; b < 256; ++b) {
      const char in[1] = {static_cast<char>(b)};
      const Probe p = ProbeIconv(cd, in, 1, out);
      if (p == Probe::kDone && out.size() == 4)
        single_[static_cast<size_t>(b)] = ReadLe32(out.data());
      if (p != Probe::kIncomplete) continue;
      lead_[static_cast<size_t>(b)] = static_cast<int16_t>(pairs_.size() / 256);
      pairs_.resize(pairs_.size() + 256, kNone);
      for (int t = 0; t < 256; ++t) {
        const char pair[2] = {static_cast<char>(b), static_cast<char>(t)};
        if (ProbeIconv(cd, pair, 2, out) == Probe::kDone && out.size() == 4) {
          pairs_[pairs_.size() - 256 + static_cast<size_t>(t)] = ReadLe32(out.data());
        }
      }
    }
  }

  void ReadEncoder(iconv_t cd) {
    std::string out;
    encode_.assign(0x10000, kNoBytes);
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8), 0, 0};
      if (ProbeIconv(cd, in, 4, out) != Probe::kDone) continue;
      if (out.size() == 1) encode_[c] = static_cast<unsigned char>(out[0]);
      if (out.size() == 2) {
        encode_[c] = static_cast<uint16_t>((static_cast<unsigned char>(out[0]) << 8) |
                                           static_cast<unsigned char>(out[1]));
      }
    }
  }

  bool ok_ = false;
  std::array<char32_t, 256> single_{};  // per byte that is a character by itself
  std::array<int16_t, 256> lead_{};     // per lead byte: its row in pairs_
  std::vector<char32_t> pairs_;         // 256 trail bytes per lead byte
  std::vector<uint16_t> encode_;        // per BMP character
};

const Cp932Tables& Tables() {
  static const Cp932Tables tables;
  return tables;
}

// CP932 bytes to code points. Bytes that form no character become U+FFFD,
// one byte at a time (a well-formed but unmapped pair as one), and a lead
// byte cut off at the end becomes one U+FFFD.
std::u32string Cp932ToCodePoints(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  if (IsAscii(in)) {
    for (unsigned char c : in) out.push_back(c);
    return out;
  }
  const Cp932Tables& tables = Tables();
  if (!tables.ok()) {
    // No CP932 converter installed: keep ASCII, replace the rest.
    for (size_t i = 0; i < in.size(); ++i) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c < 0x80) {
        out.push_back(c);
      } else {
        out.push_back(kReplacement);
        if (IsCp932LeadByte(c) && i + 1 < in.size()) ++i;
      }
    }
    return out;
  }
  tables.Decode(in, out);
  return out;
}

// Characters beyond the BMP go to iconv one at a time (CP932 has none of
// them, but glibc drops some, such as the tag characters, instead of
// refusing them).
void AppendSupplementary(char32_t c, std::string& out) {
  thread_local IconvHandle handle("CP932", "UTF-32LE");
  const auto u = static_cast<uint32_t>(c);
  const char in[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                      static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  std::string bytes;
  if (handle.ok() && ProbeIconv(handle.get(), in, 4, bytes) == Probe::kDone) {
    out += bytes;
  } else {
    out.push_back('?');
  }
}

// Code points to CP932 bytes; characters CP932 lacks become '?'.
std::string CodePointsToCp932(const std::u32string& in) {
  std::string out;
  out.reserve(in.size() * 2);
  bool ascii = true;
  for (char32_t c : in) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char32_t c : in) out.push_back(static_cast<char>(c));
    return out;
  }
  const Cp932Tables& tables = Tables();
  if (!tables.ok()) {
    for (char32_t c : in) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  for (char32_t c : in) {
    if (c >= 0x10000) {
      AppendSupplementary(c, out);
      continue;
    }
    const uint16_t bytes = tables.Encode(c);
    if (bytes == Cp932Tables::kNoBytes) {
      out.push_back('?');
    } else {
      if (bytes > 0xFF) out.push_back(static_cast<char>(bytes >> 8));
      out.push_back(static_cast<char>(bytes & 0xFF));
    }
  }
  return out;
}

bool IsValidCodePoint(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// UTF-8 to code points: malformed sequences, overlong forms, surrogates and
// values past U+10FFFF each become one U+FFFD per byte skipped.
std::u32string Utf8ToCodePoints(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1;
      c = b0 & 0x1F;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2;
      c = b0 & 0x0F;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3;
      c = b0 & 0x07;
      min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    if (in.size() - i - 1 < static_cast<size_t>(extra)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (!ok || c < min || !IsValidCodePoint(c)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string CodePointsToUtf8(const std::u32string& in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) {
    if (!IsValidCodePoint(c)) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// UTF-16 to code points; an unpaired surrogate becomes U+FFFD.
std::u32string Utf16ToCodePoints(std::u16string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                    (static_cast<char32_t>(in[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::u16string CodePointsToUtf16(const std::u32string& in) {
  std::u16string out;
  out.reserve(in.size());
  for (char32_t c : in) {
    if (!IsValidCodePoint(c)) c = kReplacement;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view cp932) {
  if (IsAscii(cp932)) return std::string(cp932);
  return CodePointsToUtf8(Cp932ToCodePoints(cp932));
}

std::string Utf8ToCp932(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return CodePointsToCp932(Utf8ToCodePoints(utf8));
}

std::u16string Cp932ToUtf16(std::string_view cp932) {
  return CodePointsToUtf16(Cp932ToCodePoints(cp932));
}

std::string Utf16ToCp932(std::u16string_view utf16) {
  return CodePointsToCp932(Utf16ToCodePoints(utf16));
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  return CodePointsToUtf16(Utf8ToCodePoints(utf8));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return CodePointsToUtf8(Utf16ToCodePoints(utf16));
}

bool IsCp932LeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace plat
