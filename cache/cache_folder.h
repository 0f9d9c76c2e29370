#pragma once
// The bake cache's few file-system needs, in one small wrapper: the folder
// made when missing, its entries with sizes and last use, an atomic write
// (a temporary file in the same folder, then a rename), removal, and the
// mark of a use (the access time).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cache_folder {

// Why the folder cannot take a file (kStopped: the caller's stop check
// asked it to end; nothing was left behind).
enum class Trouble { kNone, kNotCreated, kNotWritable, kFull, kStopped };

// A stop check a long file operation asks between its steps; none when
// asked is null.
struct StopCheck {
  bool (*asked)(void* user) = nullptr;
  void* user = nullptr;
  bool Now() const { return asked && asked(user); }
};

struct FILE_INFO {
  std::string name;
  uint64_t bytes = 0;
  int64_t used_ns = 0;      // access time: the last write or marked use
  int64_t modified_ns = 0;  // modification time
};

// Makes the folder and its missing parents. kNone, or kNotCreated.
Trouble MakeFolder(const std::string& folder);

// The regular files of the folder; empty when it cannot be read.
std::vector<FILE_INFO> ListFiles(const std::string& folder);

// Writes the bytes to folder/name through a temporary file named
// name + kTemporarySuffix + a number, renamed over name once complete; the
// temporary file is removed on failure, and when stop asks before the
// rename (kStopped). kNone, or why it failed.
Trouble WriteAtomically(const std::string& folder, const std::string& name, const void* data,
                        size_t size, const StopCheck& stop = {});
constexpr const char* kTemporarySuffix = ".partial-";

// Tests: the next writes fail with this errno after the temporary file is
// made (ENOSPC for a full disk, EROFS, ...); 0 returns to real writes.
void SetFakeWriteError(int error);

// Sets the file's access time to now, leaving its modification time.
void MarkUsed(const std::string& path);
// 0, or -1 when the file is there and stays.
int RemoveFile(const std::string& path);

}  // namespace cache_folder
