#pragma once
// Which song goes with a motion.
#include <cstddef>
#include <string>
#include <vector>

// The song extensions looked for beside a motion, in this order.
inline constexpr const char* kSongExtensions[] = {".wav",  ".ogg", ".flac", ".mp3",
                                                  ".opus", ".m4a", ".aac"};

// The song of motion number motion_index (0 upward) played from motion_path:
// - songs given by the user (--audio): one song goes with every motion;
//   several go with the motions in order (a motion past the list looks
//   beside itself);
// - else the file beside the motion named like it with .wav, .ogg, .flac,
//   .mp3, .opus, .m4a or .aac instead of .vmd (letter case ignored, as the motion search does;
//   the first found in that order), so dancer000.vmd finds dancer000.ogg.
// Empty when there is none.
std::string FindSongFile(const std::string& motion_path, const std::vector<std::string>& given,
                         size_t motion_index);
