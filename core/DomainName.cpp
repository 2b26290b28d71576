#include "core/DomainName.h"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

namespace hearthwall::DomainName {

namespace {

constexpr std::size_t maxNameLength = 253;
constexpr std::size_t maxLabelLength = 63;

constexpr bool isAsciiBlank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isAllAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the text is valid UTF-8 and every code point in it satisfies `accept`.
template <class Accept>
bool allCodePoints(std::string_view text, Accept accept) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !accept(c)) return false;
  }
  return true;
}

bool isValidUTF8(std::string_view text) {
  return allCodePoints(text, [](UChar32) { return true; });
}

// A port after the last ":": empty, or only characters with a numeric value (any script's digits).
bool isPort(std::string_view text) {
  return allCodePoints(text, [](UChar32 c) {
    return c < 0x80 ? isAsciiDigit(static_cast<char>(c)) : u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  });
}

// Scheme, path/query/fragment, user information, port, a leading "*." and one trailing ".", in
// that order. Every delimiter is ASCII, so this works on UTF-8 as well.
std::string_view stripDecorations(std::string_view text) {
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  const auto path = std::find_if(text.begin(), text.end(), [](char c) { return c == '/' || c == '?' || c == '#'; });
  text = text.substr(0, static_cast<std::size_t>(path - text.begin()));
  if (const auto at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos && isPort(text.substr(colon + 1))) {
    text = text.substr(0, colon);
  }
  if (text.starts_with("*.")) text.remove_prefix(2);
  if (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

// Length and label rules on an ASCII text; builds the lowercase result in the same pass.
std::optional<std::string> finish(std::string_view text) {
  if (text.empty() || text.size() > maxNameLength) return std::nullopt;
  std::string result(text.size(), '\0');
  std::size_t labelStart = 0;
  std::size_t labels = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      const std::size_t length = i - labelStart;
      if (length == 0 || length > maxLabelLength || result[labelStart] == '-' || result[i - 1] == '-') {
        return std::nullopt;
      }
      ++labels;
      if (i < text.size()) result[i] = '.';
      labelStart = i + 1;
      continue;
    }
    const char c = asciiLower(text[i]);
    if (!((c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-' || c == '_')) return std::nullopt;
    result[i] = c;
  }
  if (labels < 2 && result != "localhost") return std::nullopt;
  return result;
}

// Trims Unicode white space (the White_Space property: ASCII blanks and line breaks, NEL, no-break
// and other spaces, line and paragraph separators) at both ends of valid UTF-8.
std::string_view trimUnicode(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::string> lowercaseUnicode(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the same mapping on every machine.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return std::nullopt;
  return lowered;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The full stops of valid UTF-8: "." and the three that IDNA maps to it (U+3002, U+FF0E, U+FF61).
// Each one stays a separator in the result.
std::size_t labelSeparators(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      ++count;
    } else if (text.compare(i, 3, "\u3002") == 0 || text.compare(i, 3, "\uFF0E") == 0 ||
               text.compare(i, 3, "\uFF61") == 0) {
      ++count;
      i += 2;
    }
  }
  return count;
}

const UIDNA* idna() {
  // Non-transitional UTS #46 with the bidi and joiner checks, as web address parsers use it.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

// The host that "http://" + text gives as a web address, in its ASCII-compatible form. By now the
// text holds no scheme, path, user information or numeric port, so the whole text is the
// authority: any ":" left (a non-numeric port) or an IP literal fails the address, and the host
// is the percent-decoded text converted by IDNA.
std::optional<std::string> hostToASCII(std::string_view text) {
  if (text.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  std::string host;
  host.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      host.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    host.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  if (host.empty() || !isValidUTF8(host)) return std::nullopt;
  // IDNA's time grows with the square of the number of labels; a host with more separators than
  // a name of 253 bytes can hold cannot pass the length rule, so it is refused before.
  if (labelSeparators(host) > maxNameLength / 2) return std::nullopt;

  const UIDNA* converter = idna();
  if (converter == nullptr) return std::nullopt;
  // A result longer than a name may be fails the length rule anyway: room for one byte more
  // tells it apart without holding it.
  std::string ascii(maxNameLength + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(converter, host.data(), static_cast<int32_t>(host.size()), ascii.data(),
                                                static_cast<int32_t>(ascii.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are judged by the label rules afterwards.
  constexpr uint32_t judgedLater = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~judgedLater) != 0) return std::nullopt;
  ascii.resize(static_cast<std::size_t>(length));
  if (!isAllAscii(ascii)) return std::nullopt;
  return ascii;
}

std::optional<std::string> normalizeUnicode(std::string_view text) {
  if (!isValidUTF8(text)) return std::nullopt;
  const auto lowered = lowercaseUnicode(trimUnicode(text));
  if (!lowered) return std::nullopt;
  const std::string_view stripped = stripDecorations(*lowered);
  if (isAllAscii(stripped)) return finish(stripped);
  const auto host = hostToASCII(stripped);
  if (!host) return std::nullopt;
  return finish(*host);
}

}  // namespace

std::optional<std::string> normalize(std::string_view text) {
  if (!isAllAscii(text)) return normalizeUnicode(text);
  // ASCII: case never affects a delimiter, so lowercasing waits until the result is copied out.
  while (!text.empty() && isAsciiBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isAsciiBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return finish(stripDecorations(text));
}

std::vector<std::string_view> candidates(std::string_view name) {
  std::vector<std::string_view> result;
  result.reserve(static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')) + 1);
  for (std::string_view suffix : suffixes(name)) result.push_back(suffix);
  return result;
}

}  // namespace hearthwall::DomainName
