#pragma once
#include <string>

namespace plat {

// The desktop's native file chooser. Tests install a fake.
struct FILE_DIALOG_REQUEST {
  std::string title;
  std::string filter_name;  // e.g. "モデルファイル(*.pmd;*.pmx)"
  std::string patterns;     // e.g. "*.pmd;*.pmx"
};
using FileDialogFn = int (*)(const FILE_DIALOG_REQUEST& request, std::string& path);
// Shows the chooser; fills path (UTF-8) and returns non-zero when a file was
// chosen. Headless runs never show a dialog and return 0.
int ShowOpenFileDialog(const FILE_DIALOG_REQUEST& request, std::string& path);
void SetFileDialogOverride(FileDialogFn fn);  // nullptr restores the native one

// Opens a folder in the desktop's file manager (xdg-open, no shell). 0 or -1
// (-1 also when the folder does not exist); a headless run opens nothing and
// returns 0.
int OpenFolderInFileManager(const std::string& folder);

}  // namespace plat
