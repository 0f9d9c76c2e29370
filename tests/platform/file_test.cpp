/*
 * Checks plat's file helpers: resolving Windows-style, CP932-encoded model paths to real files
 * regardless of letter case, wildcard search, folding of dot components, the File class,
 * whole-file reads with size limits, and writes that only create new files. Each test gets its own
 * mkdtemp folder, which TearDown removes. Touch creates a file together with its folders. Path
 * resolution and FindFiles share folder listings, which a FolderListingScope keeps for as long as
 * it lives.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/tandoria_file_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    root_ = dir_template;
  }
  // The error_code overload reports failure instead of throwing from TearDown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Creates a file (and its folders) below the test folder; UTF-8 names.
  void Touch(const std::string& relative, const std::string& content = "x") {
    // The parent folders come from the text before the last '/'. An ASSERT inside this helper ends
    // only the helper, not the calling test.
    const std::string path = root_ + "/" + relative;
    const size_t slash = path.rfind('/');
    ASSERT_EQ(plat::MakeDirectories(path.substr(0, slash)), 0) << path;
    ASSERT_EQ(plat::WriteWholeFile(path, content.data(), content.size()), 0) << path;
  }
  std::string root_;
};

// Input is CP932 with backslashes. Output is UTF-8 with '/', with each component matched against
// the disk without regard to case.
TEST_F(FileTest, ResolveModelPathMatchesWindowsStylePaths) {
  Touch("Tex/Face.PNG");
  Touch("ソ/表.bmp");
  Touch("toon/Toon01.bmp");
  Touch("Tex/sub dir/A.tga");

  struct Case {
    const char* what;
    std::string cp932_relative;  // appended to the test folder with a backslash
    std::string expected_relative;
  };
  const Case cases[] = {
      {"exact path with backslashes", "Tex\\Face.PNG", "Tex/Face.PNG"},
      {"other letter case in every component", "tex\\face.png", "Tex/Face.PNG"},
      {"forward slashes too", "TEX/FACE.png", "Tex/Face.PNG"},
      {"CP932 names whose trail bytes are 0x5C", "\x83\x5C\\\x95\x5C.bmp", "ソ/表.bmp"},
      {"CP932 name with other extension case", "\x83\x5C\\\x95\x5C.BMP", "ソ/表.bmp"},
      {"space in a folder name", "tex\\SUB DIR\\a.TGA", "Tex/sub dir/A.tga"},
      {"dot components are kept", "TEX\\.\\face.png", "Tex/./Face.PNG"},
      {"dot-dot components are kept", "tex\\..\\TOON\\toon01.BMP", "Tex/../toon/Toon01.bmp"},
      {"doubled separator", "Tex\\\\face.png", "Tex/Face.PNG"},
  };
  for (const Case& c : cases) {
    // The test folder is converted too, so the whole path is in the model's encoding as a model
    // file would give it.
    const std::string cp932 = plat::Utf8ToCp932(root_) + "\\" + c.cp932_relative;
    const std::string resolved = plat::ResolveModelPath(cp932);
    EXPECT_EQ(resolved, root_ + "/" + c.expected_relative) << c.what;
    EXPECT_TRUE(plat::FileExists(resolved)) << c.what;
  }
}

// With no match, the path still comes back converted to UTF-8 with '/'. A drive letter is kept as
// it is, and empty input stays empty.
TEST_F(FileTest, ResolveModelPathReturnsConvertedPathWhenNothingMatches) {
  Touch("ソ/表.bmp");
  struct Case {
    const char* what;
    std::string cp932;
    std::string expected;
  };
  const std::string base = plat::Utf8ToCp932(root_);
  const Case cases[] = {
      {"missing file in an existing folder", base + "\\\x83\x5C\\missing.BMP",
       root_ + "/ソ/missing.BMP"},
      {"missing folder", base + "\\nodir\\\x95\x5C.bmp", root_ + "/nodir/表.bmp"},
      {"drive letter", "C:\\Textures\\a.bmp", "C:/Textures/a.bmp"},
      {"bare name", "nothing-like-this.bmp", "nothing-like-this.bmp"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ResolveModelPath(c.cp932), c.expected) << c.what;
}

// Two names differ only in case. An exact match wins; otherwise the first name in byte order wins,
// and "A.TXT" (0x41) sorts before "a.txt" (0x61), so "A.txt" resolves to "A.TXT".
TEST_F(FileTest, ResolvePrefersExactNameAndOtherwiseFirstByName) {
  Touch("a.txt");
  Touch("A.TXT");
  EXPECT_EQ(plat::ResolveNativePath(root_ + "/a.txt"), root_ + "/a.txt");
  // A backslash before the file name is accepted here as well.
  EXPECT_EQ(plat::ResolveNativePath(root_ + "\\A.TXT"), root_ + "/A.TXT");
  EXPECT_EQ(plat::ResolveNativePath(root_ + "/A.txt"), root_ + "/A.TXT");
}

// A model load resolves its texture paths inside one FolderListingScope:
// each folder is listed once, so a file made after that first listing stays
// unseen until the scope ends, and the resolution is otherwise the same.
TEST_F(FileTest, FolderListingScopeListsEachFolderOnce) {
  Touch("Tex/Face.PNG");
  {
    const plat::FolderListingScope listings;
    EXPECT_EQ(plat::ResolveNativePath(root_ + "/tex/face.png"), root_ + "/Tex/Face.PNG");
    EXPECT_EQ(plat::ResolveNativePath(root_ + "/TEX/FACE.png"), root_ + "/Tex/Face.PNG");
    Touch("Tex/Hair.PNG");
    // Hair.PNG was made after the folder was listed, so it is not found, and the path comes back
    // as it was asked for.
    EXPECT_EQ(plat::ResolveNativePath(root_ + "/tex/hair.png"), root_ + "/tex/hair.png")
        << "the folder was listed again inside the scope";
    // FindFiles uses the same cached listing, so it still sees one PNG.
    EXPECT_EQ(plat::FindFiles(root_ + "/Tex", "*.png").size(), 1u);
  }
  // Once the scope has ended the folder is listed again and both files are seen.
  EXPECT_EQ(plat::ResolveNativePath(root_ + "/tex/hair.png"), root_ + "/Tex/Hair.PNG");
  EXPECT_EQ(plat::FindFiles(root_ + "/Tex", "*.png").size(), 2u);
}

TEST_F(FileTest, FindFilesMatchesWildcardsWithoutCase) {
  for (const char* name :
       {"dancer000.vmd", "Dancer000L.VMD", "dancer0001.vmd", "dancer001.vmd", "dancer000.vmdx",
        "xdancer000.vmd", "dancer000.pmd", "README", "表.txt", "ab.txt"}) {
    Touch(std::string("Motion/") + name);
  }
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // Results are sorted in byte order, so uppercase comes first and 表.txt, whose UTF-8 bytes are
  // above ASCII, comes last. '?' matches one character, not one byte, so "?.txt" finds 表.txt but
  // not ab.txt. "*.*" also matches README, which has no dot. A pattern must match the whole name,
  // and an empty pattern matches nothing.
  const Case cases[] = {
      // '*' also matches nothing, so the numbered search finds both the
      // plain and the lettered file, and longer numbers too.
      {"dancer000*.vmd", {"Dancer000L.VMD", "dancer000.vmd", "dancer0001.vmd"}},
      {"DANCER000*.VMD", {"Dancer000L.VMD", "dancer000.vmd", "dancer0001.vmd"}},
      {"dancer00?.vmd", {"dancer000.vmd", "dancer001.vmd"}},
      {"*.vmd",
       {"Dancer000L.VMD", "dancer000.vmd", "dancer0001.vmd", "dancer001.vmd", "xdancer000.vmd"}},
      {"*dancer000.*", {"dancer000.pmd", "dancer000.vmd", "dancer000.vmdx", "xdancer000.vmd"}},
      {"?.txt", {"表.txt"}},
      {"??.txt", {"ab.txt"}},
      {"readme", {"README"}},
      {"*.*",
       {"Dancer000L.VMD", "README", "ab.txt", "dancer000.pmd", "dancer000.vmd", "dancer000.vmdx",
        "dancer0001.vmd", "dancer001.vmd", "xdancer000.vmd", "表.txt"}},
      {"dancer002*.vmd", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::FindFiles(root_ + "/Motion", c.pattern), c.names) << c.pattern;
  }
  // The folder, given with a backslash and in other letter case, is resolved like a model path
  // before it is listed.
  EXPECT_EQ(plat::FindFiles(root_ + "\\motion", "readme"), std::vector<std::string>{"README"})
      << "the folder is resolved like a model path";
  EXPECT_TRUE(plat::FindFiles(root_ + "/none", "*").empty());
}

// Dot components and doubled or trailing slashes are folded as text, and ".." at the root stays at
// the root. Relative input is joined to the current directory, and the folders need not exist.
TEST_F(FileTest, FullPathFoldsDotsWithoutTouchingTheDisk) {
  const std::string cwd = plat::CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  ASSERT_EQ(cwd[0], '/');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/", "/"},
      {"/a/b/c/../../d/./e", "/a/d/e"},
      {"", cwd},
      {".", cwd},
      {"x/../y", plat::FullPath(cwd + "/y")},
      {"no/such/dir/../file", plat::FullPath(cwd + "/no/such/file")},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::FullPath(c.in), c.out) << c.in;
}

TEST_F(FileTest, FileSeeksTellsAndReads) {
  std::string content;
  for (int i = 0; i < 100; ++i) content.push_back(static_cast<char>(i));
  Touch("data.bin", content);
  // On a File that is not open, Tell and Seek give -1 and Read gives 0.
  plat::File file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.Seek(0, SEEK_SET), -1);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);

  ASSERT_EQ(file.Open(root_ + "/data.bin"), 0);
  EXPECT_EQ(file.Tell(), 0);
  ASSERT_EQ(file.Read(buffer, 10), 10u);
  EXPECT_EQ(buffer[9], 9);
  EXPECT_EQ(file.Tell(), 10);
  // Seek returns 0 on success; a position at or past the end is allowed.
  ASSERT_EQ(file.Seek(0, SEEK_END), 0);
  EXPECT_EQ(file.Tell(), 100);
  ASSERT_EQ(file.Seek(-5, SEEK_END), 0);
  // Five bytes are left after seeking to -5 from the end, so the read is short, and the next read
  // gives 0.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(buffer[0], 95);
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  ASSERT_EQ(file.Seek(20, SEEK_SET), 0);
  ASSERT_EQ(file.Seek(-10, SEEK_CUR), 0);
  EXPECT_EQ(file.Tell(), 10);
  // A negative resulting position and an unknown origin both give -1, and neither moves the
  // position, which stays at 10.
  EXPECT_EQ(file.Seek(-1, SEEK_SET), -1);
  EXPECT_EQ(file.Seek(0, 7), -1);
  EXPECT_EQ(file.Tell(), 10);
  file.Close();
  EXPECT_FALSE(file.IsOpen());

  EXPECT_EQ(file.Open(root_ + "/missing.bin"), -1);
  // Open refuses a folder as well as a missing file.
  EXPECT_EQ(file.Open(root_), -1) << "a folder is not a file";
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, WholeFilesAndFolders) {
  std::string big(200001, '\0');
  // The byte pattern does not repeat in small blocks, so a read that drops or repeats a chunk
  // would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  Touch("big.bin", big);
  Touch("empty.bin", "");

  // The vector starts non-empty to show that a read replaces its contents, and that an empty file
  // leaves it empty.
  std::vector<uint8_t> bytes{1, 2, 3};
  ASSERT_EQ(plat::ReadWholeFile(root_ + "/big.bin", bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
  ASSERT_EQ(plat::ReadWholeFile(root_ + "/empty.bin", bytes), 0);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(plat::ReadWholeFile(root_ + "/missing.bin", bytes), -1);
  EXPECT_EQ(plat::ReadWholeFile(root_, bytes), -1);

  EXPECT_EQ(plat::WriteWholeFile(root_ + "/no/such/dir/x.bin", "x", 1), -1);
  EXPECT_EQ(plat::MakeDirectories(root_ + "/p/q/r"), 0);
  EXPECT_EQ(plat::MakeDirectories(root_ + "/p/q/r"), 0) << "existing folders are fine";
  EXPECT_TRUE(plat::IsDirectory(root_ + "/p/q/r"));
  // MakeDirectories fails where a file has the name, or where a file lies on the path.
  EXPECT_EQ(plat::MakeDirectories(root_ + "/big.bin"), -1);
  EXPECT_EQ(plat::MakeDirectories(root_ + "/big.bin/sub"), -1);

  EXPECT_TRUE(plat::FileExists(root_ + "/empty.bin"));
  // FileExists is false for a folder.
  EXPECT_FALSE(plat::FileExists(root_ + "/p"));
  EXPECT_FALSE(plat::FileExists(root_ + "/missing.bin"));
  EXPECT_FALSE(plat::IsDirectory(root_ + "/empty.bin"));
}

// A file over its kind's limit is not read (a sparse file of 30 GB costs
// the test nothing): one line names it with its size and the limit, and
// nothing is allocated for it.
TEST_F(FileTest, AWholeFileReadRefusesAFileOverItsLimit) {
  // Echo is off so the expected error lines stay out of the test output, and English makes the
  // message text comparable.
  plat::LogSetEcho(false);
  plat::SetLanguage(plat::kEnglish);
  const std::string huge = root_ + "/huge.pmx";
  Touch("huge.pmx");
  // truncate makes the file 30 GB long without writing data, which is over every one of the four
  // limits below.
  ASSERT_EQ(truncate(huge.c_str(), 30LL * 1000 * 1000 * 1000), 0);
  const struct {
    int64_t limit;
    int result;
  } limits[] = {{plat::kMaxModelFileBytes, plat::kFileTooLarge},
                {plat::kMaxMotionFileBytes, plat::kFileTooLarge},
                {plat::kMaxCacheEntryBytes, plat::kFileTooLarge},
                {plat::kMaxWholeFileBytes, plat::kFileTooLarge}};
  for (const auto& l : limits) {
    plat::LogClear();
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(plat::ReadWholeFile(huge, bytes, l.limit), l.result);
    // The vector is emptied and its capacity stays at most 3, showing that nothing was allocated
    // for the file's size.
    EXPECT_TRUE(bytes.empty());
    EXPECT_LE(bytes.capacity(), 3u);
    ASSERT_EQ(plat::LogLines().size(), 1u);
    // The single line gives the path, the exact size and the limit that refused it.
    EXPECT_NE(plat::LogLines()[0].find(huge + " is 30000000000 bytes, more than the " +
                                       std::to_string(l.limit)),
              std::string::npos)
        << plat::LogLines()[0];
  }
  // The two-argument read has a limit too.
  plat::LogClear();
  std::vector<uint8_t> bytes;
  EXPECT_EQ(plat::ReadWholeFile(huge, bytes), plat::kFileTooLarge);
  EXPECT_EQ(plat::LogLines().size(), 1u);
  // At the limit a file is read; one byte past it, not.
  Touch("ten", "0123456789");
  plat::LogClear();
  // The limit is inclusive: ten bytes pass a limit of 10, and a limit of 9 refuses them with one
  // log line.
  EXPECT_EQ(plat::ReadWholeFile(root_ + "/ten", bytes, 10), 0);
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_EQ(plat::ReadWholeFile(root_ + "/ten", bytes, 9), plat::kFileTooLarge);
  EXPECT_EQ(plat::LogLines().size(), 1u);
  plat::LogSetEcho(true);
}

// A new file is created only where no file has that name: an existing one
// is never replaced.
TEST_F(FileTest, ANewFileNeverReplacesAnExistingOne) {
  // A second write to the same name returns kNameTaken and leaves "first" in place. A missing
  // folder gives -1.
  const std::string path = root_ + "/frame.bmp";
  EXPECT_EQ(plat::WriteNewFile(path, "first", 5), 0);
  EXPECT_EQ(plat::WriteNewFile(path, "second", 6), plat::kNameTaken);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(path, bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
  EXPECT_EQ(plat::WriteNewFile(root_ + "/no/such/folder", "x", 1), -1);
}

}  // namespace
