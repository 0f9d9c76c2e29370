// Code-page conversion between CP932 byte strings (names inside model and
// motion data) and Unicode. CP932 goes through glibc iconv, by the name
// "CP932": it maps 0x5C to '\' and has Microsoft's extensions, unlike
// "SHIFT_JIS". UTF-8 and UTF-16 are handled here directly. The conversions
// never fail: invalid input becomes U+FFFD (towards Unicode) and characters
// CP932 lacks become '?'.
#include "platform/codepage.h"

#include <iconv.h>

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

iconv_t FromCp932() {
  thread_local IconvHandle handle("UTF-32LE", "CP932");
  return handle.ok() ? handle.get() : reinterpret_cast<iconv_t>(-1);
}

iconv_t ToCp932() {
  thread_local IconvHandle handle("CP932", "UTF-32LE");
  return handle.ok() ? handle.get() : reinterpret_cast<iconv_t>(-1);
}

bool IsCp932TrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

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

// CP932 bytes to code points. Bytes that form no character become U+FFFD,
// one byte at a time, so the loop always advances.
std::u32string Cp932ToCodePoints(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  if (IsAscii(in)) {
    for (unsigned char c : in) out.push_back(c);
    return out;
  }
  iconv_t cd = FromCp932();
  if (cd == reinterpret_cast<iconv_t>(-1)) {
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
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  std::vector<char> buffer(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    const int err = rc == static_cast<size_t>(-1) ? errno : 0;
    const size_t produced = buffer.size() - dst_left;
    for (size_t i = 0; i + 4 <= produced; i += 4) out.push_back(ReadLe32(buffer.data() + i));
    if (err == 0 || err == E2BIG) continue;
    // EILSEQ (no character here) or EINVAL (cut off at the end): replace one
    // byte, or a lead byte with its trail byte when the pair is unmapped.
    out.push_back(kReplacement);
    const auto c = static_cast<unsigned char>(*src);
    size_t skip = 1;
    if (err == EILSEQ && IsCp932LeadByte(c) && src_left >= 2 &&
        IsCp932TrailByte(static_cast<unsigned char>(src[1]))) {
      skip = 2;  // a well-formed pair the table lacks (user-defined area)
    }
    if (err != EILSEQ) skip = src_left;
    src += skip;
    src_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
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
  iconv_t cd = ToCp932();
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char32_t c : in) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  std::vector<char> src_bytes(in.size() * 4);
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<uint32_t>(in[i]);
    src_bytes[i * 4 + 0] = static_cast<char>(c & 0xFF);
    src_bytes[i * 4 + 1] = static_cast<char>((c >> 8) & 0xFF);
    src_bytes[i * 4 + 2] = static_cast<char>((c >> 16) & 0xFF);
    src_bytes[i * 4 + 3] = static_cast<char>((c >> 24) & 0xFF);
  }
  std::vector<char> buffer(in.size() * 2 + 16);
  char* src = src_bytes.data();
  size_t src_left = src_bytes.size();
  while (src_left >= 4) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    const int err = rc == static_cast<size_t>(-1) ? errno : 0;
    out.append(buffer.data(), buffer.size() - dst_left);
    if (err == 0 || err == E2BIG) continue;
    // The character at src has no CP932 form (or is not a valid code point).
    out.push_back('?');
    src += 4;
    src_left -= 4;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

bool IsValidCodePoint(char32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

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
