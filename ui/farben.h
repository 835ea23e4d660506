#pragma once
// The window's colours for states.

#include <QColor>
#include <QPalette>

namespace quorvel {

// Failed files.
inline const QColor FEHLER_ROT(0xc6, 0x28, 0x28);

// Entries that are not the point (skipped, not converted): between the text's colour and the
// background's, near enough to the text to keep a contrast of 4.5:1.
inline QColor gedaempft(const QPalette& p) {
  const QColor t = p.color(QPalette::Text), b = p.color(QPalette::Base);
  auto mischen = [](int x, int y) { return (x * 3 + y * 2) / 5; };
  return QColor(mischen(t.red(), b.red()), mischen(t.green(), b.green()), mischen(t.blue(), b.blue()));
}

}  // namespace quorvel
