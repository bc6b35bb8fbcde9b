#pragma once
// The short help that F1 shows: the criteria language and the name tags.

#include <QDialog>

namespace pf::ui {

class HelpWindow : public QDialog {
    Q_OBJECT
  public:
    explicit HelpWindow(QWidget* parent = nullptr);
};

}  // namespace pf::ui
