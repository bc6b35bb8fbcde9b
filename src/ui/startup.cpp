#include "ui/startup.h"

#include <QApplication>
#include <QMetaObject>

#include "base/error.h"
#include "catalogue/first_start.h"
#include "catalogue/index_commit.h"
#include "catalogue/rebuild.h"
#include "config/ini.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/startup_window.h"

namespace pf::ui {
namespace {

inline const char* const kRebuildSwitch = "/rebuild";

// Steps that read the program folder: the index, then the two replacement tables. The main
// INI file is created empty when it is missing.
Status LoadCatalogueFiles(Catalogue& catalogue, bool& indexFailed) {
    // A rebuild's commit that a kill cut short is completed before the index is read.
    (void)RecoverProgramFolder(catalogue.programFolder);
    indexFailed = true;
    auto works = LoadIndex(catalogue.programFolder);
    if (!works)
        return works.error();
    catalogue.works = std::move(*works);
    indexFailed = false;
    const std::string mainIni = catalogue.MainIniPath();
    if (!FileExists(mainIni)) {
        if (auto created = WriteFileAtomic(mainIni, "", Links::Follow); !created)
            return created.error();
    }
    auto transliterate = ReadIniSection(mainIni, "Transliterate");
    if (!transliterate)
        return transliterate.error();
    auto normalize = ReadIniSection(mainIni, "Normalize");
    if (!normalize)
        return normalize.error();
    catalogue.transliterate = std::move(*transliterate);
    catalogue.normalize = std::move(*normalize);
    return Success();
}

std::string FailureNumbers(const Error& error) {
    return "Грешка: " + std::to_string(error.number) + " / " + error.description;
}

// The menu's action rebuilds the folder the program finds by itself; the command names this one.
std::string RebuildAdvice(const std::string& programFolder) {
    return "„Преизграждане на индекса“ в менюто с програми или pavrenta.filter --dir " +
           ShellWord(NativePath(programFolder)) + " /rebuild";
}

}  // namespace

Startup::Startup(std::string programFolder, QString argumentText, QObject* parent)
    : QObject(parent), m_programFolder(std::move(programFolder)), m_arguments(argumentText) {
    m_catalogue.programFolder = m_programFolder;
}

Startup::~Startup() {
    JoinWorker();
}

void Startup::JoinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

void Startup::Start() {
    const bool rebuild = m_arguments == QLatin1String(kRebuildSwitch);
    m_splash = std::make_unique<StartupWindow>(rebuild);
    m_splash->show();
    if (rebuild) {
        RunRebuild();
        return;
    }
    connect(m_splash.get(), &StartupWindow::ready, this, &Startup::SplashReady);
    LoadInBackground();
}

void Startup::LoadInBackground() {
    auto loaded = std::make_shared<Catalogue>();
    loaded->programFolder = m_programFolder;
    m_worker = std::thread([this, loaded] {
        bool indexFailed = false;
        const Status status = LoadCatalogueFiles(*loaded, indexFailed);
        std::shared_ptr<LoadFailure> failure;
        if (!status)
            failure = std::make_shared<LoadFailure>(LoadFailure{status.error(), indexFailed});
        QMetaObject::invokeMethod(
            this, [this, loaded, failure] { Loaded(loaded, failure); }, Qt::QueuedConnection);
    });
}

void Startup::Loaded(std::shared_ptr<Catalogue> loaded, std::shared_ptr<LoadFailure> failure) {
    JoinWorker();
    if (failure) {
        const Error& error = failure->error;
        std::string text;
        if (failure->index) {
            text = "Каталогът не може да бъде зареден от файла \"pavrenta.filter.ttx\".\r\n" +
                   FailureNumbers(error) +
                   "\r\n\r\nСтартирайте програмата с ключа /rebuild, за да бъде създаден "
                   "индексът наново от файловете на библиотеката.\r\n\r\n" +
                   NoIndexAdvice(m_programFolder, RebuildAdvice(m_programFolder));
        } else {
            text =
                "Таблиците за замяна от файла \"pavrenta.filter.ini\" не могат да бъдат "
                "прочетени.\r\n" +
                FailureNumbers(error) +
                "\r\n\r\nВсеки ред в разделите [Transliterate] и [Normalize] трябва да "
                "съдържа \"=\".";
        }
        // The splash stays on top of everything; a message under it could not be read.
        m_splash->close();
        ShowMessage(nullptr, {text, "Грешка", MessageIcon::Exclamation});
        emit finished(1);
        return;
    }
    m_catalogue = std::move(*loaded);
    m_loaded = true;
    if (m_ready)
        OpenMainWindow();
}

void Startup::BringToFront() {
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

void Startup::SplashReady() {
    if (m_ready)
        return;
    m_ready = true;
    if (m_loaded)
        OpenMainWindow();
}

void Startup::OpenMainWindow() {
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
    void Progress(double percent) override {
        m_splash->SetBuildProgress(static_cast<float>(percent));
    }

  private:
    StartupWindow* m_splash;
};

}  // namespace

void Startup::RunRebuild() {
    m_writerLock = InstanceLock::TryAcquireWriter(m_programFolder);
    if (!m_writerLock) {
        ShowMessage(m_splash.get(),
                    {std::string(kWriterBusyText), "Грешка", MessageIcon::Exclamation});
        m_splash->close();
        emit finished(1);
        return;
    }
    StartupWindow* splash = m_splash.get();
    m_worker = std::thread([this, splash] {
        SplashRebuildSink sink(splash);
        auto outcome = std::make_shared<RebuildOutcome>(
            Rebuild(m_programFolder, sink, UserDecimalSeparator()));
        QMetaObject::invokeMethod(
            this, [this, outcome] { Rebuilt(*outcome); }, Qt::QueuedConnection);
    });
}

void Startup::Rebuilt(const RebuildOutcome& outcome) {
    JoinWorker();
    m_writerLock.reset();
    if (outcome.succeeded)
        m_splash->SetFinalCaption(QString::fromUtf8(
            kRebuildDonePercent.data(), static_cast<qsizetype>(kRebuildDonePercent.size())));
    m_splash->close();
    ShowMessage(nullptr, outcome.message);
    emit finished(outcome.succeeded ? 0 : 1);
}

}  // namespace pf::ui
