#pragma once
// frmStatistics: the counts of a completed run, and the way on from there: the target folder,
// and the error log when this run wrote to it, opened with the desktop's opener.

#include <QDialog>
#include <QString>
#include <functional>

#include "transfer/transfer_run.h"

namespace pf::ui {

class StatisticsWindow : public QDialog {
    Q_OBJECT
  public:
    // targetFolder and errorLog in the system's form; an empty errorLog hides its button (no
    // problem was logged in this run).
    StatisticsWindow(const TransferStatistics& statistics, const QString& targetFolder,
                     const QString& errorLog, QWidget* parent = nullptr);

    // Opens a folder or file with the desktop's opener; false when it could not be started.
    // Tests put their own in its place; an empty function restores the opener.
    using Opener = std::function<bool(const QString& path)>;
    static void SetOpener(Opener opener);

  private:
    void Open(const QString& path);
};

}  // namespace pf::ui
