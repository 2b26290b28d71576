#pragma once
// Small file helpers for the blocklist tests: a private temporary directory and whole-file I/O.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testing/TemporaryDirectory.h"

namespace hearthwall::testing {

// A fresh private directory, removed with everything in it.
class TemporaryDirectory : public hearthwall::TemporaryDirectory {
 public:
  TemporaryDirectory() : hearthwall::TemporaryDirectory("hearthwall-blocklists-") {}
};

void writeFile(const std::string& path, std::string_view content);
std::optional<std::string> readFile(const std::string& path);

}  // namespace hearthwall::testing
