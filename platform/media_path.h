#pragma once
// The viewer's own media (toon ramps, the panel backdrop, the demo model),
// found from where the executable lies, never from the current directory:
// installed under <prefix>/share/tandoria beside <prefix>/bin, or, for a
// program run from its build tree, the source tree's media folder.
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The folder that holds the running executable ("" when it cannot be told).
std::string ExecutableDirectory();
// The media folders that exist, in the order they are searched.
std::vector<std::string> MediaFolders();
// The full path of a media file given relative to a media folder
// ("toon/toon01.bmp"), or "" when no media folder has it.
std::string FindMediaFile(std::string_view relative);

}  // namespace plat
