#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <utility>

namespace hearthwall {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string directoryOf(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

void syncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

constexpr std::string_view temporaryMark = ".tmp-";
// The decimal digits of the temporary's number: at most those of 2^32 - 1.
constexpr std::size_t maxTemporaryDigits = 10;

std::string temporaryName(const std::string& path, std::uint32_t number) {
  return path + std::string(temporaryMark) + std::to_string(number);
}

}  // namespace

bool isAtomicTemporaryName(std::string_view name) {
  const std::size_t mark = name.rfind(temporaryMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view digits = name.substr(mark + temporaryMark.size());
  if (digits.empty() || digits.size() > maxTemporaryDigits) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> removeLeftoverTemporaries(const std::string& directory) {
  std::vector<std::string> removed;
  const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return removed;
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return removed;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (isAtomicTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    struct stat info {};
    // Only files: a link or folder of that name is nobody's temporary.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) removed.push_back(name);
  }
  ::closedir(listing);
  return removed;
}

void writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode) {
  writeFileAtomically(
      path, [&](const FileContentsSink& write) { write(contents); }, mode);
}

namespace {

// Writes the contents to a new temporary beside `path`, synced and closed; returns its name.
// Every failure removes it.
std::string writeTemporary(const std::string& path, const std::function<void(const FileContentsSink&)>& produce,
                           mode_t mode) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporaryName(path, static_cast<std::uint32_t>(engine() & 0xFFFFFFFFu));
    // O_EXCL with the final mode: the temporary never exists with wider permissions.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) fail("create " + temp);
  }
  if (fd < 0) fail("create " + temp);
  // Until the rename, every way out closes and removes the temporary (errno kept for the report).
  bool discarded = false;
  auto discard = [&] {
    const int saved = errno;
    if (fd >= 0) ::close(std::exchange(fd, -1));
    ::unlink(temp.c_str());
    discarded = true;
    errno = saved;
  };
  // The umask may have narrowed the mode; set exactly what was asked (never wider than asked).
  if (::fchmod(fd, mode) != 0) {
    discard();
    fail("chmod " + temp);
  }
  auto writeAll = [&](std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        discard();
        fail("write " + temp);
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  };
  // Small pieces gather in a buffer; a piece larger than the buffer goes out directly.
  static constexpr std::size_t bufferSize = 1 << 16;
  std::string buffer;
  const FileContentsSink sink = [&](std::string_view piece) {
    if (buffer.size() + piece.size() > bufferSize) {
      writeAll(buffer);
      buffer.clear();
    }
    if (piece.size() >= bufferSize) {
      writeAll(piece);
    } else {
      if (buffer.capacity() < bufferSize) buffer.reserve(bufferSize);
      buffer.append(piece);
    }
  };
  try {
    produce(sink);
    writeAll(buffer);
  } catch (...) {
    if (!discarded) discard();
    throw;
  }
  const int closing = std::exchange(fd, -1);
  const bool synced = ::fsync(closing) == 0;
  const int syncError = errno;
  const bool closed = ::close(closing) == 0;
  if (!synced || !closed) {
    if (!synced) errno = syncError;
    discard();
    fail("sync " + temp);
  }
  return temp;
}

// Renames the temporary over `path` and syncs the folder; removes it when the rename fails.
void replaceWith(const std::string& temp, const std::string& path) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail("rename " + temp);
  }
  syncDirectory(directoryOf(path));
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::function<void(const FileContentsSink&)>& produce,
                         mode_t mode) {
  replaceWith(writeTemporary(path, produce, mode), path);
}

StagedFile::StagedFile(const std::string& path, const std::function<void(const FileContentsSink&)>& produce,
                       mode_t mode)
    : path_(path), temporary_(writeTemporary(path, produce, mode)) {}

StagedFile::StagedFile(const std::string& path, std::string_view contents, mode_t mode)
    : StagedFile(
          path, [&](const FileContentsSink& write) { write(contents); }, mode) {}

StagedFile::~StagedFile() {
  if (!committed_) ::unlink(temporary_.c_str());
}

void StagedFile::commit() {
  committed_ = true;
  replaceWith(temporary_, path_);
}

void ensureDirectory(const std::string& path, mode_t mode) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw std::system_error(error, "create directory " + path);
  if (::chmod(path.c_str(), mode) != 0) fail("chmod " + path);
}

}  // namespace hearthwall
