#pragma once
// The sidebar's content: the six screens in three titled sections, each row with its title and
// symbol, in the order the sidebar lists them. The selection itself belongs to the root view
// model; the sidebar only shows and sets it. The placeholders of screens not built yet are titled
// from here too. Plain values; main thread or any.
#include <vector>

#include <QString>

#include "Hearthwall/services/AppEnumerations.h"

namespace hearthwall {

struct SidebarRow {
  SidebarItem item;
  QString title;   // "Network Map", ...; "Categories" for the blocklists item
  QString symbol;  // the catalog's name
};

struct SidebarSectionRows {
  SidebarSection section;
  QString header;  // "Network", "Filtering", "System"
  std::vector<SidebarRow> rows;
};

namespace Sidebar {

// The column's title.
inline constexpr const char* navigationTitle = "Hearthwall";
// The space around the daemon status badge at the column's foot, on every side.
inline constexpr int badgePadding = 10;
// The column's widths: it never gets narrower than the minimum and starts at the ideal.
inline constexpr int minimumWidth = 200;
inline constexpr int idealWidth = 220;

// The sections in order, each with its items in order.
std::vector<SidebarSectionRows> sections();
SidebarRow row(SidebarItem item);

}  // namespace Sidebar

}  // namespace hearthwall
