#pragma once
// Checking and repairing UTF-8 that arrives from outside (downloaded lists, a tool's output).
// Functions without state: any thread may call them.
#include <cstddef>
#include <string>
#include <string_view>

namespace hearthwall::UTF8 {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD. Well-formed
// input is handed back unchanged without a copy.
std::string decodeLossy(std::string bytes);

// The text cut to at most `maxBytes` bytes at a character boundary, with "…" in place of what was
// cut; text within the limit is handed back unchanged. For messages that may quote outside input
// (a decoder's error echoing the offending token), so logs and replies stay small.
std::string truncated(std::string text, std::size_t maxBytes);

}  // namespace hearthwall::UTF8
