#pragma once
// What the window tests share: a program folder in a temporary directory with a small index
// and INI files, a recorder that answers message boxes, and a driver for modal windows.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"

#include "support/temp_dir.h"
#include "support/works.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace pf::test {

// The cells of the window tests' works that a test does not give: a novel with 3 votes and a
// rating of 4.5, added on 2010-01-01, weighing 10.
extern const Work kWindowWork;

// A program folder: the index, the main INI file and (optionally) the user INI file, written
// in Windows-1251 with CR LF, from UTF-8 texts with "\n" line ends.
class ProgramFolder {
  public:
    ProgramFolder();
    // The works over kWindowWork, work k on line k.
    void WriteIndex(const std::vector<Work>& works) const;
    // SmallLibrary's index and SmallMainIni.
    void WriteSmallLibrary() const;
    void WriteMainIni(std::string_view text) const;
    void WriteUserIni(std::string_view text) const;
    void WriteText(std::string_view name, std::string_view text) const;
    std::string ReadText(std::string_view name) const;
    std::string Internal() const { return m_dir.internal(); }
    const TempDir& Dir() const { return m_dir; }

    // Five works and a main INI file with every section the windows read.
    static const std::vector<Work>& SmallLibrary();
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

// What every window test holds: a program folder, a recorder of message boxes, the catalogue
// and settings, and the main window over them. A test class derives from it and calls these
// from its init and cleanup slots.
class WindowTest : public QObject {
  protected:
    // A fresh program folder with the small library, and a fresh message recorder.
    void MakeFolder();
    // Opens the main window over the folder (OpenMainWindow); false when it does not load.
    bool OpenWindow();
    // Closes the window, stops recording messages and removes the folder, in that order.
    void CloseAll();

    // A control of the main window by its name; a missing one ends the test program.
    template <class T = QPushButton>
    T* Get(const QString& name) const {
        T* widget = m_window->findChild<T*>(name);
        if (widget == nullptr)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }
    QLineEdit* Field(const char* name) const { return Get<QLineEdit>(QString::fromLatin1(name)); }

    std::unique_ptr<ProgramFolder> m_folder;
    std::unique_ptr<MessageLog> m_messages;
    Catalogue m_catalogue;
    Settings m_settings;
    std::unique_ptr<ui::MainWindow> m_window;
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

// Ends the test process with a message when it is not told Done() within a minute: a hang in
// a call that should return (an event loop that a stop should end) fails the test, saying why.
class Watchdog {
  public:
    explicit Watchdog(const char* hang)
        : m_thread([this, hang] {
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; })) {
                  std::fprintf(stderr, "%s\n", hang);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() { Done(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    void Done() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace pf::test
