#include "HearthwallDNS/BlocklistParser.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/UTF8.h"
#include "core/DomainName.h"
#include "platform/Memory.h"

namespace hearthwall::BlocklistParser {

namespace {

constexpr std::array<std::string_view, 7> kLocalNames{
    "localhost", "localhost.localdomain", "local", "broadcasthost", "ip6-localhost", "ip6-loopback", "0.0.0.0",
};

// The longest text a line may offer as its name. A name is at most 253 bytes in its ASCII form,
// and even written in another script (up to four bytes a character, combining marks that
// compose, a scheme, a trailing dot) it comes from far fewer bytes than this. A longer token is
// left out before any Unicode work: one line of megabytes would otherwise go whole through
// Unicode lowercasing and IDNA, at several times its size in memory. Finding the token is plain
// byte work, and a line's note after "#" does not count.
constexpr std::size_t kMaxCandidateBytes = 4096;

// The longest line read. A longer line's note after its first "#" does not count; when what comes
// before it is longer still, the line offers nothing. Found with plain byte work whatever the
// line holds, valid UTF-8 or not: a line of megabytes is never decoded, repaired or trimmed.
constexpr std::size_t kMaxLineBytes = kMaxCandidateBytes;

// The addresses that mark a hosts-file line.
constexpr std::array<std::string_view, 4> kHostsAddresses{"0.0.0.0", "127.0.0.1", "::", "::1"};

using Byte = unsigned char;

Byte byteAt(std::string_view text, std::size_t i) { return static_cast<Byte>(text[i]); }

// Decodes the scalar starting at `i` of well-formed UTF-8.
char32_t scalarAt(std::string_view text, std::size_t i) {
  const Byte lead = byteAt(text, i);
  if (lead < 0x80) return lead;
  if (lead < 0xE0) return (char32_t{lead} & 0x1F) << 6 | (byteAt(text, i + 1) & 0x3F);
  if (lead < 0xF0) {
    return (char32_t{lead} & 0x0F) << 12 | (char32_t{byteAt(text, i + 1)} & 0x3F) << 6 | (byteAt(text, i + 2) & 0x3F);
  }
  return (char32_t{lead} & 0x07) << 18 | (char32_t{byteAt(text, i + 1)} & 0x3F) << 12 |
         (char32_t{byteAt(text, i + 2)} & 0x3F) << 6 | (byteAt(text, i + 3) & 0x3F);
}

// Start of the scalar that ends just before `end` (which is past at least one scalar).
std::size_t previousScalarStart(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (byteAt(text, i) & 0xC0) == 0x80) --i;
  return i;
}

int clusterBreak(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

// Whether the ASCII byte at `i` of `text` is a character of its own rather than part of a larger
// user-perceived character (a combining mark after it, or a prepended letter before it). Texts
// that are plain ASCII around the byte answer at once.
bool standsAlone(std::string_view text, std::size_t i) {
  if (i + 1 < text.size() && byteAt(text, i + 1) >= 0x80) {
    const int next = clusterBreak(scalarAt(text, i + 1));
    if (next == U_GCB_EXTEND || next == U_GCB_ZWJ || next == U_GCB_SPACING_MARK) return false;
  }
  if (i > 0 && byteAt(text, i - 1) >= 0x80) {
    if (clusterBreak(scalarAt(text, previousScalarStart(text, i))) == U_GCB_PREPEND) return false;
  }
  return true;
}

// The first position of `c` standing alone in `text`, or npos.
std::size_t findAlone(std::string_view text, char c, std::size_t from = 0) {
  for (std::size_t i = text.find(c, from); i != std::string_view::npos; i = text.find(c, i + 1)) {
    if (standsAlone(text, i)) return i;
  }
  return std::string_view::npos;
}

// Foundation's white space: the space separators (Zs) and the tab, no line breaks.
bool isWhiteSpace(char32_t scalar) {
  if (scalar < 0x80) return scalar == ' ' || scalar == '\t';
  return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::string_view trimWhiteSpace(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size()) {
    const Byte lead = byteAt(line, start);
    if (lead < 0x80) {
      if (lead != ' ' && lead != '\t') break;
      ++start;
      continue;
    }
    if (!isWhiteSpace(scalarAt(line, start))) break;
    start += lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  std::size_t end = line.size();
  while (end > start) {
    const Byte last = byteAt(line, end - 1);
    if (last < 0x80) {
      if (last != ' ' && last != '\t') break;
      --end;
      continue;
    }
    const std::size_t scalarStart = previousScalarStart(line, end);
    if (!isWhiteSpace(scalarAt(line, scalarStart))) break;
    end = scalarStart;
  }
  return line.substr(start, end - start);
}

bool isTokenSeparator(std::string_view text, std::size_t i) {
  return (text[i] == ' ' || text[i] == '\t') && standsAlone(text, i);
}

// The next token of `text` at or after `from`, with `from` moved past it; empty when none is left.
std::string_view nextToken(std::string_view text, std::size_t& from) {
  while (from < text.size() && isTokenSeparator(text, from)) ++from;
  const std::size_t start = from;
  while (from < text.size() && !isTokenSeparator(text, from)) ++from;
  return text.substr(start, from - start);
}

bool isHostsAddress(std::string_view token) {
  for (const auto address : kHostsAddresses) {
    if (token == address) return true;
  }
  return false;
}

// The name a line offers before normalization, or empty for a line that offers none.
std::string_view candidateOf(std::string_view rawLine) {
  std::string_view line = trimWhiteSpace(rawLine);
  if (line.empty()) return {};
  if ((line[0] == '#' || line[0] == '!') && standsAlone(line, 0)) return {};
  if (const auto hash = findAlone(line, '#'); hash != std::string_view::npos) line = line.substr(0, hash);

  std::size_t position = 0;
  std::string_view candidate = nextToken(line, position);
  if (candidate.empty()) return {};
  if (isHostsAddress(candidate)) {
    const std::string_view second = nextToken(line, position);
    if (!second.empty()) candidate = second;
  }

  if (candidate.size() >= 2 && candidate[0] == '|' && candidate[1] == '|' && standsAlone(candidate, 1)) {
    candidate.remove_prefix(2);
    if (const auto caret = findAlone(candidate, '^'); caret != std::string_view::npos) {
      candidate = candidate.substr(0, caret);
    }
  }
  return candidate;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t wordAt(std::string_view text, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + i, sizeof word);
  return word;
}

// The first position at or after `i` whose byte could start a line break (below 0x0E, or 0x80 and
// up), taking eight bytes at a time through runs of plain text.
std::size_t skipToBreakCandidate(std::string_view text, std::size_t i) {
  while (i + 8 <= text.size()) {
    const std::uint64_t word = wordAt(text, i);
    // A byte below 0x0E borrows into its high bit; a byte of 0x80 and up has it already. A borrow
    // only follows a byte that is a candidate itself, so no candidate is ever skipped.
    if (((word - 0x0E0E0E0E0E0E0E0EULL) | word) & kHighBits) break;
    i += 8;
  }
  while (i < text.size() && byteAt(text, i) >= 0x0E && byteAt(text, i) < 0x80) ++i;
  return i;
}

// Length of the line break at `i` (LF, VT, FF, CR, NEL, LS or PS), 0 when there is none.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  const Byte b = byteAt(text, i);
  if (b >= 0x0A && b <= 0x0D) return 1;
  if (b == 0xC2 && i + 1 < text.size() && byteAt(text, i + 1) == 0x85) return 2;
  if (b == 0xE2 && i + 2 < text.size() && byteAt(text, i + 1) == 0x80 &&
      (byteAt(text, i + 2) == 0xA8 || byteAt(text, i + 2) == 0xA9)) {
    return 3;
  }
  return 0;
}

// The part of a line worth reading: the whole of a short line; of a longer one, what comes before
// its first "#" when that is short; else nothing.
std::string_view boundedLine(std::string_view line) {
  if (line.size() <= kMaxLineBytes) return line;
  const std::size_t hash = line.substr(0, kMaxLineBytes + 1).find('#');
  return hash == std::string_view::npos ? std::string_view{} : line.substr(0, hash);
}

// The end of the line that starts at `from` (the position of its break, or the text's end), and
// the length of that break (0 at the end). Byte work, valid UTF-8 or not: a break's bytes never
// appear inside an ill-formed sequence that the lossy decoding would replace.
std::pair<std::size_t, std::size_t> lineEnd(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (;;) {
    i = skipToBreakCandidate(text, i);
    if (i >= text.size()) return {text.size(), 0};
    if (const std::size_t length = lineBreakLength(text, i)) return {i, length};
    ++i;
  }
}

}  // namespace

std::span<const std::string_view> localNames() { return kLocalNames; }

bool isLocalName(std::string_view name) {
  for (const auto local : kLocalNames) {
    if (name == local) return true;
  }
  return false;
}

void forEachName(std::string_view text, NameSink sink) {
  std::size_t lineStart = 0;
  std::size_t i = 0;
  while (i <= text.size()) {
    i = skipToBreakCandidate(text, i);
    const std::size_t breakLength = i < text.size() ? lineBreakLength(text, i) : 1;
    if (breakLength == 0) {
      ++i;
      continue;
    }
    if (i > lineStart) {
      const std::string_view candidate = candidateOf(boundedLine(text.substr(lineStart, i - lineStart)));
      if (!candidate.empty() && candidate.size() <= kMaxCandidateBytes) {
        if (auto name = DomainName::normalize(candidate); name && !isLocalName(*name)) sink(std::move(*name));
      }
    }
    i += breakLength;
    lineStart = i;
  }
}

void consumeNames(std::string body, NameSink sink) {
  // Pieces are whole lines: no line, character or ill-formed sequence spans two of them, so
  // reading and decoding piece by piece gives what one pass over the whole body gives. A long
  // line goes alone, cut down (boundedLine) before any decoding.
  static constexpr std::size_t pieceBytes = std::size_t{1} << 20;
  const std::string_view text = body;
  const auto read = [&sink](std::string_view piece) {
    if (piece.empty()) return;
    if (UTF8::isValid(piece)) {
      forEachName(piece, sink);
    } else {
      forEachName(UTF8::decodeLossy(std::string(piece)), sink);
    }
  };
  std::size_t pieceStart = 0;
  const auto finishPiece = [&](std::size_t end, std::size_t next) {
    read(text.substr(pieceStart, end - pieceStart));
    // From the start each time: a page shared by two pieces goes once the second is read.
    releasePages(text.data(), text.data() + next);
    pieceStart = next;
  };
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    const auto [end, breakLength] = lineEnd(text, lineStart);
    const std::size_t next = end + breakLength;
    if (end - lineStart > kMaxLineBytes) {
      read(text.substr(pieceStart, lineStart - pieceStart));
      pieceStart = lineStart;
      finishPiece(lineStart + boundedLine(text.substr(lineStart, end - lineStart)).size(), next);
    } else if (next - pieceStart >= pieceBytes) {
      finishPiece(next, next);
    }
    lineStart = next;
  }
  finishPiece(text.size(), text.size());
}

std::unordered_set<std::string> parse(std::string_view text) {
  std::unordered_set<std::string> names;
  names.reserve(text.size() / 24);
  auto insert = [&](std::string&& name) { names.insert(std::move(name)); };
  forEachName(text, insert);
  return names;
}

}  // namespace hearthwall::BlocklistParser
