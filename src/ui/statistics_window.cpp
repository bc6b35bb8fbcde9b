/*
 * Shows the four counts of a completed run in a dialog of fixed size and opens the target folder
 * or the error log on request. Both buttons lead to Open, which uses the function set through
 * SetOpener, or the desktop's opener when none is set. That function is shared by all windows of
 * this class and is looked up at each click.
 */
#include "ui/statistics_window.h"

#include <QLabel>
#include <QPushButton>
#include <string>

#include "ui/desktop_opener.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace pf::ui {
namespace {

// Created empty on first use and handed out by reference, so SetOpener can assign to it. Empty
// means that no replacement is set.
StatisticsWindow::Opener& CurrentOpener() {
    static StatisticsWindow::Opener opener;
    return opener;
}

}  // namespace

StatisticsWindow::StatisticsWindow(const TransferStatistics& statistics,
                                   const QString& targetFolder, const QString& errorLog,
                                   QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmStatistics"));
    setWindowTitle(QStringLiteral("Статистика"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(TwipSize(4815, 3615));
    SetBackground(this, kWindowColour);
    struct Row {
        const char* name;
        int32_t value;
        const char* text;
    };
    const Row rows[] = {{"lblCopied", statistics.copied, "файла са копирани"},
                        {"lblError", statistics.problems, "файла - проблем в копирането"},
                        {"lblDoubled", statistics.doubled, "файла се дублират (пропуснати)"},
                        {"lblMissed", statistics.missing, "файла липсват"}};
    // Each row lies 330 twips below the last: 240, 570, 900 and 1230. The fourth ends at 1485,
    // above the buttons at 1740, so a fifth row would need the layout below moved.
    int y = 240;
    for (const Row& row : rows) {
        QLabel* number =
            MakeLabel(this, QString::number(row.value), TwipRect(240, y, 975, 255), true);
        number->setObjectName(QString::fromLatin1(row.name));
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        MakeLabel(this, QString::fromUtf8(row.text), TwipRect(1335, y, 3300, 255));
        y += 330;
    }
    auto* folder =
        MakeButton(this, QStringLiteral("cmdOpenFolder"), QStringLiteral("Отваряне на папката"),
                   TwipRect(240, 1740, 2100, 495));
    folder->setToolTip(targetFolder);
    auto* log =
        MakeButton(this, QStringLiteral("cmdOpenLog"), QStringLiteral("Отваряне на\nгрешките"),
                   TwipRect(2475, 1740, 2100, 495));
    log->setToolTip(errorLog);
    // The button is made and connected even without a log. A hidden widget takes no focus, so Tab
    // then goes from the folder button straight to the close button.
    log->setVisible(!errorLog.isEmpty());
    auto* close = MakeButton(this, QStringLiteral("cmdClose"), QStringLiteral("Затвори"),
                             TwipRect(1560, 2880, 1695, 495));
    close->setDefault(true);
    close->setAutoDefault(true);
    // The paths are captured by copy, because the constructor's references may be gone by the time
    // of a click.
    connect(folder, &QPushButton::clicked, this, [this, targetFolder] { Open(targetFolder); });
    connect(log, &QPushButton::clicked, this, [this, errorLog] { Open(errorLog); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    setTabOrder(folder, log);
    setTabOrder(log, close);
    close->setFocus();
    CentreOnScreen(this);
}

void StatisticsWindow::Open(const QString& path) {
    // On this way the window and title are handed on and no result is looked at here. The message
    // below belongs only to a replacement function that returned false.
    if (!CurrentOpener()) {
        OpenOnDesktop(this, path, QStringLiteral("Статистика"));
        return;
    }
    if (!CurrentOpener()(path))
        ShowMessage(this, {"\"" + path.toStdString() + "\" не може да бъде отворен.\r\n" +
                               "Няма програма за отваряне (xdg-open).",
                           "Статистика", MessageIcon::Exclamation});
}

// Takes effect at the next click, also in windows that are already open.
void StatisticsWindow::SetOpener(Opener opener) {
    CurrentOpener() = std::move(opener);
}

}  // namespace pf::ui
