#pragma once
// How the views read what the user typed before deciding whether there is anything there: blanks
// (spaces and tabs) trimmed at both ends, line breaks kept, as the household's fields and the
// search field do. Pure functions; any thread.
#include <QString>

namespace hearthwall {

inline QString trimmingBlanks(const QString& text) {
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

}  // namespace hearthwall
