#pragma once
// File operations that do the real thing on disk but write down every call and can be told to
// fail chosen ones, so a test can break a copy half-way or check that nothing touched the disk.
// Used by one test thread.
#include <cerrno>
#include <string>
#include <vector>

#include "base/SystemCallError.h"
#include "platform/FileOperations.h"

namespace hearthwall {

class RecordingFileOperations final : public FileOperations {
 public:
  // One line per call: "exists <path>", "copy <from> -> <to>", "remove <path>", "rename <from> -> <to>".
  std::vector<std::string> calls;
  // Calls whose line ends with one of these texts fail with EIO instead of running.
  std::vector<std::string> failingSuffixes;

  bool exists(const std::string& path) override {
    record("exists " + path);
    return systemFileOperations().exists(path);
  }
  void copyFile(const std::string& from, const std::string& to) override {
    record("copy " + from + " -> " + to);
    systemFileOperations().copyFile(from, to);
  }
  void removeFile(const std::string& path) override {
    record("remove " + path);
    systemFileOperations().removeFile(path);
  }
  void renameFile(const std::string& from, const std::string& to) override {
    record("rename " + from + " -> " + to);
    systemFileOperations().renameFile(from, to);
  }

 private:
  void record(std::string line) {
    calls.push_back(line);
    for (const auto& suffix : failingSuffixes) {
      if (line.ends_with(suffix)) throw SystemCallError("fake", EIO);
    }
  }
};

}  // namespace hearthwall
