/*
 * Reads and writes scene files. ParseSceneText checks the first line's version, then passes each
 * later line through ParseLine and ReadSceneLine into a SCENE_READING, which remembers which
 * once-only keys were seen and which model later place and motion lines belong to; the scene
 * reaches out only when every line passed. ReadSceneFile and WriteSceneFile add file access and
 * one log line per failure, and WriteSceneFile runs CheckSceneWritable before FormatSceneText,
 * which writes paths relative to the file's folder through PathText. LooksLikeSceneFile reads only
 * the head of a file.
 */
#include "app/scene_file.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/depth_budget.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/number_text.h"

namespace {

constexpr std::string_view kFirstLinePrefix = "tandoria-scene ";
constexpr int kVersion = 1;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kMaxNumberText = 32;
// Nine digits keep version * 10 + digit within a 32-bit int: the largest, 999999999, fits.
constexpr size_t kMaxVersionDigits = 9;

// Text may hold tabs and any byte from the space up (UTF-8 included).
bool HasControlBytes(std::string_view s) {
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 other than tab, and 0x7F, count; bytes from 0x80 up pass, so UTF-8 is
    // allowed. LF and CR count too, which keeps written paths on one line.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return true;
  }
  return false;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The version a first line names ("tandoria-scene 12" -> 12); 0 when it is
// no scene file's first line.
int VersionOfFirstLine(std::string_view line) {
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    line.remove_prefix(kByteOrderMark.size());
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, kFirstLinePrefix.size()) != kFirstLinePrefix) return 0;
  const std::string_view digits = line.substr(kFirstLinePrefix.size());
  // An empty or over-long number is no version; "tandoria-scene 0" also gives 0 and so reads as no
  // scene file, while leading zeros pass ("01" gives 1).
  if (digits.empty() || digits.size() > kMaxVersionDigits) return 0;
  int version = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    version = version * 10 + (c - '0');
  }
  return version;
}

bool ParseNumber(std::string_view text, float bound, float& out) {
  float value = 0;
  if (text.size() > kMaxNumberText || !plat::ParseFloatText(text, value)) return false;
  // Negated so that NaN, for which every comparison is false, is refused along with values over
  // the bound; out is untouched on failure.
  if (!(std::fabs(value) <= bound)) return false;
  out = value;
  return true;
}

// "X Z ANGLE": three numbers apart by spaces or tabs.
bool ParsePlace(std::string_view text, SCENE_PLACE& out) {
  std::string_view fields[3];
  text = Trim(text);
  for (int i = 0; i < 3; ++i) {
    if (text.empty()) return false;
    const size_t end = std::min(text.find_first_of(" \t"), text.size());
    fields[i] = text.substr(0, end);
    text = Trim(text.substr(end));
  }
  SCENE_PLACE place;
  // Leftover text means a fourth field; the place is stored only when all three numbers pass, e.g.
  // "5 -2.5 90" gives x 5, z -2.5, angle 90.
  if (!text.empty() || !ParseNumber(fields[0], kMaxScenePlace, place.x) ||
      !ParseNumber(fields[1], kMaxScenePlace, place.z) ||
      !ParseNumber(fields[2], kMaxSceneAngle, place.angle)) {
    return false;
  }
  out = place;
  return true;
}

// The absolute, folded path a value names: relative ones are joined to the
// scene file's folder. Empty for an empty value.
std::string ResolvePath(std::string_view value, const std::string& folder) {
  // The value is not trimmed, so spaces at a path's ends stay part of it.
  if (value.empty()) return {};
  if (value.front() == '/') return plat::FullPath(std::string(value));
  return plat::FullPath(folder + "/" + std::string(value));
}

// The scene as read so far, with which keys were given.
struct SCENE_READING {
  SCENE_FILE scene;
  bool has_song = false, has_offset = false, has_camera = false;
  // Set even for a model past the limit, so its place and motion lines are still checked instead
  // of failing as lines before any model.
  bool in_model = false;  // a model line was read (kept or left out)
  bool model_kept = false;
  bool has_place = false;  // the current model's place was given
  int models_seen = 0;
  // Reset for each such model, so its place and motions never carry over; its contents are thrown
  // away.
  SCENE_MODEL left_out;  // where the lines of a model past the limit go
};

SCENE_MODEL& CurrentModel(SCENE_READING& r) {
  return r.model_kept ? r.scene.models.back() : r.left_out;
}

