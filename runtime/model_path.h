#pragma once
// Where a model file lies: the split of its path that every load starts from.
#include <string>

// Splits a path into its directory (made a full path) and its file name
// without the last extension.
void SplitModelPath(const std::string& path, std::string& directory, std::string& file_name);
