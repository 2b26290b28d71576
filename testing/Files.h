#pragma once
// Whole-file reads and writes for tests, and a file's permission bits. Blocking; test threads only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hearthwall {

// Replaces the file's content; throws std::runtime_error when it cannot be written.
void writeFile(const std::filesystem::path& path, std::string_view content);
// The file's whole content; nothing when it cannot be opened.
std::optional<std::string> readFile(const std::filesystem::path& path);
// Permission bits of a file (not following a link); 0 when it cannot be read.
unsigned permissions(const std::filesystem::path& path);

}  // namespace hearthwall
