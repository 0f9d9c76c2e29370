// Which song goes with a motion: the one beside it, or the ones given.
#include <gtest/gtest.h>

#include "audio/song_files.h"
#include "tests/motion/temp_folder.h"

namespace {

TEST(SongFilesTest, TheSongBesideTheMotion) {
  TempFolder folder;
  const std::string dir = folder.path();
  folder.Write("dancer000.vmd", {1});
  folder.Write("dancer000.OGG", {1});
  folder.Write("dancer000.mp3", {1});
  folder.Write("dancer001.vmd", {1});
  folder.Write("dancer001.flac", {1});
  folder.Write("dancer002.vmd", {1});
  folder.Write("dancer002x.wav", {1});  // not the motion's own name
  folder.Write("dancer003L.VMD", {1});
  folder.Write("dancer003L.wav", {1});
  folder.Write("dancer004.vmd", {1});
  folder.Write("dancer004.M4A", {1});
  folder.Write("dancer004.aac", {1});
  folder.Write("dancer005.vmd", {1});
  folder.Write("dancer005.opus", {1});
  folder.Write("a*b.vmd", {1});
  folder.Write("axxb.wav", {1});
  const std::vector<std::string> none;
  struct Case {
    const char* motion;
    const char* song;  // empty: none
  } cases[] = {
      {"dancer000.vmd", "dancer000.OGG"},  // .ogg before .mp3, any letter case
      {"dancer001.vmd", "dancer001.flac"},
      {"dancer002.vmd", ""},
      {"dancer003L.VMD", "dancer003L.wav"},
      {"dancer004.vmd", "dancer004.M4A"},  // .m4a before .aac
      {"dancer005.vmd", "dancer005.opus"},
      {"a*b.vmd", ""},        // a wildcard in the name matches nothing else
      {"dancer001.pmx", ""},  // not a motion file
  };
  for (const Case& c : cases) {
    const std::string want = *c.song ? dir + "/" + c.song : std::string();
    EXPECT_EQ(FindSongFile(dir + "/" + c.motion, none, 0), want) << c.motion;
  }
}

TEST(SongFilesTest, GivenSongsGoWithTheMotionsInOrder) {
  TempFolder folder;
  folder.Write("m.vmd", {1});
  folder.Write("m.wav", {1});
  const std::string motion = folder.path() + "/m.vmd";
  // One song for every motion.
  EXPECT_EQ(FindSongFile(motion, {"all.ogg"}, 0), "all.ogg");
  EXPECT_EQ(FindSongFile(motion, {"all.ogg"}, 5), "all.ogg");
  // One per motion; a motion past the list looks beside itself.
  EXPECT_EQ(FindSongFile(motion, {"a.ogg", "b.ogg"}, 1), "b.ogg");
  EXPECT_EQ(FindSongFile(motion, {"a.ogg", "b.ogg"}, 2), folder.path() + "/m.wav");
}

}  // namespace
