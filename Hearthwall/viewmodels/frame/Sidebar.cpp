/*
 * Builds the sidebar's content from fixed texts. sections() walks the section enumeration, asks
 * SidebarItems which items belong to each section and turns them into rows through row(), which
 * also serves callers that need a single item. No state is kept, so each call builds its values
 * anew.
 */
#include "Hearthwall/viewmodels/frame/Sidebar.h"

namespace hearthwall::Sidebar {

namespace {

QString header(SidebarSection section) {
  switch (section) {
    case SidebarSection::network: return QStringLiteral("Network");
    case SidebarSection::filtering: return QStringLiteral("Filtering");
    case SidebarSection::system: return QStringLiteral("System");
  }
  // Reached only by a value outside the cases; with no default label, a compiler can warn when a
  // new section has no title.
  return {};
}

}  // namespace

SidebarRow row(SidebarItem item) {
  switch (item) {
    case SidebarItem::map:
      return {item, QStringLiteral("Network Map"), QStringLiteral("point.3.connected.trianglepath.dotted")};
    case SidebarItem::devices: return {item, QStringLiteral("Devices"), QStringLiteral("laptopcomputer.and.iphone")};
    case SidebarItem::people: return {item, QStringLiteral("People"), QStringLiteral("person.2")};
    case SidebarItem::blocklists: return {item, QStringLiteral("Categories"), QStringLiteral("list.bullet.rectangle")};
    case SidebarItem::activity: return {item, QStringLiteral("Activity"), QStringLiteral("clock.arrow.circlepath")};
    case SidebarItem::settings: return {item, QStringLiteral("Settings"), QStringLiteral("gearshape")};
  }
  // An item without a case keeps its identity but gets an empty title and symbol.
  return {item, {}, {}};
}

std::vector<SidebarSectionRows> sections() {
  std::vector<SidebarSectionRows> result;
  for (const SidebarSection section : allCases<SidebarSection>()) {
    SidebarSectionRows rows{section, header(section), {}};
    for (const SidebarItem item : SidebarItems::items(section)) rows.rows.push_back(row(item));
    result.push_back(std::move(rows));
  }
  return result;
}

}  // namespace hearthwall::Sidebar
