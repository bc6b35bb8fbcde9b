/*
 * Takes the program from the splash to the main window, or through a rebuild to its closing
 * message. Start() picks one of the two paths, and each runs its slow work on m_worker and posts
 * the result back as a queued call, so the members are changed on the window thread. On the load
 * path, two events may come in either order, the catalogue loaded and the splash ready, and the
 * second one opens the main window. Quit() sets m_quitting, which keeps a late result from opening
 * a window or showing a message. The program's end is announced by the finished signal, with the
 * exit code.
 */
#include "ui/startup.h"

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cstdio>

#include "base/error.h"
#include "catalogue/first_start.h"
#include "catalogue/index_commit.h"
#include "catalogue/rebuild.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "transfer/error_log.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/startup_window.h"

namespace pf::ui {
namespace {

inline const char* const kRebuildSwitch = "/rebuild";

// The menu's action rebuilds the folder the program finds by itself; the command names this one.
std::string RebuildAdvice(const std::string& programFolder) {
    return "„Преизграждане на индекса“ в менюто с програми или pavrenta.filter --dir " +
           ShellWord(NativePath(programFolder)) + " /rebuild";
}

// Memory and Index have texts of their own, and the last return serves the remaining step, the
// tables of the ini file. Only an index failure comes with the advice to rebuild, because a
// rebuild makes the index anew.
std::string LoadFailureText(const LoadFailure& failure, const std::string& programFolder) {
    if (failure.step == LoadStep::Memory)
        return "Каталогът не може да бъде зареден.\r\n" + FailureReport(failure.error);
    if (failure.step == LoadStep::Index) {
        return "Каталогът не може да бъде зареден от файла \"pavrenta.filter.ttx\".\r\n" +
               FailureReport(failure.error) +
               "\r\n\r\nСтартирайте програмата с ключа /rebuild, за да бъде създаден "
               "индексът наново от файловете на библиотеката.\r\n\r\n" +
               NoIndexAdvice(programFolder, RebuildAdvice(programFolder));
    }
    return "Таблиците за замяна от файла \"pavrenta.filter.ini\" не могат да бъдат "
           "прочетени.\r\n" +
           FailureReport(failure.error) +
           "\r\n\r\nВсеки ред в разделите [Transliterate] и [Normalize] трябва да "
           "съдържа \"=\".";
}

// What the start's recovery could not do (a commit record refused as none of ours) goes to
// the error log and to standard error; the start goes on, as nothing was moved.
RecoveryReport ReportRecovery(const std::string& programFolder) {
    // The folder is captured by copy, so the returned function does not depend on the caller's
    // string staying alive.
    return [programFolder](std::string_view line) {
        // A string_view need not end in a zero byte, so the length is passed along with the
        // pointer.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        (void)AppendErrorLog(programFolder, line);
    };
}

}  // namespace

Startup::Startup(std::string programFolder, QString argumentText, std::string decimalSeparator,
                 QObject* parent)
    : QObject(parent),
      m_programFolder(std::move(programFolder)),
      m_arguments(argumentText),
      m_decimalSeparator(std::move(decimalSeparator)) {
    // These values hold until the load succeeds; Loaded then replaces the whole catalogue.
    m_catalogue.programFolder = m_programFolder;
    m_catalogue.decimalSeparator = m_decimalSeparator;
}

Startup::~Startup() {
    // The worker uses this object's members, so it must end before they are destroyed. Destroying
    // a std::thread that is still joinable would also terminate the program.
    JoinWorker();
}

// May be called repeatedly: joinable() is false before a worker was started and after an earlier
// join.
void Startup::JoinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

void Startup::Start() {
    // The stop signals reach the window thread through the catcher's descriptor.
    m_stopSignals = std::make_unique<InterruptCatcher>();
    // With no descriptor there is nothing to watch, and the start goes on without the notifier.
    if (InterruptCatcher::Descriptor() >= 0) {
        m_stopNotifier = std::make_unique<QSocketNotifier>(InterruptCatcher::Descriptor(),
                                                           QSocketNotifier::Read);
        connect(m_stopNotifier.get(), &QSocketNotifier::activated, this, &Startup::Quit);
    }
    // The whole argument text is compared, so "/rebuild" with anything after it takes the load
    // path.
    const bool rebuild = m_arguments == QLatin1String(kRebuildSwitch);
    m_splash = std::make_unique<StartupWindow>(rebuild, QString::fromStdString(m_decimalSeparator));
    m_splash->show();
    // The ready signal is not connected on this path, so the end of the fade opens no main window.
    if (rebuild) {
        RunRebuild();
        return;
    }
    connect(m_splash.get(), &StartupWindow::ready, this, &Startup::SplashReady);
    LoadInBackground();
}

void Startup::LoadInBackground() {
    // The worker reads only the folder and the separator, which stay unchanged after the
    // constructor, so they need no lock.
    m_worker = std::thread([this] {
        // A rebuild's commit that a kill cut short is completed before the index is read.
        (void)RecoverProgramFolder(m_programFolder, ReportRecovery(m_programFolder));
        // The shared pointer lets the posted lambda be copied without copying the loaded
        // catalogue.
        auto load = std::make_shared<CatalogueLoad>(
            LoadCatalogue(m_programFolder, m_decimalSeparator, MissingMainIni::Create));
        // Queued, so that Loaded runs on the window thread. Called directly it would run on the
        // worker, which cannot join itself.
        QMetaObject::invokeMethod(
            this, [this, load] { Loaded(load); }, Qt::QueuedConnection);
    });
}

void Startup::Loaded(std::shared_ptr<CatalogueLoad> load) {
    JoinWorker();
    // Quit has already closed the splash and emitted finished, so the result is dropped.
    if (m_quitting)
        return;
    if (load->failure) {
        // The splash stays on top of everything; a message under it could not be read.
        m_splash->close();
        ShowMessage(nullptr, {LoadFailureText(*load->failure, m_programFolder), "Грешка",
                              MessageIcon::Exclamation});
        emit finished(1);
        return;
    }
    m_catalogue = std::move(load->catalogue);
    m_loaded = true;
    // If the fade has not ended yet, SplashReady opens the window later.
    if (m_ready)
        OpenMainWindow();
}

void Startup::BringToFront() {
    // The main window goes first once it exists. Before Start() both pointers are null, and after
    // a failed load the splash is closed, so the check below covers both cases.
    QWidget* window = m_main ? static_cast<QWidget*>(m_main.get()) : m_splash.get();
    if (window == nullptr || !window->isVisible())
        return;
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
    // A modal window above it (a message, the progress) comes forward too.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void Startup::Quit() {
    // Done first, even when the program is already quitting: the notifier keeps firing as long as
    // its descriptor has something to read.
    InterruptCatcher::Drain();
    if (m_quitting)
        return;
    m_quitting = true;
    // Here finished is not emitted directly; it follows from the main window's exited signal.
    if (m_main) {
        m_main->Exit();
        return;
    }
    // A rebuild cannot stop half way; Rebuilt ends the program after it.
    if (m_writerLock)
        return;
    // A load may still be running on the worker. Loaded will ignore its result, and the destructor
    // waits for the thread.
    if (m_splash)
        m_splash->close();
    emit finished(0);
}

void Startup::SplashReady() {
    // The splash repeats ready on each tick while the catalogue is still loading; only the first
    // one counts.
    if (m_ready || m_quitting)
        return;
    m_ready = true;
    if (m_loaded)
        OpenMainWindow();
}

void Startup::OpenMainWindow() {
    // Closed but not deleted, because this may run inside the splash's own ready signal.
    m_splash->close();
    m_main = std::make_unique<MainWindow>(m_catalogue, m_settings);
    connect(m_main.get(), &MainWindow::exited, this, [this] { emit finished(0); });
    m_main->show();
}

namespace {

// BuildProgress goes straight to the splash, which shows it on its next tick.
class SplashRebuildSink : public RebuildSink {
  public:
    explicit SplashRebuildSink(StartupWindow* splash) : m_splash(splash) {}
    // Called on the worker. It only stores to the splash's atomic and touches no widget.
    void Progress(double percent) override {
        m_splash->SetBuildProgress(static_cast<float>(percent));
    }

