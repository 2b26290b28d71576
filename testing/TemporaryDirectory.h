#pragma once
// A fresh private folder for one test, removed with everything in it when the test is done.
// Owned by the test that makes it; not shared between threads.
#include <filesystem>
#include <string>
#include <string_view>

namespace hearthwall {

class TemporaryDirectory {
 public:
  // A new folder (mode 0700) inside `parent`, named `prefix` and six random characters. Tests
  // that bind a local socket in it pass a short parent such as "/tmp": a socket path has 108 bytes.
  explicit TemporaryDirectory(std::string_view prefix = "hearthwall-",
                              const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  // Removes the folder; links inside are removed, never followed.
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace hearthwall
