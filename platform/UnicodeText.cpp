#include "platform/UnicodeText.h"

#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace hearthwall::UnicodeText {
namespace {

bool isSeparator(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isBlankOrNewline(UChar32 c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (c >= 0 && isSeparator(c)); }

// Stops at the first character (or ill-formed sequence) that `strip` does not accept.
template <class Strip>
std::string_view trimming(std::string_view text, Strip strip) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (c < 0 || !strip(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !strip(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

bool isWellFormed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) { return trimming(text, isBlankOrNewline); }

std::string_view trimmingWhitespace(std::string_view text) { return trimming(text, isBlank); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ICU would read every ill-formed sequence as U+FFFD and so make different bytes equal.
  if (!isWellFormed(a) || !isWellFormed(b)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
  // Normalised on both sides of the folding: folding can take a text out of normal form (a
  // combining ypogegrammeni folds to a plain iota), and the second pass puts it back.
  const auto fold = [&](std::string_view text) {
    icu::UnicodeString folded = nfc->normalize(unicode(text), status);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return nfc->normalize(folded, status);
  };
  const icu::UnicodeString left = fold(a), right = fold(b);
  if (U_FAILURE(status)) return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
  return left == right;
}

}  // namespace hearthwall::UnicodeText
