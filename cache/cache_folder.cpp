/*
 * Wraps the POSIX calls the bake-cache folder needs. WriteAtomically creates a uniquely named
 * temporary file with O_EXCL, writes it fully and renames it over the target. It unlinks the
 * temporary on every failure or stop, so readers see either the old file or the complete new one.
 * A test-set errno in g_fake_write_error replaces the real write but keeps the rest of that path.
 */
#include "cache/cache_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/file.h"

namespace cache_folder {
namespace {

std::atomic<int> g_fake_write_error{0};

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// Only ENOSPC and EDQUOT mean a full disk; every other errno is reported as not writable.
Trouble TroubleOf(int error) {
  return error == ENOSPC || error == EDQUOT ? Trouble::kFull : Trouble::kNotWritable;
}

// Writes all bytes to the descriptor; 0 or the errno of the failure.
int WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // Interrupted writes are retried, and short writes continue from where they stopped.
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> serial{0};
  // The process id plus a per-process counter keep concurrent writers apart, and O_EXCL fails
  // rather than reuse a name.
  return name + kTemporarySuffix + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

}  // namespace

Trouble MakeFolder(const std::string& folder) {
  if (plat::IsDirectory(folder)) return Trouble::kNone;
  return plat::MakeDirectories(folder) == 0 && plat::IsDirectory(folder) ? Trouble::kNone
                                                                         : Trouble::kNotCreated;
}

std::vector<FILE_INFO> ListFiles(const std::string& folder) {
  std::vector<FILE_INFO> files;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat st;
    const std::string path = folder + "/" + entry->d_name;
    // lstat skips symbolic links as well as directories such as . and ..; temporary files are
    // regular files and so are listed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back(FILE_INFO{entry->d_name, static_cast<uint64_t>(st.st_size),
                              Nanoseconds(st.st_atim), Nanoseconds(st.st_mtim)});
  }
  return files;
}

Trouble WriteAtomically(const std::string& folder, const std::string& name, const void* data,
                        size_t size, const StopCheck& stop) {
  const std::string temporary = folder + "/" + TemporaryName(name);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // ENOENT here means the folder itself is missing.
  if (fd < 0) return errno == ENOENT ? Trouble::kNotCreated : TroubleOf(errno);
  int error = g_fake_write_error.load();
  if (error == 0) error = WriteAll(fd, data, size);
  // A close failure counts as a write failure unless an earlier error is already recorded.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && stop.Now()) {
    ::unlink(temporary.c_str());
    return Trouble::kStopped;
  }
  if (error == 0 && ::rename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return TroubleOf(error);
  }
  return Trouble::kNone;
}

void SetFakeWriteError(int error) { g_fake_write_error.store(error); }

void MarkUsed(const std::string& path) {
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int RemoveFile(const std::string& path) {
  // A file that is already gone counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace cache_folder
