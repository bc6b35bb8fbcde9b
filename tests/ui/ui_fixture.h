#pragma once
// What the window tests share: a program folder in a temporary directory with a small index
// and INI files, a recorder that answers message boxes, and a driver for modal windows.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"

#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace pf::test {

// One index line: the sixteen stored fields of a work.
using WorkFields = std::vector<std::string>;

WorkFields Work(int id, std::string authors, std::string title, std::string series = {},
                std::string seriesNumber = {}, std::string year = {}, std::string labels = {},
                std::string added = "2010-01-01", std::string weight = "10");

// A program folder: the index, the main INI file and (optionally) the user INI file, written
// in Windows-1251 with CR LF, from UTF-8 texts with "\n" line ends.
class ProgramFolder {
  public:
    ProgramFolder();
    void WriteIndex(const std::vector<WorkFields>& works) const;
    void WriteMainIni(std::string_view text) const;
    void WriteUserIni(std::string_view text) const;
    void WriteText(std::string_view name, std::string_view text) const;
    std::string ReadText(std::string_view name) const;
    std::string Internal() const { return m_dir.internal(); }
    const TempDir& Dir() const { return m_dir; }

    // Five works and a main INI file with every section the windows read.
    static const std::vector<WorkFields>& SmallLibrary();
    static std::string_view SmallMainIni();

  private:
    TempDir m_dir;
};

// Loads the folder's catalogue as the desktop start does ("." as the decimal separator),
// empties the settings and shows the main window over both; nothing when the load fails.
std::unique_ptr<ui::MainWindow> OpenMainWindow(const ProgramFolder& folder, Catalogue& catalogue,
                                               Settings& settings);

// Answers every message box (Yes/OK unless told otherwise) and keeps what was shown.
class MessageLog {
  public:
    MessageLog();
    ~MessageLog();
    void AnswerNext(bool yes) { m_answers.push_back(yes); }
    const std::vector<ui::ShownMessage>& Shown() const { return m_shown; }
    void Clear() { m_shown.clear(); }

  private:
    std::vector<ui::ShownMessage> m_shown;
    std::deque<bool> m_answers;
};

// Runs `action` on the next modal window once it is open (a window opened by exec()). The
// watcher is returned so that a test expecting no window can delete it.
QTimer* WhenModal(std::function<void(QWidget* modal)> action);

// The headless platform warns on every fade step that it cannot make a window translucent;
// call from initTestCase, after Qt Test has installed its own message handler.
void QuietOpacityWarnings();

// Types the text key by key into the widget (QTest's own typing takes Latin-1 only).
void TypeText(QWidget* widget, const QString& text);

// "\n" line ends as CR LF.
std::string Crlf(std::string_view text);

}  // namespace pf::test
