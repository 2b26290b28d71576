#include "HearthwallDiscovery/TextHelpers.h"

#include <algorithm>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace hearthwall::text {
namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isHorizontalSpace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

}  // namespace

std::string lowercased(std::string_view text) {
  if (isASCII(text)) {
    std::string result(text);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return result;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string result;
  unicode.toUTF8String(result);
  return result;
}

std::size_t characterCount(std::string_view text) {
  if (isASCII(text)) {
    // CR LF is one character.
    std::size_t count = text.size();
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\n' && text[i - 1] == '\r') --count;
    }
    return count;
  }
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> characters(
      ubrk_open(UBRK_CHARACTER, "", unicode.getBuffer(), unicode.length(), &status), &ubrk_close);
  if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
  std::size_t count = 0;
  for (int32_t boundary = ubrk_next(characters.get()); boundary != UBRK_DONE; boundary = ubrk_next(characters.get())) {
    ++count;
  }
  return count;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

char32_t codePointAt(std::string_view text, std::size_t offset, std::size_t& next) {
  int32_t index = static_cast<int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
  next = static_cast<std::size_t>(index);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string_view trimWhitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = 0;
    if (!isHorizontalSpace(codePointAt(text, begin, next))) break;
    begin = next;
  }
  // Walk forward once more, remembering where the last non-space character ended.
  std::size_t end = begin;
  for (std::size_t offset = begin; offset < text.size();) {
    std::size_t next = 0;
    if (!isHorizontalSpace(codePointAt(text, offset, next))) end = next;
    offset = next;
  }
  return text.substr(begin, end - begin);
}

bool isPatternWhitespace(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r') return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace hearthwall::text
