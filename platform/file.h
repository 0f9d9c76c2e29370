#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// The most a whole-file read takes, per kind of file: a larger file is not
// read at all (nothing is allocated for it), so that a huge or damaged file
// costs one line rather than the process.
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kMaxModelFileBytes = 1024 * kMiB;   // PMD, PMX, MQO
constexpr int64_t kMaxMotionFileBytes = 1024 * kMiB;  // VMD: ten million keys
constexpr int64_t kMaxCacheEntryBytes = 2048 * kMiB;  // the key data a model can hold
constexpr int64_t kMaxImageFileBytes = 512 * kMiB;    // textures
constexpr int64_t kMaxWholeFileBytes = 2048 * kMiB;   // any other file

// What ReadWholeFile returns for a file over its limit.
constexpr int kFileTooLarge = -2;

// Reads a whole file (native UTF-8 path) of at most limit bytes. 0; -1 when
// it cannot be read; kFileTooLarge, with one line in the log naming the
// file, its size and the limit, when it is larger (checked before anything
// is read, and again while reading a file that grows).
int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, int64_t limit);
// The same with kMaxWholeFileBytes.
int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);
int WriteWholeFile(const std::string& path, const void* data, size_t size);
// Creates the file with the bytes only when nothing has that name (O_EXCL:
// two programs can never both create it). 0; kNameTaken when the name is
// taken (nothing changed); -1 on failure (what part was written removed).
constexpr int kNameTaken = 1;
int WriteNewFile(const std::string& path, const void* data, size_t size);
// Writes a temporary file beside path and renames it over path: a reader
// sees the old file or the whole new one, never a part. 0 or -1 (the
// temporary file is removed again).
int ReplaceFileAtomically(const std::string& path, const void* data, size_t size);
// True for an existing path that is not a directory.
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// The size in bytes of an existing file; -1 when there is none.
int64_t FileSize(const std::string& path);
// Creates the directory and its missing parents. 0 or -1.
int MakeDirectories(const std::string& path);

// A path written inside a model file (CP932, Windows separators, Windows
// case-insensitivity) turned into a native path: separators become '/',
// CP932 becomes UTF-8, and when the exact path does not exist each component
// is matched case-insensitively against the directory entries. The result is
// the matching existing path, or the converted path when nothing matches.
std::string ResolveModelPath(std::string_view cp932_path);
// The same for a path that is already UTF-8 (backslashes allowed).
std::string ResolveNativePath(std::string_view utf8_path);

// While one lives on a thread, the folder listings that the case-insensitive
// path resolution above and FindFiles make on that thread are kept and
// answered again from memory: a model load resolves dozens of texture paths,
// most in the same one or two folders (and the names it cannot find list
// them once each). Files made or removed meanwhile may go unseen, so a scope
// spans one model read, not longer.
class FolderListingScope {
 public:
  FolderListingScope();
  ~FolderListingScope();
  FolderListingScope(const FolderListingScope&) = delete;
  FolderListingScope& operator=(const FolderListingScope&) = delete;

  // The listing of a folder, read once per scope.
  const std::vector<std::string>* Find(const std::string& dir) const;
  void Keep(const std::string& dir, std::vector<std::string> names);

 private:
  FolderListingScope* outer_;
  std::vector<std::pair<std::string, std::vector<std::string>>> listings_;
};

// The order of FindFiles' result: by bytes, or the order in which NTFS lists
// a folder (names compared with their ASCII letters upper-cased, so that
// "A" comes before "_" and "b"; names equal that way by bytes).
enum class NameOrder { kBytes, kNoCase };
// True when a goes before b in the NTFS-like order.
bool NoCaseNameLess(std::string_view a, std::string_view b);

// Names (not paths) of the entries of a directory that match a wildcard
// pattern ('*' any run, '?' one character; case-insensitive as on Windows),
// sorted by name. Both arguments are UTF-8.
std::vector<std::string> FindFiles(const std::string& dir, std::string_view pattern,
                                   NameOrder order = NameOrder::kBytes);

// Bytes free for an ordinary user on the file system that holds the path, or
// would hold it (the nearest existing folder above it counts); -1 when that
// cannot be told.
int64_t FreeDiskSpace(const std::string& path);
// Replaces the answer of FreeDiskSpace for tests; a negative value returns
// to the real one.
void SetFakeFreeDiskSpace(int64_t bytes);

std::string CurrentDirectory();
// Absolute, normalised form of a path ("." and ".." folded), without
// requiring it to exist.
std::string FullPath(const std::string& path);

// Open, seek, tell, read, close. RAII: the destructor closes.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int Open(const std::string& path);        // 0 or -1
  int Seek(int64_t offset, int origin);     // SEEK_SET/SEEK_CUR/SEEK_END; 0 or -1
  int64_t Tell() const;                     // -1 on failure
  size_t Read(void* buffer, size_t bytes);  // bytes read
  void Close();
  bool IsOpen() const { return fp_ != nullptr; }

 private:
  std::FILE* fp_ = nullptr;
};

}  // namespace plat
