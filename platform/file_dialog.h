#pragma once
#include <string>
#include <vector>

namespace plat {

// One entry of the chooser's file-type list.
struct FILE_FILTER {
  std::string name;      // e.g. "MQO files (*.mqo)"
  std::string patterns;  // e.g. "*.mqo"; "*" for all files
};

// The desktop's native file chooser. Tests install a fake.
struct FILE_DIALOG_REQUEST {
  std::string title;
  std::string filter_name;  // the first, chosen filter, e.g. "モデルファイル(*.pmd;*.pmx)"
  std::string patterns;     // e.g. "*.pmd;*.pmx"
  std::vector<FILE_FILTER> more_filters;  // offered after the first
  std::string folder;                     // the folder it opens in; empty: the chooser's choice
  std::string file_name;  // saving: the name suggested in the name field; empty: none
  bool save = false;      // set by ShowSaveFileDialog (a fake tells the two forms apart by it)
};
// The override answers both forms; request.save tells which was asked.
using FileDialogFn = int (*)(const FILE_DIALOG_REQUEST& request, std::string& path);
// Shows the chooser; fills path (UTF-8) and returns non-zero when a file was
// chosen. Headless runs never show a dialog and return 0.
int ShowOpenFileDialog(const FILE_DIALOG_REQUEST& request, std::string& path);
// The same for a file to save: the chooser asks for a name (suggesting
// request.file_name in request.folder) and asks before an existing file is
// replaced. The path is taken as the user typed it: no ending is added.
int ShowSaveFileDialog(const FILE_DIALOG_REQUEST& request, std::string& path);
void SetFileDialogOverride(FileDialogFn fn);  // nullptr restores the native one

// Opens a folder in the desktop's file manager (xdg-open, no shell, its
// output thrown away). 0 or -1 (-1 also when the folder does not exist); a
// headless run, or one without a desktop session (neither DISPLAY nor
// WAYLAND_DISPLAY set), opens nothing and returns 0.
int OpenFolderInFileManager(const std::string& folder);

}  // namespace plat
