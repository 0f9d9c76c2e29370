// Keeps the include graph in layer order: each folder of the product code may
// include only its own folder and the layers below it, and the units of the
// folders that stand alone do not include each other, directly or around a
// longer loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Layers bottom to top. Folders with the same rank stand side by side and
// must not include each other.
const std::map<std::string, int>& LayerRanks() {
  // cache/ keeps read-model animation sets on disk; the motion search uses it.
  // audio/ (the song: decoding and the sound device) stands on the platform alone.
  static const std::map<std::string, int> ranks = {
      {"platform", 0},  {"math", 1},    {"video", 1},   {"audio", 1},
      {"readmodel", 2}, {"cache", 3},   {"formats", 4}, {"motion", 4},
      {"convert", 5},   {"runtime", 6}, {"app", 7},
  };
  return ranks;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

struct SourceFile {
  std::string path;                   // relative to the source tree
  std::vector<std::string> includes;  // project includes, as written
};

std::vector<SourceFile> ProductSources() {
  const fs::path root = TANDORIA_SOURCE_DIR;
  const std::regex include_line(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::vector<SourceFile> files;
  for (const auto& [folder, rank] : LayerRanks()) {
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      SourceFile file{folder + "/" + entry.path().filename().string(), {}};
      std::ifstream in(entry.path());
      std::string line;
      std::smatch m;
      while (std::getline(in, line)) {
        if (std::regex_search(line, m, include_line)) file.includes.push_back(m[1]);
      }
      files.push_back(std::move(file));
    }
  }
  return files;
}

// A header and its source file count as one unit, so that "a.cpp includes
// b.h, b.cpp includes a.h" is seen as the loop it is.
std::string UnitOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

bool FindLoop(const std::map<std::string, std::set<std::string>>& edges, const std::string& unit,
              std::map<std::string, int>& state, std::vector<std::string>& path) {
  state[unit] = 1;
  path.push_back(unit);
  const auto it = edges.find(unit);
  if (it != edges.end()) {
    for (const std::string& next : it->second) {
      if (state[next] == 1) {
        path.push_back(next);
        return true;
      }
      if (state[next] == 0 && FindLoop(edges, next, state, path)) return true;
    }
  }
  path.pop_back();
  state[unit] = 2;
  return false;
}

TEST(LayerOrder, FoldersIncludeOnlyLowerLayers) {
  const auto& ranks = LayerRanks();
  std::map<std::pair<std::string, std::string>, int> folder_edges;
  std::vector<std::string> violations;
  for (const SourceFile& file : ProductSources()) {
    const std::string from = FolderOf(file.path);
    for (const std::string& target : file.includes) {
      const std::string to = FolderOf(target);
      const auto rank = ranks.find(to);
      if (rank == ranks.end()) {
        violations.push_back(file.path + " includes " + target + " from outside the layers");
        continue;
      }
      if (to == from) continue;
      ++folder_edges[{from, to}];
      if (rank->second >= ranks.at(from)) {
        violations.push_back(file.path + " includes " + target + " (" + to + " is not below " +
                             from + ")");
      }
    }
  }
  // The picture of who includes whom, for the record.
  for (const auto& [edge, count] : folder_edges) {
    std::printf("  %-14s -> %-14s %3d includes\n", edge.first.c_str(), edge.second.c_str(), count);
  }
  EXPECT_TRUE(violations.empty()) << [&] {
    std::string all;
    for (const std::string& v : violations) all += v + "\n";
    return all;
  }();
}

// Within each of these folders no two units include each other, directly
// or around a longer loop: a unit can be read and tested with the units
// below it alone. Shared types live in leaf headers, and a unit that would
// call back up receives what it needs as data instead. (The viewer's panel
// and frame loop share the viewer's state and actions.)
const std::vector<std::string>& FoldersWithoutUnitLoops() {
  static const std::vector<std::string> folders = {"platform",  "math",    "audio",   "video",
                                                   "readmodel", "cache",   "formats", "motion",
                                                   "convert",   "runtime", "app"};
  return folders;
}

TEST(LayerOrder, UnitsIncludeNoLoop) {
  for (const std::string& folder : FoldersWithoutUnitLoops()) {
    std::map<std::string, std::set<std::string>> edges;
    for (const SourceFile& file : ProductSources()) {
      if (FolderOf(file.path) != folder) continue;
      const std::string from = UnitOf(file.path);
      for (const std::string& target : file.includes) {
        const std::string to = UnitOf(target);
        if (to != from && FolderOf(target) == folder) edges[from].insert(to);
      }
    }
    for (const auto& [unit, targets] : edges) {
      std::map<std::string, int> state;
      std::vector<std::string> path;
      if (FindLoop(edges, unit, state, path)) {
        std::string loop;
        for (const std::string& step : path) loop += step + " -> ";
        ADD_FAILURE() << "include loop in " << folder << ": " << loop.substr(0, loop.size() - 4);
      }
    }
  }
}

// The tree reads as the layer order: every top-level folder that holds
// product code is a layer (so a new folder must be given its place), and no
// source folder takes a name that tools and people read as build output.
TEST(LayerOrder, EveryFolderOfProductCodeIsALayer) {
  const std::set<std::string> not_product = {"tests", "bench",   "fuzz",    "tools",
                                             "media", "desktop", "scripts", "cmake"};
  const fs::path root = TANDORIA_SOURCE_DIR;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || name.starts_with('.') || name.starts_with("build")) continue;
    if (not_product.contains(name)) continue;
    bool has_sources = false;
    for (const auto& file : fs::recursive_directory_iterator(entry.path())) {
      const std::string ext = file.path().extension().string();
      has_sources = has_sources || ext == ".cpp" || ext == ".h";
    }
    if (has_sources) {
      EXPECT_TRUE(LayerRanks().contains(name)) << name << "/ is in no layer";
    }
  }
  for (const auto& [folder, rank] : LayerRanks()) {
    EXPECT_EQ(folder.find('/'), std::string::npos) << folder << ": a layer is a top-level folder";
    EXPECT_FALSE(folder.starts_with("build")) << folder;
  }
}

}  // namespace
