// The file layer: whole-file reading and writing, directory search with
// wildcards, path normalisation, and the resolution of Windows-style paths
// found inside model files (CP932, backslashes, case-insensitive names) to
// native paths.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Only 'A' to 'Z' are lowered; UTF-8 bytes of multibyte characters are all 0x80 or above and pass
// unchanged, so non-ASCII names compare byte for byte.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The innermost live FolderListingScope of this thread; null means listings are read fresh every
// time.
thread_local FolderListingScope* t_listings = nullptr;

std::vector<std::string> ReadDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An empty dir stands for the current directory; an unreadable one gives an empty list, and the
  // iterator never yields "." or "..".
  fs::directory_iterator it(dir.empty() ? std::string(".") : dir, ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // Sorting gives byte order, so results do not depend on the order the file system returns
  // entries in.
  std::sort(names.begin(), names.end());
  return names;
}

// Entry names of a directory, sorted, without "." and "..". Empty when the
// directory cannot be read. Kept while a FolderListingScope lives.
std::vector<std::string> ListDirectory(const std::string& dir) {
  if (!t_listings) return ReadDirectory(dir);
  // A kept listing is returned as a copy, so callers may move names out of it.
  if (const std::vector<std::string>* kept = t_listings->Find(dir)) return *kept;
  std::vector<std::string> names = ReadDirectory(dir);
  t_listings->Keep(dir, names);
  return names;
}

// Splits a string into characters: a UTF-8 lead byte with its continuation
// bytes counts as one character, so that '?' matches a whole kanji.
std::vector<std::string_view> SplitCharacters(std::string_view s) {
  std::vector<std::string_view> chars;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i + 1;
    // A lead byte of 0xC0 or more takes its following 10xxxxxx bytes with it, e.g. E3 81 82 is one
    // element; ASCII and stray continuation bytes stand alone.
    if (static_cast<unsigned char>(s[i]) >= 0xC0) {
      while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    }
    chars.push_back(s.substr(i, j - i));
    i = j;
  }
  return chars;
}

// '*' matches any run of characters (also none), '?' exactly one; letters
// compare without ASCII case. Greedy with one backtrack point per '*'.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  const std::vector<std::string_view> p = SplitCharacters(pattern);
  const std::vector<std::string_view> n = SplitCharacters(name);
  size_t pi = 0;
  size_t ni = 0;
  // star is the index of the last '*' seen and star_ni the name position from which that star's
  // match was last tried.
  size_t star = std::string_view::npos;
  size_t star_ni = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == "*") {
      star = pi++;
      star_ni = ni;
    } else if (pi < p.size() && (p[pi] == "?" || EqualsNoCase(p[pi], n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "*") ++pi;
  return pi == p.size();
}

// Matches each component of a '/'-separated path against the directory
// entries, ignoring ASCII case where the exact name is missing. Returns false
// when some component has no match.
bool ResolveComponents(const std::string& path, std::string& resolved) {
  const bool absolute = !path.empty() && path[0] == '/';
  const bool trailing_slash = path.size() > 1 && path.back() == '/';
  std::string current = absolute ? "/" : "";
  size_t pos = 0;
  bool first = true;
  // The <= lets the text after the last slash be handled; empty components from "//" or a trailing
  // slash are skipped.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    const std::string_view component(path.data() + pos, next - pos);
    pos = next + 1;
    if (component.empty()) continue;

    std::string joined = current;
    // No slash goes before the first component or after a bare root "/".
    if (!first && joined != "/") joined.push_back('/');
    // "." and ".." are kept as written and never looked up.
    if (component == "." || component == "..") {
      joined.append(component);
    } else {
      std::string exact = joined;
      exact.append(component);
      // The exact name is tried first; only on a miss is the directory listed, and the first
      // case-insensitive match in sorted order wins, e.g. "Tex" resolves to an existing "tex".
      if (PathExists(exact)) {
        joined = std::move(exact);
      } else {
        // The directory searched is the prefix resolved so far, or "." before the first component
        // of a relative path.
        const std::string dir = current.empty() ? std::string(".") : current;
        bool found = false;
        for (const std::string& entry : ListDirectory(dir)) {
          if (EqualsNoCase(entry, component)) {
            joined.append(entry);
            found = true;
            break;
          }
        }
        if (!found) return false;
      }
    }
    current = std::move(joined);
    first = false;
  }
  if (trailing_slash && current != "/") current.push_back('/');
  resolved = std::move(current);
  return true;
}

}  // namespace

