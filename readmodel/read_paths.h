#pragma once
// How AddReadTexture stores texture file paths (CP932 strings with
// backslashes as written in model files).
#include <string>

// The file-name part of a CP932 path: what follows the last '\\', '/' or
// ':' (double-byte characters stepped over whole).
std::string Cp932FileNamePart(const std::string& path);

// The path made relative to the current directory (both taken as full
// paths, common leading directories dropped, each remaining level of the
// current directory one "..\\"; a path on another drive stays full). When a
// file of that relative path exists it is returned; else, when a file named
// by the file-name part alone exists, that part; else the relative path.
std::string ResolveReadTexturePath(const std::string& cp932_path);
