#pragma once
// The colour a view model asks for a symbol, a text or a badge, by the names the views use; the
// widgets map each one to the kit's theme. Plain values, any thread.
namespace hearthwall {

enum class ViewTint { primary, secondary, green, orange, red, blue, purple, indigo };

// The colours the status views (the sidebar's badge, the tray, the DNS filter settings) mark the
// daemon's state with.
enum class StatusTint { green, orange, red, gray };

}  // namespace hearthwall
