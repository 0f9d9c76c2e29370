#pragma once
// The viewer's own shared toon ramps: when a model names one of the eleven
// shared ramps "toon0.bmp", "toon01.bmp" ... "toon10.bmp" and the file does
// not lie beside the model, the viewer's own drawing of that ramp (media
// folder toon/, made at build time) stands in.
#include <string>
#include <string_view>

// True for a file name "toon0.bmp", "toon01.bmp" ... "toon10.bmp" (letters
// in any case).
bool IsSharedToonName(std::string_view file_name);

// The path of the viewer's ramp for the file-name part of a texture path
// (either separator), looked for in the viewer's media folders (never the
// current directory); empty when the name is not a shared ramp or no such
// file exists.
std::string FindSharedToonRamp(const std::string& path);
