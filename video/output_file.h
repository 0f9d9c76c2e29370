#pragma once
// The video's file on disk, written through FFmpeg's I/O by the encoder
// thread. It is created exclusively (an existing file is never replaced),
// and a reserve of disk space is held aside while it is written: when the
// disk fills up, the reserve is given back and the write goes on into it,
// so that what was encoded so far can still be finished into a playable
// file (the index at its end needs room too).
#include <cstdint>
#include <string>

struct AVIOContext;

namespace video {

enum OutputFileResult {
  kOutputCreated = 0,
  kOutputExists = 1,   // a file of that name is there: choose another name
  kOutputNoSpace = 2,  // not even the reserve fits on the disk
  kOutputFailed = 3,   // cannot be created (folder missing, no permission, ...)
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file and sets the reserve aside beside it. write_limit >= 0
  // makes a write past that many bytes fail as on a full disk (tests); the
  // reserve then lifts the limit by its own size.
  OutputFileResult Create(const std::string& path, int64_t reserve_bytes, int64_t write_limit = -1);
  // FFmpeg's view of the file; null before Create.
  AVIOContext* Io() const { return io_; }
  // The disk filled up and the reserve was given back.
  bool ReserveSpent() const { return reserve_spent_; }
  // A write failed even after the reserve: the file is not usable.
  bool Broken() const { return broken_; }
  // Flushes FFmpeg's buffer and closes; 0, or -1 when a write failed.
  int Close();
  // Closes (if open) and deletes the file.
  void Remove();
  const std::string& Path() const { return path_; }

 private:
  static int WritePacket(void* opaque, uint8_t* data, int size);
  static int64_t SeekTo(void* opaque, int64_t offset, int whence);
  int WriteAll(const uint8_t* data, size_t size);
  size_t BytesAllowed(size_t wanted) const;
  bool SpendReserve();
  int OpenReserve(const std::string& folder, int64_t bytes);
  void ReleaseIo();

  std::string path_;
  int fd_ = -1;
  int reserve_fd_ = -1;
  int64_t reserve_bytes_ = 0;
  int64_t position_ = 0;
  int64_t write_limit_ = -1;
  bool reserve_spent_ = false;
  bool broken_ = false;
  AVIOContext* io_ = nullptr;
};

}  // namespace video
