// "Каталог за четци" on the folders tab: the real catalogue server started from the window on
// 127.0.0.1, asked over a real socket, its address drawn as a QR code that reads back as the
// address, stopped by its button and by the program's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <qrencode.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "config/ini.h"
#include "serve/http_server.h"
#include "support/environment.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "ui/qr_code.h"
#include "ui/reader_catalogue_page.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;

// A socket listening on a free port of 127.0.0.1, to take that port from the server.
int ListenAnywhere(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// How many pixels of the picture differ from the symbol libqrencode itself makes of the text,
// drawn with `quiet` light modules around it at a whole number of pixels per module; -1 when
// the picture's size is no such drawing.
int PixelsOffTheSymbol(const QImage& picture, const std::string& text, int quiet) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return -1;
    const int modules = code->width + 2 * quiet;
    if (picture.width() != picture.height() || picture.width() % modules != 0)
        return -1;
    const int size = picture.width() / modules;
    const QImage image = picture.convertToFormat(QImage::Format_Grayscale8);
    int off = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int mx = x / size - quiet, my = y / size - quiet;
            const bool inside = mx >= 0 && my >= 0 && mx < code->width && my < code->width;
            const bool dark = inside && (code->data[my * code->width + mx] & 1) != 0;
            const int grey = image.constScanLine(y)[x];
            off += (dark ? grey != 0 : grey != 255) ? 1 : 0;
        }
    }
    return off;
}

}  // namespace

class ReaderCatalogueTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    pf::ui::ReaderCataloguePage* Page() const {
        return Get<pf::ui::ReaderCataloguePage>("fraReaderCatalogue");
    }
    void Choose(bool homeNetwork, int port, const QString& password) {
        Get<QRadioButton>(homeNetwork ? "optCatalogueNetwork" : "optCatalogueLocal")->click();
        Get<QSpinBox>("txtCataloguePort")->setValue(port);
        Get<QLineEdit>("txtCataloguePassword")->setText(password);
    }
    // Starts as the controls say and waits for the outcome; the port it serves on, else 0.
    uint16_t StartAndWait() {
        QTest::mouseClick(Get("cmdCatalogue"), Qt::LeftButton);
        // The window thread stays free while the catalogue loads: the wait turns the loop.
        if (!QTest::qWaitFor([this] { return !Page()->Starting(); }, kStartMs))
            return 0;
        if (!Page()->Serving())
            return 0;
        const auto match = QRegularExpression("^http://127\\.0\\.0\\.1:(\\d+)/opds$")
                               .match(Get<QLineEdit>("txtCatalogueAddress")->text());
        return match.hasMatch() ? static_cast<uint16_t>(match.captured(1).toUInt()) : 0;
    }
    std::string PasswordFile() const { return m_folder->Dir().internal("conf\\password"); }

    std::unique_ptr<pf::test::TempDir> m_cache;
    std::unique_ptr<pf::test::EnvironmentValue> m_cacheHome;

  private slots:
    void initTestCase() {
        // The server's cache of converted books and covers goes into the test's own folder.
        m_cache = std::make_unique<pf::test::TempDir>();
        m_cacheHome = std::make_unique<pf::test::EnvironmentValue>("XDG_CACHE_HOME",
                                                                   m_cache->path().string());
    }
    void cleanupTestCase() {
        m_cacheHome.reset();
        m_cache.reset();
    }
    void init() {
        MakeFolder();
        pf::ui::ReaderCataloguePage::SetPasswordPath(PasswordFile());
        QVERIFY(OpenWindow());
    }
    void cleanup() { CloseAll(); }

    void servesTheCatalogueOnLoopbackAndStopsOnItsButton() {
        QCOMPARE(Get("cmdCatalogue")->text(), QString("Стартиране"));
        QVERIFY(Get<QLineEdit>("txtCatalogueAddress")->text().isEmpty());
        Choose(false, 0, QString());
        const uint16_t port = StartAndWait();
        QVERIFY2(port != 0, qPrintable(Get<QLineEdit>("txtCatalogueAddress")->text()));
        QVERIFY(Get<QLineEdit>("txtCatalogueAddress")->isReadOnly());
        QCOMPARE(Get("cmdCatalogue")->text(), QString("Спиране"));
        QVERIFY(!Get<QLineEdit>("txtCataloguePassword")->isEnabled());

        const pf::test::HttpReply root = pf::test::Fetch(port, "/opds");
        QVERIFY2(root.head.starts_with("HTTP/1.1 200"), root.head.c_str());
        QVERIFY(root.body.find("<feed") != std::string::npos);
        QVERIFY(root.head.find("profile=opds-catalog") != std::string::npos ||
                root.body.find("profile=opds-catalog") != std::string::npos);

        QTest::mouseClick(Get("cmdCatalogue"), Qt::LeftButton);
        QVERIFY(!Page()->Serving());
        QCOMPARE(pf::test::ConnectLoopback(port), -1);
        QVERIFY(Get<QLineEdit>("txtCatalogueAddress")->text().isEmpty());
        QVERIFY(Get<QLabel>("imgCatalogueQR")->pixmap().isNull());
        QCOMPARE(Get("cmdCatalogue")->text(), QString("Стартиране"));
    }

    // Every pixel of the drawn code is the module libqrencode gives for the address shown, the
    // four modules around it light: a phone reads exactly that address.
    void theQrCodeIsTheAddressWithItsQuietZone() {
        Choose(false, 0, QString());
        QVERIFY(StartAndWait() != 0);
        const std::string address = Get<QLineEdit>("txtCatalogueAddress")->text().toStdString();
        const QPixmap drawn = Get<QLabel>("imgCatalogueQR")->pixmap();
        QVERIFY(!drawn.isNull());
        QCOMPARE(PixelsOffTheSymbol(drawn.toImage(), address, 4), 0);
        // Another address would not read back the same.
        QVERIFY(PixelsOffTheSymbol(drawn.toImage(), address + "x", 4) != 0);

        // A click shows the same code larger, for a camera further away.
        int largeOff = -1, largeSide = 0;
        pf::test::WhenModal([&](QWidget* modal) {
            const QPixmap large = modal->findChild<QLabel*>("imgCatalogueQRLarge")->pixmap();
            largeOff = PixelsOffTheSymbol(large.toImage(), address, 4);
            largeSide = large.width();
            modal->close();
        });
        QTest::mouseClick(Get<QLabel>("imgCatalogueQR"), Qt::LeftButton);
        QCOMPARE(largeOff, 0);
        QVERIFY(largeSide >= 3 * drawn.width());
    }

    // At any scale of the screen a module is a whole number of device pixels and the picture
    // fills as much of its square as that allows.
    void theQrCodeIsCrispAtEveryScale() {
        const auto modules = pf::ui::EncodeQr("http://192.168.1.23:8733/opds");
        QVERIFY(modules.has_value());
        const int total = modules->width + 2 * pf::ui::kQrQuietModules;
        for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
            const QPixmap pixmap = pf::ui::QrPixmap(*modules, 92, ratio);
            const QString at = QString::number(ratio);
            QCOMPARE(pixmap.devicePixelRatio(), ratio);
            QVERIFY2(pixmap.width() % total == 0, qPrintable(at));
            QVERIFY2(pixmap.width() <= 92 * ratio, qPrintable(at));
            QVERIFY2(pixmap.width() + total > 92 * ratio, qPrintable(at));
            QCOMPARE(PixelsOffTheSymbol(pixmap.toImage(), "http://192.168.1.23:8733/opds",
                                        pf::ui::kQrQuietModules),
                     0);
        }
    }

    void theHomeNetworkIsRefusedWithoutAPassword() {
        Choose(true, 0, QString());
        QTest::mouseClick(Get("cmdCatalogue"), Qt::LeftButton);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        const pf::ui::ShownMessage& shown = m_messages->Shown().front();
        QCOMPARE(shown.title, std::string("Каталог за четци"));
        QVERIFY2(shown.text.find("нужна парола") != std::string::npos, shown.text.c_str());
        QVERIFY(!Page()->Starting());
        QVERIFY(!Page()->Serving());
        QCOMPARE(Get("cmdCatalogue")->text(), QString("Стартиране"));
    }

    // The password goes to its own file of mode 0600 in the form `serve --password-file`
    // reads, and comes back at the next start; the INI file keeps only the choice and port.
    void thePasswordLivesInAPrivateFileNotInTheIniFile() {
        Choose(false, 0, "таен ключ");
        QVERIFY(StartAndWait() != 0);
        std::string read, error;
        QVERIFY2(pf::serve::ReadPasswordFile(pf::NativePath(PasswordFile()), read, error),
                 error.c_str());
        QCOMPARE(read, std::string("таен ключ"));
        struct stat st {};
        QCOMPARE(::stat(pf::NativePath(PasswordFile()).c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        m_window->Exit();
        const std::string ini = m_folder->ReadText("pavrenta.filter.user.ini");
        QVERIFY(ini.find("таен") == std::string::npos);
        QCOMPARE(pf::INIRead(m_catalogue.UserIniPath(), "ReaderCatalogue", "Port", ""),
                 std::string("0"));

        m_window.reset();
        QVERIFY(OpenWindow());
        QCOMPARE(Get<QLineEdit>("txtCataloguePassword")->text(), QString("таен ключ"));
        QCOMPARE(Get<QSpinBox>("txtCataloguePort")->value(), 0);
        QVERIFY(Get<QRadioButton>("optCatalogueLocal")->isChecked());
    }

    void aTakenPortIsAMessage() {
        uint16_t taken = 0;
        const int holder = ListenAnywhere(taken);
        QVERIFY(holder >= 0);
        Choose(false, taken, QString());
        QCOMPARE(StartAndWait(), uint16_t(0));
        ::close(holder);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QVERIFY2(m_messages->Shown().front().text.starts_with(
                     "Каталогът за четци не може да бъде стартиран."),
                 m_messages->Shown().front().text.c_str());
        QVERIFY(!Page()->Serving());
        QVERIFY(Get("cmdCatalogue")->isEnabled());
        QVERIFY(Get<QLineEdit>("txtCataloguePassword")->isEnabled());
    }

    // A book sent is counted, and the window shows the count on its next look.
    void theDownloadsServedAreCounted() {
        const fs::path mirror = m_folder->Dir().path() / "mirror";
        fs::copy(fs::path(PF_SOURCE_DIR) / "data/sample/mirror", mirror,
                 fs::copy_options::recursive);
        m_folder->WriteUserIni("[Settings]\nDirSource=" + mirror.string() +
                               "\nSourceFormat=<01000>\\<ID5>\nExtention=.fb2\n");
        m_window.reset();
        QVERIFY(OpenWindow());
        Choose(false, 0, QString());
        const uint16_t port = StartAndWait();
        QVERIFY(port != 0);
        QCOMPARE(Get<QLabel>("lblCatalogueDownloads")->text(), QString("Изтеглени книги: 0"));
        const pf::test::HttpReply answer = pf::test::Fetch(port, "/opds/book/1.fb2");
        QVERIFY2(answer.head.starts_with("HTTP/1.1 200"), answer.head.c_str());
        QCOMPARE(answer.body, m_folder->Dir().Read("mirror/00001-01000/00001.fb2"));
        QVERIFY(pf::test::Fetch(port, "/opds").head.starts_with("HTTP/1.1 200"));
        QTRY_COMPARE_WITH_TIMEOUT(Get<QLabel>("lblCatalogueDownloads")->text(),
                                  QString("Изтеглени книги: 1"), 5000);
    }

    void quittingStopsTheServer() {
        Choose(false, 0, QString());
        const uint16_t port = StartAndWait();
        QVERIFY(port != 0);
        m_window->Exit();
        QCOMPARE(pf::test::ConnectLoopback(port), -1);
    }
};

QTEST_MAIN(ReaderCatalogueTest)
#include "reader_catalogue_test.moc"
