#include "platform/URL.h"

#include <memory>

#include <curl/curl.h>

namespace hearthwall {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// unreserved, gen-delims and sub-delims of the URI grammar ('%' is checked separately).
bool isURIChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

// Length of the scheme before the first ':' (0 when the text has none). A ':' inside the first
// segment of a relative reference makes the text malformed, reported as npos.
std::size_t schemeLength(std::string_view text) {
  const auto end = text.find_first_of(":/?#");
  if (end == std::string_view::npos || text[end] != ':') return 0;
  if (end == 0 || !isAlpha(text[0])) return std::string_view::npos;
  for (std::size_t i = 1; i < end; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  return end;
}

struct CurlURLDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      i += 2;
      continue;
    }
    if (!isURIChar(c)) return std::nullopt;
    if (c == '#') {
      if (fragment) return std::nullopt;
      fragment = true;
    }
  }
  if (schemeLength(text) == std::string_view::npos) return std::nullopt;
  return URL(std::string(text));
}

std::optional<std::string> URL::scheme() const {
  const auto length = schemeLength(text_);
  if (length == 0 || length == std::string_view::npos) return std::nullopt;
  std::string scheme = text_.substr(0, length);
  for (auto& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

std::optional<std::string> URL::host() const {
  const auto length = schemeLength(text_);
  if (length == 0 || length == std::string_view::npos) return std::nullopt;
  const std::string_view rest = std::string_view(text_).substr(length + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  const std::string_view host = authority.substr(0, hostEnd);
  if (host.empty()) return std::nullopt;

  // An address the downloader's parser refuses (a bad port, say) has no usable host either.
  std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return std::string(host);
}

}  // namespace hearthwall
