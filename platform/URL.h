#pragma once
// Web addresses as the documents carry them: the text exactly as written, checked once against the
// URI-reference grammar, with the scheme and host read through libcurl's URL parser (the same one
// that later downloads from it). A plain immutable value; any thread may use it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hearthwall {

class URL {
 public:
  // Any well-formed URI reference, absolute or relative (ASCII only, valid %-escapes, at most one
  // "#"). The empty text and texts with blanks or other characters outside the grammar give nothing.
  static std::optional<URL> parse(std::string_view text);
  // The empty address; only a placeholder for a record that is about to be filled in.
  URL() = default;

  // The address exactly as parsed.
  const std::string& absoluteString() const noexcept { return text_; }
  // The scheme in lower case; nothing for a relative reference.
  std::optional<std::string> scheme() const;
  // The host as written (percent-encoding kept); nothing when there is no authority or when the
  // downloader's parser cannot use the address.
  std::optional<std::string> host() const;

  friend bool operator==(const URL&, const URL&) = default;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::URL> {
  std::size_t operator()(const hearthwall::URL& url) const noexcept {
    return std::hash<std::string>{}(url.absoluteString());
  }
};
