// Arbitrary bytes through every code-page conversion: no crash, no hang, and
// the Unicode that comes out is well-formed (a second pass changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string utf8 = plat::Cp932ToUtf8(bytes);
  if (plat::Utf16ToUtf8(plat::Utf8ToUtf16(utf8)) != utf8) std::abort();
  if (plat::Cp932ToUtf16(bytes) != plat::Utf8ToUtf16(utf8)) std::abort();

  const std::string cp932 = plat::Utf8ToCp932(bytes);
  if (plat::Utf8ToCp932(plat::Cp932ToUtf8(cp932)) != cp932) std::abort();

  std::u16string utf16(size / 2, u'\0');
  for (size_t i = 0; i < utf16.size(); ++i) {
    utf16[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const std::string from16 = plat::Utf16ToCp932(utf16);
  if (plat::Utf8ToCp932(plat::Utf16ToUtf8(utf16)) != from16) std::abort();
  return 0;
}