bool ReadModel(std::string_view value, const std::string& folder, SCENE_READING& r) {
  std::string path = ResolvePath(value, folder);
  // An empty value fails before counting, so models_seen counts only accepted model lines; past
  // the first kMaxSceneModels, model_kept turns false and the lines go to left_out.
  if (path.empty()) return false;
  ++r.models_seen;
  r.in_model = true;
  r.has_place = false;
  r.model_kept = r.models_seen <= kMaxSceneModels;
  r.left_out = SCENE_MODEL{};
  if (r.model_kept) r.scene.models.emplace_back();
  CurrentModel(r).path = std::move(path);
  return true;
}

bool ReadModelLine(std::string_view key, std::string_view value, const std::string& folder,
                   SCENE_READING& r) {
  if (key == "model") return ReadModel(value, folder, r);
  if (!r.in_model) return false;
  SCENE_MODEL& model = CurrentModel(r);
  if (key == "place") {
    if (r.has_place) return false;
    r.has_place = true;
    return ParsePlace(value, model.place);
  }
  // Only motion reaches here, as ReadSceneLine sends just model, place and motion to this
  // function.
  std::string path = ResolvePath(value, folder);
  if (path.empty()) return false;
  model.motion_files.push_back(std::move(path));
  return true;
}

// A path key given once: false when it was given before or is empty.
bool ReadOncePath(std::string_view value, const std::string& folder, bool& given,
                  std::string& out) {
  if (given) return false;
  given = true;
  out = ResolvePath(value, folder);
  return !out.empty();
}

bool ReadSceneLine(std::string_view key, std::string_view value, const std::string& folder,
                   SCENE_READING& r) {
  SCENE_FILE& s = r.scene;
  if (key == "model" || key == "place" || key == "motion")
    return ReadModelLine(key, value, folder, r);
  if (key == "song") return ReadOncePath(value, folder, r.has_song, s.song);
  if (key == "camera") return ReadOncePath(value, folder, r.has_camera, s.camera);
  if (key == "song_offset") {
    if (r.has_offset) return false;
    r.has_offset = true;
    // As --audio-offset: strictly within a day.
    return ParseNumber(Trim(value), kMaxSceneSongOffsetMs, s.song_offset_ms) &&
           std::fabs(s.song_offset_ms) < kMaxSceneSongOffsetMs;
  }
  if (key == "depth_budget") {
    if (s.has_depth_budget) return false;
    s.has_depth_budget = true;
    // has_depth_budget lives in the scene because the writer uses it to decide whether to write
    // the key.
    return ParseNumber(Trim(value), kMaxDepthBudget, s.depth_budget) && s.depth_budget >= 0;
  }
  if (key == "view") {
    if (s.has_method) return false;
    s.has_method = true;
    const std::string_view word = Trim(value);
    // Any other word sets 0 but returns false, and a failed parse never hands its scene out.
    s.method = word == "parallel" ? 1 : 0;
    return word == "parallel" || word == "cross";
  }
  return false;  // an unknown key
}

// One line after the first, without its line feed. False when damaged.
bool ParseLine(std::string_view line, const std::string& folder, SCENE_READING& r) {
  // The CR goes before the control-byte test, else every CRLF line would be damaged.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (HasControlBytes(line)) return false;
  // Only a '#' as the first byte starts a comment: " # x" has an empty key before its first space
  // and fails as an unknown key.
  if (IsBlank(line) || line.front() == '#') return true;
  // Only the first space splits; a tab is no separator, so "song\tx" is damaged.
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  return ReadSceneLine(line.substr(0, space), line.substr(space + 1), folder, r);
}

std::string_view NextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  // A last line without LF is taken whole; a final LF leaves rest empty, so no extra line is
  // counted.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

// Whether a path can stand on a line of its own and read back as it is.
bool PathWritable(const std::string& path) {
  return !path.empty() && path.front() == '/' && !HasControlBytes(path);
}

bool NumberWritable(float value, float bound) { return std::fabs(value) <= bound; }

// The components of a folded absolute path ("/a/b" -> a, b).
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  // Empty segments are skipped: "//a//b/" gives a, b.
  while (!path.empty()) {
    const size_t end = std::min(path.find('/'), path.size());
    if (end > 0) parts.push_back(path.substr(0, end));
    path.remove_prefix(end < path.size() ? end + 1 : end);
  }
  return parts;
}

