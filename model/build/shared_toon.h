#pragma once
// The viewer's own shared toon ramps: when a model names one of the ten
// shared ramps "toon01.bmp" ... "toon10.bmp" and the file lies neither
// beside the model nor in the current directory, the viewer's own drawing of
// that ramp (media/toon, made at build time) stands in.
#include <string>
#include <string_view>

// True for a file name "toon01.bmp" ... "toon10.bmp" (letters in any case).
bool IsSharedToonName(std::string_view file_name);

// The path of the viewer's ramp for the file-name part of a texture path
// (either separator), looked for in ./media/toon and then in the media
// folder the program was built with; empty when the name is not a shared
// ramp or no such file exists.
std::string FindSharedToonRamp(const std::string& path);
