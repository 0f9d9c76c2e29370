#include "app/settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/number_text.h"

namespace {

constexpr const char* kSettingsTail = "/tandoria/settings.ini";
constexpr const char* kSection = "tandoria";
constexpr float kMaxParallax = 0.2f;
constexpr int kMaxVolume = 100;
constexpr size_t kMaxNumberText = 32;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Text may hold tabs and any byte from the space up (UTF-8 included).
bool HasControlBytes(std::string_view s) {
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\r') return true;
    if (byte == 0x7F) return true;
  }
  return false;
}

// Numbers are read (and written) the same under every locale: a file
// written under one reads back under any other.
bool ParseFloatValue(std::string_view text, float& out) {
  return text.size() <= kMaxNumberText && plat::ParseFloatText(text, out);
}

bool ParseIntValue(std::string_view text, int& out) {
  long value = 0;
  if (text.size() > kMaxNumberText || !plat::ParseIntText(text, value)) return false;
  if (value < -1000000 || value > 1000000) return false;
  out = static_cast<int>(value);
  return true;
}

// One of two words: 0 for the first, 1 for the second, -1 for neither.
int Choice(std::string_view value, std::string_view first, std::string_view second) {
  if (value == first) return 0;
  if (value == second) return 1;
  return -1;
}

// True when the value reads back as it is: no control byte (a line break
// would end the line), and no space or tab at either end (trimmed).
bool WritesFaithfully(std::string_view value) {
  if (HasControlBytes(value) || value.find('\r') != std::string_view::npos) return false;
  return Trim(value).size() == value.size() && (value.empty() || value.front() != '\t');
}

