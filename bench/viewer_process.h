#pragma once
// The viewer run as a child process for the whole-process benchmarks: an
// empty bake cache and settings folder of its own each run, its load phases
// (TANDORIA_LOAD_PHASES, platform/load_phases.h) read back, its wall and CPU
// time and its peak resident size. The viewer is the one built beside the
// benchmark (TANDORIA_VIEWER overrides it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace viewer_process {

inline int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

inline std::string ViewerPath() {
  const char* v = std::getenv("TANDORIA_VIEWER");
  return v && *v ? v : TANDORIA_VIEWER_PATH;
}

struct RUN_RESULT {
  bool ok = false;
  double wall_ms = 0;
  double cpu_ms = 0;
  int64_t spawn_ns = 0;
  int64_t exit_ns = 0;
  std::map<std::string, double> phases;  // name -> wall ms; "cpu:" name -> cpu ms
  int64_t main_entry_ns = 0;
  int64_t end_ns = 0;
  long max_rss_kb = 0;  // the child's peak resident size
};

inline void ReadPhaseFile(const std::string& path, RUN_RESULT& r) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());  // the file's numbers use a dot
    std::string name;
    fields >> name;
    if (name == "main_entry_ns") {
      fields >> r.main_entry_ns;
    } else if (name == "end_ns") {
      fields >> r.end_ns;
    } else {
      double wall = 0, cpu = 0;
      fields >> wall >> cpu;
      r.phases[name] = wall;
      r.phases["cpu:" + name] = cpu;
    }
  }
}

// Runs the viewer once with the given arguments in a scratch folder.
inline RUN_RESULT RunViewerOnce(const std::vector<std::string>& args) {
  RUN_RESULT r;
  char scratch[] = "/tmp/tandoria-process-bench-XXXXXX";
  if (!mkdtemp(scratch)) return r;
  const std::string dir = scratch;
  std::vector<std::string> env_text = {"TANDORIA_CACHE_DIR=" + dir + "/cache",
                                       "XDG_CONFIG_HOME=" + dir + "/config",
                                       "TANDORIA_LOAD_PHASES=" + dir + "/phases"};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {ViewerPath()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  r.spawn_ns = MonotonicNs();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.exit_ns = MonotonicNs();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.wall_ms = double(r.exit_ns - r.spawn_ns) / 1e6;
    r.max_rss_kb = ru.ru_maxrss;
    r.cpu_ms = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    ReadPhaseFile(dir + "/phases", r);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return r;
}

}  // namespace viewer_process
