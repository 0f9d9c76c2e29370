#include "app/command_line.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/messages.h"
#include "platform/number_text.h"
#include "video/video_writer.h"

namespace {

// How an option takes its value: none, the next argument (or "=value"),
// or only as "=value" (the option alone is complete).
enum OptionValue { kNoValue, kValue, kOptionalValue };

struct COMMAND_OPTION {
  const char* name;
  OptionValue value;
  // Stores the option; false for a bad value.
  bool (*apply)(std::string_view value, VIEWER_OPTIONS& o);
};

// A count or a number of frames: a whole number from 0 up.
bool ParseLong(std::string_view text, long& out) {
  long value = 0;
  if (!plat::ParseIntText(text, value) || value < 0) return false;
  out = value;
  return true;
}

bool ParseFloat(std::string_view text, float& out) { return plat::ParseFloatText(text, out); }

bool ApplyScreen(std::string_view text, VIEWER_OPTIONS& o) {
  if (text == "1600x900") {
    o.screen_width = 1600;
    o.screen_height = 900;
    return true;
  }
  if (text == "1280x720") {
    o.screen_width = 1280;
    o.screen_height = 720;
    return true;
  }
  return false;
}

bool ApplyFrames(std::string_view v, VIEWER_OPTIONS& o) {
  // Zero frames would end before anything was drawn or saved.
  return ParseLong(v, o.frames) && o.frames > 0;
}

bool ApplyScreenshot(std::string_view v, VIEWER_OPTIONS& o) {
  o.screenshot = std::string(v);
  return !v.empty();
}

// An eye angle of the earlier toe-in rig, taken as the budget it stood for.
bool ApplyParallax(std::string_view v, VIEWER_OPTIONS& o) {
  float angle = 0.0f;
  o.has_depth = ParseFloat(v, angle) && angle >= 0.0f && angle <= 0.2f;
  if (o.has_depth) o.depth_budget = DepthBudgetFromParallax(angle);
  return o.has_depth;
}

bool ApplyAntiAliasing(std::string_view v, VIEWER_OPTIONS& o) {
  o.anti_aliasing = v == "on" ? 1 : v == "off" ? 0 : -1;
  return o.anti_aliasing >= 0;
}

bool ApplyDepth(std::string_view v, VIEWER_OPTIONS& o) {
  o.has_depth =
      ParseFloat(v, o.depth_budget) && o.depth_budget >= 0.0f && o.depth_budget <= kMaxDepthBudget;
  return o.has_depth;
}

bool ApplyTime(std::string_view v, VIEWER_OPTIONS& o) {
  o.hold_time = ParseFloat(v, o.time_frames) && o.time_frames >= 0.0f;
  return o.hold_time;
}

bool ApplyExport(std::string_view v, VIEWER_OPTIONS& o) {
  o.export_once = true;
  if (!v.empty()) o.export_dir = std::string(v);
  return true;
}

bool ApplyExportDir(std::string_view v, VIEWER_OPTIONS& o) {
  o.export_once = true;
  o.export_dir = std::string(v);
  return !v.empty();
}

bool ApplyExportFormat(std::string_view v, VIEWER_OPTIONS& o) {
  o.export_png = v == "png";
  o.export_video = v == "mp4";
  return v == "png" || v == "bmp" || v == "mp4";
}

bool ApplySbs(std::string_view v, VIEWER_OPTIONS& o) {
  o.export_half = v == "half";
  return v == "half" || v == "full";
}

// One end of "A:B": empty for an open end (-1), else a frame number.
bool ParseRangeEnd(std::string_view text, int& out) {
  out = -1;
  if (text.empty()) return true;
  long value = 0;
  if (!ParseLong(text, value) || value > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(value);
  return true;
}

bool ApplyExportRange(std::string_view v, VIEWER_OPTIONS& o) {
  const size_t colon = v.find(':');
  if (colon == std::string_view::npos) return false;
  if (!ParseRangeEnd(v.substr(0, colon), o.export_first)) return false;
  if (!ParseRangeEnd(v.substr(colon + 1), o.export_last)) return false;
  return o.export_first < 0 || o.export_last < 0 || o.export_first <= o.export_last;
}

bool ApplyExportQuality(std::string_view v, VIEWER_OPTIONS& o) {
  long value = 0;
  if (!ParseLong(v, value) || value > video::kMaxCrf) return false;
  o.export_crf = static_cast<int>(value);
  return true;
}

bool ApplyDumpPose(std::string_view v, VIEWER_OPTIONS& o) {
  o.dump_pose = std::string(v);
  return !v.empty();
}

bool ApplyDumpMorphs(std::string_view v, VIEWER_OPTIONS& o) {
  o.dump_morphs = std::string(v);
  return !v.empty();
}

bool ApplyHeadless(std::string_view, VIEWER_OPTIONS& o) { return o.headless = true; }
bool ApplyMarks(std::string_view, VIEWER_OPTIONS& o) { return o.marks = true; }
bool ApplyParallel(std::string_view, VIEWER_OPTIONS& o) { return o.parallel = true; }
bool ApplyPanel(std::string_view, VIEWER_OPTIONS& o) { return o.panel = true; }
bool ApplyDemo(std::string_view, VIEWER_OPTIONS& o) { return o.demo = true; }
bool ApplyNoCache(std::string_view, VIEWER_OPTIONS& o) {
  o.bake_cache = false;
  return true;
}

// --motion and --place belong to the model given last (the first model
// before any is given).
std::vector<std::string>& LastModelMotions(VIEWER_OPTIONS& o) {
  return o.more_models.empty() ? o.motion_files : o.more_models.back().motion_files;
}

SCENE_PLACE& LastModelPlace(VIEWER_OPTIONS& o) {
  return o.more_models.empty() ? o.place : o.more_models.back().place;
}

bool ApplyMotion(std::string_view v, VIEWER_OPTIONS& o) {
  LastModelMotions(o).emplace_back(v);
  return !v.empty();
}

// The first model given is the one on the command line's MODEL place; each
// later one joins the scene.
void AddModelPath(std::string_view path, VIEWER_OPTIONS& o) {
  if (o.model_path.empty() && o.more_models.empty()) {
    o.model_path = std::string(path);
    return;
  }
  o.more_models.push_back(SCENE_MODEL{std::string(path), {}, {}});
}

bool ApplyModel(std::string_view v, VIEWER_OPTIONS& o) {
  if (v.empty()) return false;
  AddModelPath(v, o);
  return true;
}

// "X,Z" or "X,Z,ANGLE": a place on the floor and a turn in degrees.
bool ApplyPlace(std::string_view v, VIEWER_OPTIONS& o) {
  float values[3] = {0.0f, 0.0f, 0.0f};
  int count = 0;
  while (count < 3) {
    const size_t comma = v.find(',');
    if (!ParseFloat(v.substr(0, comma), values[count]) || !std::isfinite(values[count])) {
      return false;
    }
    ++count;
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
    if (count == 3) return false;
  }
  if (count < 2) return false;
  LastModelPlace(o) = SCENE_PLACE{values[0], values[1], values[2]};
  return true;
}

bool ApplyAudio(std::string_view v, VIEWER_OPTIONS& o) {
  o.audio_files.emplace_back(v);
  return !v.empty();
}

bool ApplyAudioOffset(std::string_view v, VIEWER_OPTIONS& o) {
  // Within a day either way: anything beyond is a typing slip.
  return ParseFloat(v, o.audio_offset_ms) && o.audio_offset_ms > -86400000.0f &&
         o.audio_offset_ms < 86400000.0f;
}

bool ApplyCamera(std::string_view v, VIEWER_OPTIONS& o) {
  o.camera_file = std::string(v);
  return !v.empty();
}

bool ApplyLight(std::string_view v, VIEWER_OPTIONS& o) {
  o.light_file = std::string(v);
  return !v.empty();
}

// "on" or "off" into a switch.
bool ParseSwitch(std::string_view v, int& out) {
  if (v != "on" && v != "off") return false;
  out = v == "on" ? 1 : 0;
  return true;
}

bool ApplyShadows(std::string_view v, VIEWER_OPTIONS& o) { return ParseSwitch(v, o.shadows); }

bool ApplyFloor(std::string_view v, VIEWER_OPTIONS& o) { return ParseSwitch(v, o.floor); }

bool ApplyBackground(std::string_view v, VIEWER_OPTIONS& o) {
  return ParseBackgroundText(v, o.background);
}

// Every option but --help and --version, which answer at once.
constexpr COMMAND_OPTION kOptions[] = {
    {"--headless", kNoValue, ApplyHeadless},
    {"--demo", kNoValue, ApplyDemo},
    {"--frames", kValue, ApplyFrames},
    {"--screenshot", kValue, ApplyScreenshot},
    {"--screen", kValue, ApplyScreen},
    {"--marks", kNoValue, ApplyMarks},
    {"--parallel", kNoValue, ApplyParallel},
    {"--parallax", kValue, ApplyParallax},
    {"--depth", kValue, ApplyDepth},
    {"--antialias", kValue, ApplyAntiAliasing},
    {"--time", kValue, ApplyTime},
    {"--motion", kValue, ApplyMotion},
    {"--model", kValue, ApplyModel},
    {"--place", kValue, ApplyPlace},
    {"--audio", kValue, ApplyAudio},
    {"--audio-offset", kValue, ApplyAudioOffset},
    {"--camera", kValue, ApplyCamera},
    {"--light", kValue, ApplyLight},
    {"--shadows", kValue, ApplyShadows},
    {"--floor", kValue, ApplyFloor},
    {"--background", kValue, ApplyBackground},
    {"--panel", kNoValue, ApplyPanel},
    {"--export", kOptionalValue, ApplyExport},
    {"--export-dir", kValue, ApplyExportDir},
    {"--export-format", kValue, ApplyExportFormat},
    {"--sbs", kValue, ApplySbs},
    {"--export-range", kValue, ApplyExportRange},
    {"--export-quality", kValue, ApplyExportQuality},
    {"--dump-pose", kValue, ApplyDumpPose},
    {"--no-cache", kNoValue, ApplyNoCache},
    {"--dump-morphs", kValue, ApplyDumpMorphs},
};

const COMMAND_OPTION* FindOption(std::string_view name) {
  for (const COMMAND_OPTION& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

std::string Format(plat::MessageId id, std::string_view a, std::string_view b = {}) {
  char text[512];
  std::snprintf(text, sizeof text, plat::Msg(id), std::string(a).c_str(), std::string(b).c_str());
  return text;
}

// Reads one option at argv[i] (advancing i past a separate value). 0, or 2
// with the message in error.
int ReadOption(int argc, char** argv, int& i, VIEWER_OPTIONS& options, std::string& error) {
  const std::string_view arg = argv[i];
  const size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const COMMAND_OPTION* option = FindOption(name);
  if (!option) {
    error = Format(plat::kMsgUnknownOption, arg);
    return 2;
  }
  std::string_view value;
  if (equals != std::string_view::npos) {
    if (option->value == kNoValue) {
      error = Format(plat::kMsgTakesNoValue, name);
      return 2;
    }
    value = arg.substr(equals + 1);
  } else if (option->value == kValue) {
    if (i + 1 >= argc) {
      error = Format(plat::kMsgNeedsValue, name);
      return 2;
    }
    value = argv[++i];
  }
  if (!option->apply(value, options)) {
    error = Format(plat::kMsgBadValue, value, name);
    return 2;
  }
  return 0;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, VIEWER_OPTIONS& options, std::string& output,
                     std::string& error) {
  bool only_names = false;    // after "--"
  bool named_model = false;   // the one MODEL argument was given
  options.bake_cache = true;  // the program keeps baked motions unless --no-cache
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!only_names && (arg == "--help" || arg == "-h")) {
      output = plat::Msg(plat::kMsgUsage);
      return 1;
    }
    if (!only_names && arg == "--version") {
      output = "Tandoria ver1.2.0\n";
      return 1;
    }
    if (!only_names && arg == "--") {
      only_names = true;
      continue;
    }
    if (!only_names && arg.size() > 1 && arg[0] == '-') {
      if (ReadOption(argc, argv, i, options, error) != 0) return 2;
      continue;
    }
    if (named_model) {
      error = plat::Msg(plat::kMsgOneModel);
      return 2;
    }
    named_model = true;
    AddModelPath(argv[i], options);
  }
  if (options.demo && !options.model_path.empty()) {
    error = plat::Msg(plat::kMsgOneModel);
    return 2;
  }
  // Songs go with the listed motions one each, or one with all of them.
  if (!options.motion_files.empty() && options.audio_files.size() > 1 &&
      options.audio_files.size() != options.motion_files.size()) {
    error = plat::Msg(plat::kMsgAudioCount);
    return 2;
  }
  // A run without a window has nothing to show and nobody to ask.
  if (options.headless && options.model_path.empty() && !options.demo) {
    error = plat::Msg(plat::kMsgHeadlessNeedsModel);
    return 2;
  }
  return 0;
}
