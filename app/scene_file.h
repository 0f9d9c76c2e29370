#pragma once
// Scene files: several models (each with its dances and its place on the
// floor), the song and its offset, the camera motion, the depth budget and
// the viewing method, kept in one small text file that `tandoria FILE`
// opens and the panel saves.
//
// The format (UTF-8 text, lines end in LF or CRLF):
//
//   tandoria-scene 1
//   # a comment; blank lines are allowed anywhere after the first line
//   song music/song.wav
//   song_offset -120
//   camera camera.vmd
//   depth_budget 2.5
//   view parallel
//   model models/Dancer A/dancer.pmx
//   place 5 -2.5 90
//   motion dances/dance 1.vmd
//   motion dances/dance 2.vmd
//   model /usr/share/stage/stage.pmx
//
// - The first line is exactly "tandoria-scene 1" (a UTF-8 byte order mark
//   before it is allowed). "tandoria-scene N" with another number is a
//   later (or unknown) version and is refused with a line saying so.
// - Every other line is a blank line, a comment (its first byte is '#') or
//   "key value": the key, one space, and the value, which is the rest of the
//   line (so a path may hold spaces, also at its ends). Keys:
//     song PATH           the song; none: the song found beside the first dance
//     song_offset MS      milliseconds, as --audio-offset (-86400000 .. 86400000)
//     camera PATH         the camera motion; none: no camera motion
//     depth_budget PCT    percent of a picture's width, 0 .. 5
//     view cross|parallel the viewing method
//     model PATH          starts a model; the lines below belong to it
//     place X Z ANGLE     its place on the floor and its turn about the up
//                         axis in degrees (-360 .. 360); |X|, |Z| <= 100000
//     motion PATH         one of its dances, in order; none: the numbered
//                         motions beside the model
//   Each of song, song_offset, camera, depth_budget and view is given at
//   most once, and place at most once per model.
// - Numbers are written with a dot and no grouping, whatever the locale.
// - A relative PATH is relative to the scene file's folder ('/'
//   separators, "../" allowed); an absolute one starts with '/'. Paths are
//   folded lexically ("a/./b/../c" is "a/c") when read.
// - Anything else is a damaged line and the whole file is refused: an
//   unknown key (a typo is never silently lost; a later version that adds
//   keys writes a later version number), place or motion before any model,
//   a repeated key, an empty path, a number out of its range or not a
//   number, a NUL or other control byte (tabs excepted), more than 64 KiB.
// - At most kMaxSceneModels models are kept; the ones after them are left
//   out (their lines are still checked) and the reader says how many.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/scene_model.h"

// Larger files are not scene files.
constexpr size_t kMaxSceneFileBytes = 64 * 1024;
// The name ending the save dialog suggests and its filter offers.
constexpr const char* kSceneFileExtension = ".tandoria";
// The bounds of the numbers a scene file may hold.
constexpr float kMaxScenePlace = 100000.0f;        // |x|, |z| in model units
constexpr float kMaxSceneAngle = 360.0f;           // |angle| in degrees
constexpr float kMaxSceneSongOffsetMs = 86400000;  // |offset|, exclusive, as --audio-offset

struct SCENE_FILE {
  std::vector<SCENE_MODEL> models;  // at most kMaxSceneModels
  std::string song;                 // absolute; empty: the song found beside the first dance
  float song_offset_ms = 0;         // as --audio-offset
  std::string camera;               // absolute; empty: none
  // The depth budget (percent, 0 .. kMaxDepthBudget); only written when set.
  bool has_depth_budget = false;
  float depth_budget = 2;
  // The viewing method, 0 cross-eyed, 1 parallel; only written when set.
  bool has_method = false;
  int method = 0;
  bool operator==(const SCENE_FILE&) const = default;
};

// What the reader saw besides the scene.
struct SCENE_TEXT_NOTES {
  int version = 0;          // the number on the first line; 0: not a scene file's first line
  int models_left_out = 0;  // models after the first kMaxSceneModels, not kept
};

// Parses the text of a scene file. folder is the scene file's folder
// (absolute): relative paths are joined to it, and every path is folded
// lexically. 0; or -1 with the damaged line (1-based) in bad_line and out
// untouched. A first line that is no scene file's, or names another
// version, is line 1 (notes->version tells which). notes may be null.
int ParseSceneText(const uint8_t* bytes, size_t size, const std::string& folder, SCENE_FILE& out,
                   int* bad_line, SCENE_TEXT_NOTES* notes = nullptr);

// Why a scene cannot be written faithfully.
enum SceneWriteProblem : int {
  kSceneWritable = 0,
  kSceneBadPath,   // a path that is empty, not absolute, or holds a line break or control byte
  kSceneBadValue,  // a number out of its range or not finite, a method not 0 or 1
};
// Whether the scene can be written at all: at most kMaxSceneModels models,
// every path absolute and free of line breaks and control bytes (tabs
// excepted), every number within its bounds. On a problem, what names it:
// the path, or the key ("model" for too many models).
SceneWriteProblem CheckSceneWritable(const SCENE_FILE& scene, std::string* what = nullptr);

// The text of a writable scene. Paths are folded lexically and written
// relative to folder where they share more than the root with it (with
// "../" as needed), else absolute. ParseSceneText(text, folder) reads it
// back equal when the scene's paths were folded already (as read ones are).
std::string FormatSceneText(const SCENE_FILE& scene, const std::string& folder);

// Reads a whole scene file. 0; or -1 with one line in the log naming the
// file (unreadable, too large, not a scene file, unknown version, damaged
// line N). More models than kMaxSceneModels: the first are kept, with one
// line, and the result is 0.
int ReadSceneFile(const std::string& path, SCENE_FILE& out);
// Writes the scene to path (absolute), paths relative to its folder, and
// replaces an older file atomically. 0; or -1 with one line (the scene
// cannot be written faithfully, or the file cannot be written).
int WriteSceneFile(const std::string& path, const SCENE_FILE& scene);
// Whether the file's first line is a scene file's of any version ("tandoria-
// scene N"), so that it is opened as a scene rather than tried as a model.
bool LooksLikeSceneFile(const std::string& path);
