#pragma once
// "Каталог за четци" on the tab "Директории": the catalogue server of `serve` run inside the
// desktop program, started and stopped here, its address shown as text and as a QR code for a
// phone, with the choice of this computer or the home network (then only with a password) and
// the count of the books it has sent. The server loads and indexes the catalogue off the window
// thread; the window only shows what it reports.

#include <QGroupBox>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "ui/background.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace pf {
class CatalogueServer;
}

namespace pf::ui {

struct ServerStart;

class ReaderCataloguePage : public QGroupBox {
    Q_OBJECT
  public:
    // The live settings are read at each start: the source folder, templates and criteria the
    // server serves by.
    ReaderCataloguePage(const Catalogue& catalogue, const Settings& settings, QWidget* parent);
    ~ReaderCataloguePage() override;

    // Starts the server as the controls say, or says why not; the result comes later
    // (servingChanged).
    void StartServing();
    void StopServing();
    bool Serving() const;
    bool Starting() const;
    // The program ends: the choice and the port are saved and the server stops.
    void Close();

    // The address the server answers at, as shown; empty while it does not serve.
    QString Address() const;
    uint64_t DownloadsShown() const { return m_downloadsShown; }
    // Where the password is kept; tests point it into their own folder.
    static void SetPasswordPath(std::string path);

  signals:
    void servingChanged(bool serving);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Load();
    void Finish(const ServerStart& start);
    void ShowState();
    void ShowDownloads();
    void ShowQr(const QString& address);
    // The code drawn large in a window of its own, for a camera further away.
    void ShowLargeQr();
    void Refuse(const std::string& text);

    const Catalogue& m_catalogue;
    const Settings& m_settings;
    QRadioButton* m_local = nullptr;
    QRadioButton* m_network = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_startStop = nullptr;
    QLabel* m_downloads = nullptr;
    QLineEdit* m_address = nullptr;
    QLabel* m_qr = nullptr;
    QTimer* m_refresh = nullptr;
    BackgroundWork m_start;
    std::shared_ptr<CatalogueServer> m_server;    // serving
    std::shared_ptr<CatalogueServer> m_starting;  // loading the catalogue, not yet listening
    uint64_t m_downloadsShown = 0;
    bool m_watchingScreen = false;
};

}  // namespace pf::ui