// The path as written: relative to the folder when the two share more than
// the root, else absolute.
std::string PathText(const std::string& path, const std::string& folder) {
  // With folder /h/u/s: /h/u/s/m/a.pmx shares three components and gives "m/a.pmx";
  // /h/u/music/s.wav shares two and gives "../music/s.wav"; /usr/x shares none and stays absolute.
  const std::string full = plat::FullPath(path);
  if (folder.empty() || folder.front() != '/') return full;
  const std::string base = plat::FullPath(folder);
  const std::vector<std::string_view> to = Components(full);
  const std::vector<std::string_view> from = Components(base);
  size_t shared = 0;
  while (shared < to.size() && shared < from.size() && to[shared] == from[shared]) ++shared;
  // With folder "/" there are no components, so the path is written relative to the root.
  if (shared == 0 && !from.empty()) return full;
  std::string text;
  for (size_t i = shared; i < from.size(); ++i) text += "../";
  for (size_t i = shared; i < to.size(); ++i) {
    text += to[i];
    if (i + 1 < to.size()) text += '/';
  }
  if (text.empty()) return ".";
  // When the path is an ancestor of the folder, only "../" parts were added: "../../" becomes
  // "../..".
  if (text.back() == '/') text.pop_back();
  return text;
}

std::string PlaceText(const SCENE_PLACE& p) {
  return "place " + plat::ShortestText(p.x) + " " + plat::ShortestText(p.z) + " " +
         plat::ShortestText(p.angle) + "\n";
}

}  // namespace

int ParseSceneText(const uint8_t* bytes, size_t size, const std::string& folder, SCENE_FILE& out,
                   int* bad_line, SCENE_TEXT_NOTES* notes) {
  if (bad_line) *bad_line = 1;
  if (notes) *notes = SCENE_TEXT_NOTES{};
  if (size > kMaxSceneFileBytes || (bytes == nullptr && size != 0)) return -1;
  std::string_view rest(reinterpret_cast<const char*>(bytes), size);
  const int version = VersionOfFirstLine(NextLine(rest));
  if (notes) notes->version = version;
  if (version != kVersion) return -1;
  SCENE_READING reading;
  // number is 1 for the first line and grows before each later one, matching the file's 1-based
  // line numbers.
  int number = 1;
  while (!rest.empty()) {
    ++number;
    if (!ParseLine(NextLine(rest), folder, reading)) {
      if (bad_line) *bad_line = number;
      return -1;
    }
  }
  if (bad_line) *bad_line = 0;
  // Example: two accepted model lines past the limit give models_left_out 2.
  if (notes) notes->models_left_out = std::max(0, reading.models_seen - kMaxSceneModels);
  out = std::move(reading.scene);
  return 0;
}

SceneWriteProblem CheckSceneWritable(const SCENE_FILE& s, std::string* what) {
  // Stores the name of the first problem found and returns its kind; the checks run in order, so
  // too many models wins over any path.
  const auto bad = [what](SceneWriteProblem problem, const std::string& name) {
    if (what) *what = name;
    return problem;
  };
  if (s.models.size() > static_cast<size_t>(kMaxSceneModels)) return bad(kSceneBadValue, "model");
  for (const SCENE_MODEL& m : s.models) {
    if (!PathWritable(m.path)) return bad(kSceneBadPath, m.path);
    for (const std::string& motion : m.motion_files) {
      if (!PathWritable(motion)) return bad(kSceneBadPath, motion);
    }
    if (!NumberWritable(m.place.x, kMaxScenePlace) || !NumberWritable(m.place.z, kMaxScenePlace) ||
        !NumberWritable(m.place.angle, kMaxSceneAngle)) {
      return bad(kSceneBadValue, "place");
    }
  }
  // An empty song or camera means none and is allowed; model and motion paths must not be empty.
  if (!s.song.empty() && !PathWritable(s.song)) return bad(kSceneBadPath, s.song);
  if (!s.camera.empty() && !PathWritable(s.camera)) return bad(kSceneBadPath, s.camera);
  if (!(std::fabs(s.song_offset_ms) < kMaxSceneSongOffsetMs))
    return bad(kSceneBadValue, "song_offset");
  if (s.has_depth_budget && !(s.depth_budget >= 0 && s.depth_budget <= kMaxDepthBudget))
    return bad(kSceneBadValue, "depth_budget");
  if (s.has_method && s.method != 0 && s.method != 1) return bad(kSceneBadValue, "view");
  return kSceneWritable;
}

