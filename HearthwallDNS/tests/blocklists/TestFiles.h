#pragma once
// Small file helpers for the blocklist tests: a private temporary directory and whole-file I/O.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hearthwall::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::string& path, std::string_view content);
std::optional<std::string> readFile(const std::string& path);

}  // namespace hearthwall::testing
