#pragma once

// Texts from outside the program (names of applications, processes, tasks, files and
// batteries, error messages) are shown as the characters they are. A QLabel or a tooltip takes
// anything that looks like markup as rich text, so "<b>x</b>" would turn bold and "<img ...>"
// would load an image; every such text goes through these functions instead.

#include <QString>

class QLabel;
class QWidget;

namespace tw::design {

void setPlainText(QLabel* label, const QString& text);

// The tooltip shows `text` verbatim (markup characters escaped); an empty text removes it.
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace tw::design