// Stores one setting; false for a value out of its range. Unknown names are
// kept for a later version (with their section) and count as read.
bool ApplySetting(std::string_view section, std::string_view name, std::string_view value,
                  VIEWER_SETTINGS& s) {
  if (name == "method") {
    const int choice = Choice(value, "cross", "parallel");
    s.method = choice;
    return choice >= 0;
  }
  if (name == "depth_budget") {
    return ParseFloatValue(value, s.depth_budget) && s.depth_budget >= 0.0f &&
           s.depth_budget <= kMaxDepthBudget;
  }
  // The eye angle an earlier viewer remembered stands for a budget.
  if (name == "depth_angle") {
    float angle = 0.0f;
    if (!ParseFloatValue(value, angle) || !(angle >= 0.0f) || !(angle <= kMaxParallax))
      return false;
    s.depth_budget = DepthBudgetFromParallax(angle);
    return true;
  }
  if (name == "anti_aliasing") {
    const int choice = Choice(value, "off", "on");
    s.anti_aliasing = choice;
    return choice >= 0;
  }
  if (name == "reference_marks") {
    const int choice = Choice(value, "off", "on");
    s.reference_marks = choice;
    return choice >= 0;
  }
  if (name == "background") {
    const int choice = Choice(value, "black", "white");
    s.background_inverted = choice;
    return choice >= 0;
  }
  if (name == "shadows" || name == "floor") {
    const int choice = Choice(value, "off", "on");
    (name == "shadows" ? s.look.shadows : s.look.floor) = choice;
    return choice >= 0;
  }
  if (name == "background_colour") {
    if (value == "none") {
      s.look.background_count = 0;
      return true;
    }
    return ParseBackgroundText(value, s.look);
  }
  if (name == "music_volume") {
    return ParseIntValue(value, s.music_volume) && s.music_volume >= 0 &&
           s.music_volume <= kMaxVolume;
  }
  // A value that would not be written back as it stands (a stray carriage
  // return inside it) is passed over: what is kept is what is written.
  if (name == "last_folder") {
    s.dialog_folder = WritesFaithfully(value) ? std::string(value) : std::string();
    return value.empty() || value.front() == '/';
  }
  if (!WritesFaithfully(value)) return true;
  // Lines before any section are written in ours.
  const std::string_view in = section.empty() ? std::string_view(kSection) : section;
  s.unknown.push_back(SETTINGS_LINE{std::string(in), std::string(name), std::string(value)});
  return true;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

// One line, without its line feed; a section line sets the section of the
// lines after it. False when it is damaged.
bool ParseLine(std::string_view line, std::string& section, VIEWER_SETTINGS& s) {
  if (HasControlBytes(line)) return false;
  line = Trim(line);
  if (line.empty() || line.front() == '#' || line.front() == ';') return true;
  if (line.front() == '[') {
    if (line.size() < 2 || line.back() != ']') return false;
    section = std::string(Trim(line.substr(1, line.size() - 2)));
    return true;
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = Trim(line.substr(0, equals));
  if (!IsName(name)) return false;
  return ApplySetting(section, name, Trim(line.substr(equals + 1)), s);
}

// The folder line, left out when its value would not read back as it is.
std::string FolderLine(const std::string& folder) {
  if (!folder.empty() && (folder.front() != '/' || !WritesFaithfully(folder))) return "";
  return "last_folder = " + folder + "\n";
}

// The unknown lines, those of our section (or none) first, then each other
// section under its own header, in the order they were read.
std::string UnknownLines(const std::vector<SETTINGS_LINE>& unknown) {
  std::string text;
  std::vector<std::string> sections;
  for (const SETTINGS_LINE& l : unknown) {
    const bool ours = l.section.empty() || l.section == kSection;
    if (!ours && std::find(sections.begin(), sections.end(), l.section) == sections.end())
      sections.push_back(l.section);
    if (ours && WritesFaithfully(l.value)) text += l.name + " = " + l.value + "\n";
  }
  for (const std::string& section : sections) {
    text += "[" + section + "]\n";
    for (const SETTINGS_LINE& l : unknown) {
      if (l.section == section && WritesFaithfully(l.value))
        text += l.name + " = " + l.value + "\n";
    }
  }
  return text;
}

// Puts the unknown lines in the order they are written in: those of our
// section (or none) first, then each other section's, sections in the order
// they first came, lines in the order read.
void GroupBySection(std::vector<SETTINGS_LINE>& unknown) {
  std::vector<std::string> order = {""};
  for (const SETTINGS_LINE& l : unknown) {
    const std::string group = l.section == kSection ? "" : l.section;
    if (std::find(order.begin(), order.end(), group) == order.end()) order.push_back(group);
  }
  const auto rank = [&order](const SETTINGS_LINE& l) {
    const std::string group = l.section == kSection ? "" : l.section;
    return std::find(order.begin(), order.end(), group) - order.begin();
  };
  std::stable_sort(
      unknown.begin(), unknown.end(),
      [&rank](const SETTINGS_LINE& a, const SETTINGS_LINE& b) { return rank(a) < rank(b); });
}

// Moves a damaged file aside (path.bad, replacing an older one) so that the
// next save cannot replace it unseen; one line either way.
SettingsLoadResult SetDamagedFileAside(const std::string& path, int bad_line) {
  const std::string aside = path + ".bad";
  if (std::rename(path.c_str(), aside.c_str()) == 0) {
    plat::LogAdd(plat::Msg(plat::kMsgSettingsSetAside), path.c_str(), bad_line, aside.c_str());
    return kSettingsSetAside;
  }
  plat::LogAdd(plat::Msg(plat::kMsgSettingsDamaged), path.c_str(), bad_line);
  return kSettingsIgnored;
}

}  // namespace

bool operator==(const VIEWER_SETTINGS& a, const VIEWER_SETTINGS& b) {
  return a.method == b.method && a.depth_budget == b.depth_budget &&
         a.anti_aliasing == b.anti_aliasing && a.reference_marks == b.reference_marks &&
         a.background_inverted == b.background_inverted && a.music_volume == b.music_volume &&
         a.dialog_folder == b.dialog_folder && a.look == b.look && a.unknown == b.unknown;
}

int ParseSettings(const uint8_t* bytes, size_t size, VIEWER_SETTINGS& out, int* bad_line) {
  if (bad_line) *bad_line = 0;
  if (size > kMaxSettingsFileBytes || (bytes == nullptr && size != 0)) {
    if (bad_line) *bad_line = 1;
    return -1;
  }
  std::string_view rest(reinterpret_cast<const char*>(bytes), size);
  VIEWER_SETTINGS read = out;
  read.unknown.clear();
  std::string section;
  int number = 0;
  while (!rest.empty()) {
    ++number;
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!ParseLine(line, section, read)) {
      if (bad_line) *bad_line = number;
      return -1;
    }
  }
  GroupBySection(read.unknown);
  out = read;
  return 0;
}

