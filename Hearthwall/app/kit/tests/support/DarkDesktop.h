#pragma once
// A dark desktop's palette, as a dark desktop theme (Breeze Dark, Adwaita dark) hands it to Qt
// applications: what the theme's and the screens' dark pictures and contrast checks start from.
// Header only: the kit's and the views' tests include it.
#include <QColor>
#include <QPalette>

namespace hearthwall::testsupport {

inline QPalette darkDesktop() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
  palette.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
  palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x20));
  palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
  palette.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
  palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
  palette.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
  palette.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4E));
  palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x44));
  palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x33));
  palette.setColor(QPalette::Dark, QColor(0x1A, 0x1A, 0x1C));
  palette.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
  palette.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3E));
  palette.setColor(QPalette::ToolTipText, QColor(0xEE, 0xEE, 0xEE));
  palette.setColor(QPalette::BrightText, Qt::white);
  return palette;
}

}  // namespace hearthwall::testsupport
