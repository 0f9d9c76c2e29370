#include "app/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: tandoria [options] [MODEL]\n"
    "Shows a PMD or PMX model as a side-by-side stereo pair and plays its motions.\n"
    "\n"
    "  MODEL              open this model instead of asking with the file dialog\n"
    "  --headless         no window: draw into the offscreen screen only (EGL)\n"
    "  --frames N         run N frames, then end as if Escape were held\n"
    "  --screenshot FILE  after the last frame, save the screen as a BMP file\n"
    "  --screen WxH       1600x900 or 1280x720 instead of the desktop rule\n"
    "  --marks            start with the reference marks on\n"
    "  --parallel         start with the parallel viewing method\n"
    "  --parallax A       start with parallax angle A (radians, 0 to 0.2)\n"
    "  --time T           hold the play clock at frame T\n"
    "  --motion FILE.vmd  bake this motion file instead of the numbered ones beside\n"
    "                     the model; repeat for motions 1, 2, ...\n"
    "  --panel            start with the control panel shown\n"
    "  --export           export the motion as media/picture/NNNNNN.bmp and end\n"
    "  --help             show this text\n"
    "  --version          show the version\n";

bool ParseLong(std::string_view text, long& out) {
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0 || value < 0) return false;
  out = value;
  return true;
}

bool ParseFloat(std::string_view text, float& out) {
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(s.c_str(), &end);
  if (s.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool ParseScreen(std::string_view text, VIEWER_OPTIONS& o) {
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

// Options that take a value; returns false with error set on a bad value.
bool ParseValued(std::string_view name, std::string_view value, VIEWER_OPTIONS& o,
                 std::string& error) {
  bool ok = false;
  if (name == "--frames") {
    ok = ParseLong(value, o.frames);
  } else if (name == "--screenshot") {
    o.screenshot = std::string(value);
    ok = !value.empty();
  } else if (name == "--screen") {
    ok = ParseScreen(value, o);
  } else if (name == "--parallax") {
    ok = ParseFloat(value, o.parallax) && o.parallax >= 0.0f && o.parallax <= 0.2f;
    o.has_parallax = ok;
  } else if (name == "--motion") {
    o.motion_files.emplace_back(value);
    ok = !value.empty();
  } else if (name == "--time") {
    ok = ParseFloat(value, o.time_frames) && o.time_frames >= 0.0f;
    o.hold_time = ok;
  }
  if (!ok) error = "tandoria: invalid value '" + std::string(value) + "' for " + std::string(name);
  return ok;
}

bool TakesValue(std::string_view arg) {
  return arg == "--frames" || arg == "--screenshot" || arg == "--screen" ||
         arg == "--parallax" || arg == "--time" || arg == "--motion";
}

bool ParseFlag(std::string_view arg, VIEWER_OPTIONS& o) {
  if (arg == "--headless") return o.headless = true;
  if (arg == "--marks") return o.marks = true;
  if (arg == "--parallel") return o.parallel = true;
  if (arg == "--panel") return o.panel = true;
  if (arg == "--export") return o.export_once = true;
  return false;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, VIEWER_OPTIONS& options, std::string& output,
                     std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      output = kUsage;
      return 1;
    }
    if (arg == "--version") {
      output = "Tandoria ver1.2.0\n";
      return 1;
    }
    if (TakesValue(arg)) {
      if (i + 1 >= argc) {
        error = "tandoria: " + std::string(arg) + " needs a value";
        return 2;
      }
      if (!ParseValued(arg, argv[++i], options, error)) return 2;
    } else if (ParseFlag(arg, options)) {
      continue;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      error = "tandoria: unknown option '" + std::string(arg) + "' (see --help)";
      return 2;
    } else {
      if (arg == "--") {
        if (++i >= argc) break;
      }
      if (!options.model_path.empty()) {
        error = "tandoria: only one MODEL may be given";
        return 2;
      }
      options.model_path = argv[i];
    }
  }
  return 0;
}