  private:
    StartupWindow* m_splash;
};

}  // namespace

void Startup::RunRebuild() {
    // The lock is taken before the worker starts, so a second writer is turned away before
    // anything is recovered or written.
    m_writerLock = InstanceLock::TryAcquireWriter(m_programFolder);
    if (!m_writerLock) {
        ShowMessage(m_splash.get(),
                    {std::string(kWriterBusyText), "Грешка", MessageIcon::Exclamation});
        m_splash->close();
        emit finished(1);
        return;
    }
    // The raw pointer stays good for the worker's whole life: the splash is only closed, and the
    // destructor joins the worker before m_splash is destroyed.
    StartupWindow* splash = m_splash.get();
    m_worker = std::thread([this, splash] {
        (void)RecoverProgramFolder(m_programFolder, ReportRecovery(m_programFolder));
        SplashRebuildSink sink(splash);
        auto outcome =
            std::make_shared<RebuildOutcome>(Rebuild(m_programFolder, sink, m_decimalSeparator));
        QMetaObject::invokeMethod(
            this, [this, outcome] { Rebuilt(*outcome); }, Qt::QueuedConnection);
    });
}

void Startup::Rebuilt(const RebuildOutcome& outcome) {
    JoinWorker();
    // Released before the message is shown, so an open message does not keep other writers out.
    m_writerLock.reset();
    // After a stop signal the exit code still tells how the rebuild ended, but no message waits
    // for an answer.
    if (m_quitting) {
        m_splash->close();
        emit finished(outcome.succeeded ? 0 : 1);
        return;
    }
    // Closing the splash stops its timer, so no later tick writes a percentage over this caption.
    if (outcome.succeeded)
        m_splash->SetFinalCaption(QString::fromUtf8(
            kRebuildDonePercent.data(), static_cast<qsizetype>(kRebuildDonePercent.size())));
    m_splash->close();
    ShowMessage(nullptr, outcome.message);
    emit finished(outcome.succeeded ? 0 : 1);
}

}  // namespace pf::ui
