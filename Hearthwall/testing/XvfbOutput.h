#pragma once
// What Xvfb says on its output when started with -displayfd 1: the number of the display it took,
// on a line of its own. Its complaints about numbers it could not take (another server's socket in
// the way) come before it in the same log.
#include <optional>
#include <string>
#include <string_view>

namespace hearthwall::testsupport {

// The display number in Xvfb's output so far, once a whole line of digits alone is there.
inline std::optional<std::string> xvfbDisplayNumber(std::string_view output) {
  std::size_t start = 0;
  for (std::size_t end = output.find('\n'); end != std::string_view::npos; end = output.find('\n', start)) {
    const std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos) return std::string(line);
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace hearthwall::testsupport
