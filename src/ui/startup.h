#pragma once
// The start-up sequence after the single-instance check: the splash, then either the rebuild
// or the load of the catalogue on a worker thread, and the main window once the splash is
// "Ready" and the load is done.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/load_catalogue.h"
#include "catalogue/rebuild.h"
#include "config/settings.h"
#include "platform/instance_lock.h"
#include "platform/interrupt.h"

class QSocketNotifier;

namespace pf::ui {

class MainWindow;
class StartupWindow;

class Startup : public QObject {
    Q_OBJECT
  public:
    // argumentText: the whole command-line argument text; exactly "/rebuild" runs the rebuild.
    // decimalSeparator: the user's, for the numbers in names, sort keys and the rebuild.
    Startup(std::string programFolder, QString argumentText, std::string decimalSeparator,
            QObject* parent = nullptr);
    ~Startup() override;

    void Start();
    // A second start asked for the window: the main window, or the splash while it is up,
    // comes to the front.
    void BringToFront();
    // SIGTERM, SIGHUP or SIGINT came (a shutdown, a closed terminal, kill): the program ends
    // as when the main window is closed, settings saved and a copy in hand ended after its
    // work in hand; before the main window, at once, or once a rebuild under way has ended.
    void Quit();

    StartupWindow* Splash() const { return m_splash.get(); }
    MainWindow* Main() const { return m_main.get(); }
    Catalogue& CatalogueState() { return m_catalogue; }
    Settings& LiveSettings() { return m_settings; }

  signals:
    // The program is to end with this exit code (after Exit, a failed load or a rebuild).
    void finished(int exitCode);

  private:
    void LoadInBackground();
    void Loaded(std::shared_ptr<CatalogueLoad> load);
    void SplashReady();
    void OpenMainWindow();
    void RunRebuild();
    void Rebuilt(const RebuildOutcome& outcome);
    void JoinWorker();

    std::string m_programFolder;
    QString m_arguments;
    std::string m_decimalSeparator;
    Catalogue m_catalogue;
    Settings m_settings;
    std::unique_ptr<StartupWindow> m_splash;
    std::unique_ptr<MainWindow> m_main;
    std::thread m_worker;
    std::optional<InstanceLock> m_writerLock;  // held while the rebuild writes
    std::unique_ptr<InterruptCatcher> m_stopSignals;
    std::unique_ptr<QSocketNotifier> m_stopNotifier;
    bool m_quitting = false;
    bool m_ready = false;
    bool m_loaded = false;
};

}  // namespace pf::ui
