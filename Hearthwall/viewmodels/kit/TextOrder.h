#pragma once
// The plain text order of the lists sorted by a name: Unicode code points of the canonically
// composed text, case-sensitive and blind to the locale ("Zebra" before "apple"). Pure; any
// thread.
#include <algorithm>
#include <string>
#include <vector>

namespace hearthwall {

// The text's sort key: its NFC form in UTF-8, whose byte order is code point order.
std::string plainTextKey(const std::string& text);

// Sorts `items` by plainTextKey(name(item)), keeping the order of equal names.
template <class T, class Name>
void sortByPlainText(std::vector<T>& items, Name name) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.emplace_back(plainTextKey(name(item)), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].second);
}

}  // namespace hearthwall
