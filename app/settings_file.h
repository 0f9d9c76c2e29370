#pragma once
// The settings a user sets once, remembered between runs in
// $XDG_CONFIG_HOME/tandoria/settings.ini (~/.config when that is not set):
// the viewing method, the depth budget, the anti-aliasing, the reference
// marks, the background, the music volume, the file dialog's last folder,
// the shadows, the floor and the background colour. A text file of
// "name = value" lines; a damaged or unreadable file is ignored with one
// line and the defaults stay; the file is replaced atomically.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/depth_budget.h"
#include "app/scene_look.h"

// A "name = value" line whose name this version does not know (a later
// version's setting), kept with the section it stood in.
struct SETTINGS_LINE {
  std::string section;  // without its brackets; empty before any section
  std::string name;
  std::string value;
  bool operator==(const SETTINGS_LINE&) const = default;
};

struct VIEWER_SETTINGS {
  int method = 0;                            // 0 cross-eyed, 1 parallel
  float depth_budget = kDefaultDepthBudget;  // percent, 0 .. kMaxDepthBudget
  int anti_aliasing = 1;                     // 1: the screen is multisampled
  int reference_marks = 0;
  int background_inverted = 0;         // 1: white background
  int music_volume = 100;              // percent, 0 .. 100
  std::string dialog_folder;           // the file dialog's last folder; empty: none yet
  SCENE_LOOK look;                     // shadows, floor, background colour
  std::vector<SETTINGS_LINE> unknown;  // written back as read
};

bool operator==(const VIEWER_SETTINGS& a, const VIEWER_SETTINGS& b);

// Larger files are not settings files.
constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

// Reads the text of a settings file: lines of "name = value" (spaces around
// either allowed), blank lines, comments from '#' or ';', a "[section]"
// line. Unknown names (a later version's settings) are kept in unknown. A line that
// is none of these, a value out of its range, a NUL or another control
// byte, or a file over the size limit makes the whole file damaged: -1 with
// the line's number (1-based) in bad_line, out untouched. 0 on success.
int ParseSettings(const uint8_t* bytes, size_t size, VIEWER_SETTINGS& out, int* bad_line);
// The file text for the settings (which ParseSettings reads back equal),
// the unknown lines after the known ones, each in its section. A value that
// would not read back as it is (a folder name with a line break, a control
// byte or spaces at either end, or not absolute) is left out of the file.
std::string FormatSettings(const VIEWER_SETTINGS& settings);

// $XDG_CONFIG_HOME/tandoria/settings.ini when that variable holds an
// absolute path, else $HOME/.config/tandoria/settings.ini; empty when
// neither is known.
std::string SettingsFilePath();

enum SettingsLoadResult {
  kSettingsLoaded = 0,
  kSettingsMissing = 1,
  kSettingsIgnored = -1,  // unreadable, or damaged and still in its place: never to be replaced
  kSettingsSetAside = -2  // damaged, and moved to path + ".bad": a new file may be written
};
// Loads the file into out. A missing file leaves the defaults silently; an
// unreadable one leaves them with one line in the log; a damaged one (or
// one over the size limit) is renamed to path + ".bad" (replacing an older
// one) with one line, and stays in its place with that line when it cannot
// be moved.
SettingsLoadResult LoadSettingsFile(const std::string& path, VIEWER_SETTINGS& out);
// Writes the file (making its folder), replacing the old one atomically.
// 0, or -1 with one line in the log.
int SaveSettingsFile(const std::string& path, const VIEWER_SETTINGS& settings);
