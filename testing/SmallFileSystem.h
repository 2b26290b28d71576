#pragma once
// A small tmpfs of its own for one test, to see what a full disk does: mounted on a fresh
// temporary folder and unmounted (lazily, so a file still open cannot keep it) when the test is
// done. Mounting needs root; `mounted()` is false otherwise and the test skips itself.
#include <cstddef>
#include <filesystem>
#include <string>

#include "testing/TemporaryDirectory.h"

namespace hearthwall {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes, std::string_view prefix = "hw-small-");
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // Why mounting failed.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& path() const { return folder_.path(); }

  // Fills what is left of the file system with one file, "filler", until the kernel says it is
  // full (ENOSPC); returns its size.
  std::size_t fill();
  // Removes the filler.
  void empty();
  // Remounts it read-only, or writable again; false when the kernel refused.
  bool setReadOnly(bool readOnly);

 private:
  TemporaryDirectory folder_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace hearthwall