namespace {

int RefuseTooLarge(const std::string& path, int64_t size, int64_t limit,
                   std::vector<uint8_t>& out) {
  // Swapping with an empty vector frees the partial content's memory, not just its size.
  std::vector<uint8_t>().swap(out);
  LogAdd(Msg(kMsgFileTooLarge), FullPath(path).c_str(), static_cast<long long>(size),
         static_cast<long long>(limit));
  return kFileTooLarge;
}

}  // namespace

int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, int64_t limit) {
  out.clear();
  File file;
  if (file.Open(path) != 0) return -1;
  // Read in chunks: the size stat reports is only a hint (pipes, /proc).
  struct stat st;
  // The size is trusted only for regular files, where it allows an early refusal and one
  // reservation.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (st.st_size > limit) return RefuseTooLarge(path, st.st_size, limit, out);
    out.reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t chunk[65536];
  for (;;) {
    const size_t got = file.Read(chunk, sizeof chunk);
    // The limit is checked before appending, so out never holds more than limit bytes.
    if (static_cast<int64_t>(out.size() + got) > limit) {
      return RefuseTooLarge(path, static_cast<int64_t>(out.size() + got), limit, out);
    }
    out.insert(out.end(), chunk, chunk + got);
    // A chunk shorter than the buffer ends the loop.
    if (got < sizeof chunk) break;
  }
  return 0;
}

int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  return ReadWholeFile(path, out, kMaxWholeFileBytes);
}

int WriteWholeFile(const std::string& path, const void* data, size_t size) {
  // A null pointer is accepted only together with a zero size.
  if (data == nullptr && size != 0) return -1;
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return -1;
  const size_t written = size == 0 ? 0 : std::fwrite(data, 1, size, fp);
  // fclose flushes buffered data, so its failure also counts as a failed write.
  const bool closed = std::fclose(fp) == 0;
  return (written == size && closed) ? 0 : -1;
}

int WriteNewFile(const std::string& path, const void* data, size_t size) {
  if (data == nullptr && size != 0) return -1;
  // O_EXCL makes the open fail on an existing name, which is never overwritten; kNameTaken tells
  // that case apart from other errors.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? kNameTaken : -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write stops the loop rather than spinning on it.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (done == size && closed) return 0;
  ::unlink(path.c_str());
  return -1;
}

int ReplaceFileAtomically(const std::string& path, const void* data, size_t size) {
  // The temporary file lies beside the target, so the rename stays on one
  // file system; the process id keeps two programs' temporaries apart.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  std::FILE* fp = std::fopen(temporary.c_str(), "wb");
  if (fp == nullptr) return -1;
  const size_t written = size == 0 || data == nullptr ? 0 : std::fwrite(data, 1, size, fp);
  // The data is flushed and synced before the rename so the replacement's content is on disk
  // before the name points at it.
  bool ok = written == size && std::fflush(fp) == 0 && ::fsync(::fileno(fp)) == 0;
  // fclose runs even when an earlier step failed, so the stream is always released.
  ok = std::fclose(fp) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return 0;
  // On any failure only the temporary is removed; the target is left as it was.
  std::remove(temporary.c_str());
  return -1;
}

namespace {
// Negative means no fake value; zero or more is returned by FreeDiskSpace as is.
int64_t g_fake_free_space = -1;
}  // namespace

int64_t FreeDiskSpace(const std::string& path) {
  if (g_fake_free_space >= 0) return g_fake_free_space;
  std::string folder = FullPath(path.empty() ? std::string(".") : path);
  // Walks up to the nearest existing directory, so a path not yet created, e.g.
  // "/home/u/out/new.mp4" with "out" missing, is measured on "/home/u".
  while (!IsDirectory(folder)) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || folder == "/") return -1;
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
  struct statvfs fs_info;
  if (::statvfs(folder.c_str(), &fs_info) != 0) return -1;
  // f_bavail counts the blocks available to unprivileged users, in units of f_frsize bytes.
  return static_cast<int64_t>(fs_info.f_bavail) * static_cast<int64_t>(fs_info.f_frsize);
}

