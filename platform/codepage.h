#pragma once
#include <string>
#include <string_view>

namespace plat {

// Names inside model and motion data are CP932 byte strings; conversion to
// UTF-8/UTF-16 happens at the boundaries. Characters that cannot be mapped
// become '?' (or U+FFFD towards Unicode); the conversions never fail.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);
std::u16string Cp932ToUtf16(std::string_view cp932);
std::string Utf16ToCp932(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// True for the first byte of a two-byte CP932 character.
bool IsCp932LeadByte(unsigned char c);

}  // namespace plat
