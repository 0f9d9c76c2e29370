/*
 * Creates the video file exclusively and sets a disk reserve aside beside it as an unnamed
 * preallocated file. It then hands FFmpeg an I/O context whose write and seek callbacks go
 * straight to the descriptor. Writes pass through WriteAll. On a full disk or the test limit,
 * WriteAll closes the reserve once and retries. A second failure marks the file broken. The
 * expected order is Create, then Io for the muxer, then Close to keep the file or Remove to delete
 * it.
 */
#include "video/output_file.h"
#include "platform/ffmpeg_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace video {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// "out/a.mp4" gives "out", "/a.mp4" gives "/", and "a.mp4" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A file nobody can open by name: its blocks are the reserve, and closing
// it gives them back (also when the program ends unexpectedly).
int OpenAnonymousFile(const std::string& folder) {
  // If the filesystem cannot make an O_TMPFILE file, a named temporary file is made instead and
  // unlinked at once. Only the descriptor then keeps its blocks.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/.tandoria-reserve-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

OutputFile::~OutputFile() {
  ReleaseIo();
  if (fd_ >= 0) close(fd_);
  if (reserve_fd_ >= 0) close(reserve_fd_);
}

// reserve_bytes_ is stored even when it is 0. With no reserve, SpendReserve returns false, so the
// first full disk breaks the file.
int OutputFile::OpenReserve(const std::string& folder, int64_t bytes) {
  reserve_bytes_ = bytes;
  if (bytes <= 0) return 0;
  reserve_fd_ = OpenAnonymousFile(folder);
  if (reserve_fd_ < 0) return -1;
  // Any failure to preallocate is reported by Create as kOutputNoSpace, and the output file is
  // deleted again.
  if (posix_fallocate(reserve_fd_, 0, bytes) != 0) {
    close(reserve_fd_);
    reserve_fd_ = -1;
    return -1;
  }
  return 0;
}

OutputFileResult OutputFile::Create(const std::string& path, int64_t reserve_bytes,
                                    int64_t write_limit) {
  // A second Create on an open object fails and leaves the first file alone.
  if (fd_ >= 0) return kOutputFailed;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) return errno == EEXIST ? kOutputExists : kOutputFailed;
  path_ = path;
  write_limit_ = write_limit;
  if (OpenReserve(FolderOf(path), reserve_bytes) != 0) {
    Remove();
    return kOutputNoSpace;
  }
  auto* buffer = static_cast<unsigned char*>(plat::Ff().av_malloc(kIoBufferBytes));
  // On success the buffer belongs to io_, and ReleaseIo frees it through the context.
  if (buffer)
    io_ = plat::Ff().avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, WritePacket,
                                        SeekTo);
  if (!io_) {
    plat::Ff().av_free(buffer);
    Remove();
    return kOutputFailed;
  }
  return kOutputCreated;
}

// For example, with limit 100, position 90 and 30 bytes wanted, this returns 10. At position 100
// it returns 0, which WriteAll treats as ENOSPC.
size_t OutputFile::BytesAllowed(size_t wanted) const {
  if (write_limit_ < 0) return wanted;
  if (position_ >= write_limit_) return 0;
  return static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(wanted), write_limit_ - position_));
}

// The reserve can be spent only once. With limit 100 and a 50-byte reserve, the limit becomes 150.
bool OutputFile::SpendReserve() {
  if (reserve_spent_ || reserve_fd_ < 0) return false;
  close(reserve_fd_);
  reserve_fd_ = -1;
  reserve_spent_ = true;
  if (write_limit_ >= 0) write_limit_ += reserve_bytes_;
  return true;
}

int OutputFile::WriteAll(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t allowed = BytesAllowed(size);
    ssize_t written = -1;
    if (allowed > 0) {
      written = write(fd_, data, allowed);
    } else {
      errno = ENOSPC;
    }
    if (written > 0) {
      data += written;
      size -= static_cast<size_t>(written);
      position_ += written;
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // A full disk retries the same bytes after freeing the reserve. Any other error, or a second
    // full disk, breaks the file.
    if (written < 0 && IsDiskFull(errno) && SpendReserve()) continue;
    broken_ = true;
    return -1;
  }
  return 0;
}

int OutputFile::WritePacket(void* opaque, uint8_t* data, int size) {
  auto* self = static_cast<OutputFile*>(opaque);
  // Once broken, every later packet fails without touching the disk.
  if (self->broken_ || size < 0) return AVERROR(EIO);
  if (self->WriteAll(data, static_cast<size_t>(size)) != 0) return AVERROR(ENOSPC);
  return size;
}

int64_t OutputFile::SeekTo(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<OutputFile*>(opaque);
  // AVSEEK_SIZE asks for the file size and does not move the position.
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return fstat(self->fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(EIO);
  }
  const off_t at = lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  if (at < 0) return AVERROR(errno);
  // position_ follows the seek, so after seeking back to patch a header, the limit is counted from
  // there.
  self->position_ = at;
  return at;
}

void OutputFile::ReleaseIo() {
  if (!io_) return;
  plat::Ff().av_freep(&io_->buffer);
  plat::Ff().avio_context_free(&io_);
}

int OutputFile::Close() {
  // The flush comes first so that an error from writing the last buffered bytes shows in
  // io_->error.
  if (io_) plat::Ff().avio_flush(io_);
  const bool io_failed = io_ && io_->error < 0;
  ReleaseIo();
  int result = broken_ || io_failed ? -1 : 0;
  if (fd_ >= 0 && close(fd_) != 0) result = -1;
  fd_ = -1;
  if (reserve_fd_ >= 0) close(reserve_fd_);
  reserve_fd_ = -1;
  return result;
}

void OutputFile::Remove() {
  ReleaseIo();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (reserve_fd_ >= 0) close(reserve_fd_);
  reserve_fd_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace video