void SetFakeFreeDiskSpace(int64_t bytes) { g_fake_free_space = bytes; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeDirectories(const std::string& path) {
  if (path.empty()) return -1;
  std::error_code ec;
  fs::create_directories(path, ec);
  // Success is judged by the result, so an existing directory gives 0 and a file of that name
  // gives -1.
  return IsDirectory(path) ? 0 : -1;
}

std::string ResolveModelPath(std::string_view cp932_path) {
  // Converted first: a CP932 trail byte may have the value of '\'.
  return ResolveNativePath(Cp932ToUtf8(cp932_path));
}

// Scopes nest per thread: each constructor makes itself current and the destructor restores the
// outer one, so they must end in reverse order on the thread that made them.
FolderListingScope::FolderListingScope() : outer_(t_listings) { t_listings = this; }

FolderListingScope::~FolderListingScope() { t_listings = outer_; }

const std::vector<std::string>* FolderListingScope::Find(const std::string& dir) const {
  // A linear search; the first listing kept for an identical string is returned.
  for (const auto& [name, entries] : listings_) {
    if (name == dir) return &entries;
  }
  return nullptr;
}

void FolderListingScope::Keep(const std::string& dir, std::vector<std::string> names) {
  try {
    listings_.emplace_back(dir, std::move(names));
  } catch (const std::bad_alloc&) {
    // Not kept: the next ask reads the folder again.
  }
}

std::string ResolveNativePath(std::string_view utf8_path) {
  // A path ends at its first zero byte, as in the file it was read from.
  std::string path(utf8_path.substr(0, utf8_path.find('\0')));
  // Backslash separators become slashes before any lookup.
  std::replace(path.begin(), path.end(), '\\', '/');
  // A path that exists as given is returned unchanged; only missing paths are walked component by
  // component.
  if (path.empty() || PathExists(path)) return path;
  std::string resolved;
  if (ResolveComponents(path, resolved)) return resolved;
  // When some component cannot be matched, the slash-converted path is returned as is.
  return path;
}

bool NoCaseNameLess(std::string_view a, std::string_view b) {
  // Letters compare as uppercase; ties go by length and then raw bytes, so names differing only in
  // case still get a fixed order. E.g. "a.txt" comes before "B.txt", though byte order puts
  // "B.txt" first.
  const auto upper = [](char c) {
    return static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = upper(a[i]);
    const unsigned char cb = upper(b[i]);
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<std::string> FindFiles(const std::string& dir, std::string_view pattern,
                                   NameOrder order) {
  std::vector<std::string> found;
  // An empty pattern matches nothing.
  if (pattern.empty()) return found;
  // As on Windows, "*.*" also matches names without a full stop.
  if (pattern == "*.*") pattern = "*";
  std::string resolved_dir = dir.empty() ? std::string(".") : ResolveNativePath(dir);
  for (std::string& name : ListDirectory(resolved_dir)) {
    if (WildcardMatch(pattern, name)) found.push_back(std::move(name));
  }
  // Without kNoCase the names stay in the byte order ListDirectory gives.
  if (order == NameOrder::kNoCase) std::stable_sort(found.begin(), found.end(), NoCaseNameLess);
  return found;
}

std::string CurrentDirectory() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // An empty string when the working directory cannot be determined.
  return ec ? std::string() : cwd.string();
}

std::string FullPath(const std::string& path) {
  std::string absolute;
  if (!path.empty() && path[0] == '/') {
    absolute = path;
  } else {
    absolute = CurrentDirectory();
    if (!path.empty()) absolute += "/" + path;
  }
  // Fold "." and ".." lexically; ".." at the root stays at the root.
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= absolute.size()) {
    size_t next = absolute.find('/', pos);
    if (next == std::string::npos) next = absolute.size();
    const std::string_view part(absolute.data() + pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Popping nothing at the root keeps "/.." at "/".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (std::string_view part : parts) {
    result.push_back('/');
    result.append(part);
  }
  // A path that folds away entirely, such as "/..", yields the root.
  return result.empty() ? std::string("/") : result;
}

File::~File() { Close(); }

int File::Open(const std::string& path) {
  // Opening closes any file held before, even when the new open fails.
  Close();
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return -1;
  // A directory opens for reading on Linux but cannot be read: refuse it.
  struct stat st;
  // fstat checks the stream actually opened, not a path that could have changed since.
  if (::fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(fp);
    return -1;
  }
  fp_ = fp;
  return 0;
}

int File::Seek(int64_t offset, int origin) {
  if (fp_ == nullptr) return -1;
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
  // fseeko takes off_t, so offsets past 2 GiB reach the file intact.
  return ::fseeko(fp_, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t File::Tell() const {
  if (fp_ == nullptr) return -1;
  const off_t pos = ::ftello(fp_);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

size_t File::Read(void* buffer, size_t bytes) {
  // A closed file, a null buffer or a zero count read nothing and return 0.
  if (fp_ == nullptr || buffer == nullptr || bytes == 0) return 0;
  return std::fread(buffer, 1, bytes, fp_);
}

void File::Close() {
  if (fp_ != nullptr) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
}

}  // namespace plat
