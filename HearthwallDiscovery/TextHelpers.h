#pragma once
// The small text operations discovery applies to names that arrive from the network (vendor
// names, announced service names, router pages): full Unicode lowercasing, character counts and
// trimming. Pure functions; any thread may call them.
#include <cstddef>
#include <string>
#include <string_view>

namespace hearthwall::text {

// Full Unicode lowercasing (locale-independent), with an ASCII fast path. Ill-formed UTF-8 comes
// back with U+FFFD in place of the bad sequences.
std::string lowercased(std::string_view text);

// User-perceived characters (extended grapheme clusters), as a person counts them.
std::size_t characterCount(std::string_view text);

// Without spaces and tabs at either end.
std::string_view trimSpacesAndTabs(std::string_view text);

// Without horizontal white space (tabs and Unicode space separators) at either end.
std::string_view trimWhitespace(std::string_view text);

// The code point at `offset` (well-formed UTF-8 expected; a bad byte reads as U+FFFD) and the
// offset just behind it.
char32_t codePointAt(std::string_view text, std::size_t offset, std::size_t& next);

// \s of a regular expression: tab, line feed, form feed, carriage return and Unicode separators.
bool isPatternWhitespace(char32_t c);

}  // namespace hearthwall::text
