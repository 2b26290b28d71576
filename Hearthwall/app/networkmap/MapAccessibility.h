#pragma once
// The network map as a screen reader meets it: the map view is a list whose items are its nodes
// (the router, each person's group with its count, each device read as "name, Online, person,
// access" with its details as the description), each with its place on the screen and the chosen
// device as the selected, focused one. The nodes are scene items, which Qt's accessibility does
// not see, so the map view's accessible interface offers them itself. Main thread only.

namespace hearthwall {

// The name the map screen gives its view, by which the accessibility factory knows it.
inline constexpr const char* mapViewName = "networkMapView";

// Registers the map view's accessible interface with Qt, once.
void installMapAccessibility();

}  // namespace hearthwall
