#pragma once
// Text a person typed, compared and cleaned the way people expect across scripts: trimming
// blanks and line breaks at the ends, and equality that ignores letter case under Unicode case
// folding ("Straße" and "STRASSE" are one name) and how an accent was typed ("é" as one character
// or as "e" and a combining accent). ICU underneath; pure functions for any thread.
#include <string_view>

namespace hearthwall::UnicodeText {

// Without the white space and line breaks at both ends: tab, U+000A-U+000D, U+0085 and every
// Unicode separator (spaces, the line and the paragraph separator). Inner characters stay.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// Without the blanks at both ends: tab and the Unicode space separators. Line breaks stay.
std::string_view trimmingWhitespace(std::string_view text);

// Whether the texts are equal once both are normalised (NFC) and case-folded (full default
// folding), so canonically equivalent spellings match in any letter case. Ill-formed UTF-8
// compares by its bytes.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace hearthwall::UnicodeText