std::string FormatSceneText(const SCENE_FILE& s, const std::string& folder) {
  // Keys come in a fixed order, each model after a blank line; an offset of 0 and an unset budget
  // or method are left out, as a missing key reads back as those same values.
  std::string text = std::string(kFirstLinePrefix) + std::to_string(kVersion) + "\n";
  text += "# A Tandoria scene: paths are relative to this file's folder.\n";
  if (!s.song.empty()) text += "song " + PathText(s.song, folder) + "\n";
  if (s.song_offset_ms != 0) text += "song_offset " + plat::ShortestText(s.song_offset_ms) + "\n";
  if (!s.camera.empty()) text += "camera " + PathText(s.camera, folder) + "\n";
  if (s.has_depth_budget) text += "depth_budget " + plat::ShortestText(s.depth_budget) + "\n";
  if (s.has_method) text += std::string("view ") + (s.method == 1 ? "parallel" : "cross") + "\n";
  const size_t count = std::min(s.models.size(), static_cast<size_t>(kMaxSceneModels));
  for (size_t i = 0; i < count; ++i) {
    const SCENE_MODEL& m = s.models[i];
    text += "\nmodel " + PathText(m.path, folder) + "\n";
    // A model without a place line keeps a default SCENE_PLACE, so an equal place need not be
    // written.
    if (!(m.place == SCENE_PLACE{})) text += PlaceText(m.place);
    for (const std::string& motion : m.motion_files)
      text += "motion " + PathText(motion, folder) + "\n";
  }
  return text;
}

int ReadSceneFile(const std::string& path, SCENE_FILE& out) {
  const std::string full = plat::FullPath(path);
  std::vector<uint8_t> bytes;
  const int read = plat::ReadWholeFile(full, bytes, kMaxSceneFileBytes);
  // A file over the limit was named with its size by the reader.
  if (read == plat::kFileTooLarge) return -1;
  if (read != 0) {
    plat::LogAdd(plat::Msg(plat::kMsgSceneUnreadable), full.c_str());
    return -1;
  }
  // A file at the root gets folder "/"; otherwise everything before the last slash, e.g.
  // /h/u/a.tandoria gives /h/u. WriteSceneFile derives it the same way, so relative paths resolve
  // back.
  const size_t slash = full.find_last_of('/');
  const std::string folder = slash == 0 ? std::string("/") : full.substr(0, slash);
  int bad_line = 0;
  SCENE_TEXT_NOTES notes;
  if (ParseSceneText(bytes.data(), bytes.size(), folder, out, &bad_line, &notes) != 0) {
    // notes.version tells why: 0 for no scene file's first line, another number for an unknown
    // version, kVersion for a damaged line numbered in bad_line.
    if (notes.version == 0) {
      plat::LogAdd(plat::Msg(plat::kMsgNotASceneFile), full.c_str());
    } else if (notes.version != kVersion) {
      plat::LogAdd(plat::Msg(plat::kMsgSceneVersion), full.c_str(), notes.version, kVersion);
    } else {
      plat::LogAdd(plat::Msg(plat::kMsgSceneDamaged), full.c_str(), bad_line);
    }
    return -1;
  }
  if (notes.models_left_out > 0) {
    plat::LogAdd(plat::Msg(plat::kMsgSceneModelsLeftOut), full.c_str(),
                 kMaxSceneModels + notes.models_left_out, kMaxSceneModels);
  }
  return 0;
}

int WriteSceneFile(const std::string& path, const SCENE_FILE& scene) {
  const std::string full = plat::FullPath(path);
  std::string what;
  // Checking first means nothing is written for a scene that could not be written faithfully.
  const SceneWriteProblem problem = CheckSceneWritable(scene, &what);
  if (problem == kSceneBadPath) {
    // The log line stays one line: control bytes are shown as '?'.
    for (char& c : what) {
      if (HasControlBytes(std::string_view(&c, 1))) c = '?';
    }
    plat::LogAdd(plat::Msg(plat::kMsgScenePathUnwritable), full.c_str(), what.c_str());
    return -1;
  }
  if (problem == kSceneBadValue) {
    plat::LogAdd(plat::Msg(plat::kMsgSceneValueUnwritable), full.c_str(), what.c_str());
    return -1;
  }
  const size_t slash = full.find_last_of('/');
  const std::string folder = slash == 0 ? std::string("/") : full.substr(0, slash);
  const std::string text = FormatSceneText(scene, folder);
  if (plat::ReplaceFileAtomically(full, text.data(), text.size()) == 0) return 0;
  plat::LogAdd(plat::Msg(plat::kMsgSceneNotSaved), full.c_str());
  return -1;
}

bool LooksLikeSceneFile(const std::string& path) {
  plat::File file;
  if (file.Open(path) != 0) return false;
  // The first line with room for a byte order mark, a long version and CRLF.
  char head[kByteOrderMark.size() + kFirstLinePrefix.size() + kMaxVersionDigits + 2];
  const size_t got = file.Read(head, sizeof head);
  std::string_view text(head, got);
  const size_t end = text.find('\n');
  // A full buffer with no LF holds a line too long to be any first line.
  if (end == std::string_view::npos && got == sizeof head) return false;
  // Any nonzero version counts, unlike ParseSceneText, so a later version is opened as a scene and
  // then refused with the version line.
  return VersionOfFirstLine(text.substr(0, end)) != 0;
}
