#pragma once
// Folders, files and addresses opened with the desktop's opener (xdg-open), which is started
// with what it opens as its one argument, never through a shell. Nothing fails silently: no
// opener is told at once, and an opener that ends with a failure (no program for the folder or
// the file, no browser) is told once it has ended.

#include <QString>

class QWidget;

namespace pf::ui {

// Opens `what` (a native path or an address); a problem is told in a message box titled
// `title` over parent, naming what was tried.
void OpenOnDesktop(QWidget* parent, const QString& what, const QString& title);

}  // namespace pf::ui