std::string FormatSettings(const VIEWER_SETTINGS& s) {
  const std::string budget = plat::ShortestText(s.depth_budget);
  std::string text = "# Tandoria's settings, written by the viewer when it ends.\n[";
  text += kSection;
  text += "]\n";
  text += std::string("method = ") + (s.method == 1 ? "parallel" : "cross") + "\n";
  text += std::string("depth_budget = ") + budget + "\n";
  text += std::string("anti_aliasing = ") + (s.anti_aliasing ? "on" : "off") + "\n";
  text += std::string("reference_marks = ") + (s.reference_marks ? "on" : "off") + "\n";
  text += std::string("background = ") + (s.background_inverted ? "white" : "black") + "\n";
  text += "music_volume = " + std::to_string(s.music_volume) + "\n";
  text += std::string("shadows = ") + (s.look.shadows ? "on" : "off") + "\n";
  text += std::string("floor = ") + (s.look.floor ? "on" : "off") + "\n";
  text += "background_colour = " + BackgroundText(s.look) + "\n";
  text += FolderLine(s.dialog_folder);
  return text + UnknownLines(s.unknown);
}

std::string SettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + kSettingsTail;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config" + kSettingsTail;
  return std::string();
}

SettingsLoadResult LoadSettingsFile(const std::string& path, VIEWER_SETTINGS& out) {
  if (path.empty() || !plat::FileExists(path)) {
    // A folder in the file's place cannot be read either.
    if (!path.empty() && plat::IsDirectory(path)) {
      plat::LogAdd(plat::Msg(plat::kMsgSettingsUnreadable), path.c_str());
      return kSettingsIgnored;
    }
    return kSettingsMissing;
  }
  // A file over the limit is no settings file: damaged at its first line.
  if (plat::FileSize(path) > static_cast<int64_t>(kMaxSettingsFileBytes))
    return SetDamagedFileAside(path, 1);
  std::vector<uint8_t> bytes;
  const int read = plat::ReadWholeFile(path, bytes, kMaxSettingsFileBytes);
  if (read == plat::kFileTooLarge) return SetDamagedFileAside(path, 1);
  if (read != 0) {
    plat::LogAdd(plat::Msg(plat::kMsgSettingsUnreadable), path.c_str());
    return kSettingsIgnored;
  }
  int bad_line = 0;
  if (ParseSettings(bytes.data(), bytes.size(), out, &bad_line) != 0)
    return SetDamagedFileAside(path, bad_line);
  return kSettingsLoaded;
}

int SaveSettingsFile(const std::string& path, const VIEWER_SETTINGS& settings) {
  if (path.empty()) return -1;
  const std::string text = FormatSettings(settings);
  const size_t slash = path.find_last_of('/');
  const bool folder_ok =
      slash == std::string::npos || slash == 0 || plat::MakeDirectories(path.substr(0, slash)) == 0;
  if (folder_ok && plat::ReplaceFileAtomically(path, text.data(), text.size()) == 0) return 0;
  plat::LogAdd(plat::Msg(plat::kMsgSettingsNotSaved), path.c_str());
  return -1;
}
