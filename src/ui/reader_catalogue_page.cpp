/*
 * Lets the user start and stop a catalogue server for reading devices and shows its address, QR
 * code and download count. The page is idle, starting or serving, told apart by whether m_starting
 * or m_server holds a server. StartServing checks the input, stores a changed password and starts
 * the server on a worker; Finish moves it from m_starting to m_server or reports the failure, and
 * StopServing drops it. ShowState redraws the controls from these two pointers, so they must be up
 * to date before it is called. Close saves the listening choice and port, gives up a pending start
 * and stops the server.
 */
#include "ui/reader_catalogue_page.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "config/reader_catalogue_settings.h"
#include "platform/network_addresses.h"
#include "platform/paths.h"
#include "serve/catalogue_server.h"
#include "ui/background.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/qr_code.h"
#include "ui/widgets.h"

namespace pf::ui {

// What a start on the worker gave.
struct ServerStart {
    bool started = false;
    std::string error;
};

namespace {

constexpr char kTitle[] = "Каталог за четци";
constexpr int kRefreshMs = 1000;
constexpr int kQrTwips = 1380;

// One path for all pages of the process; while it is empty, CurrentPasswordPath falls back to the
// usual file.
std::string& PasswordPath() {
    static std::string path;
    return path;
}

std::string CurrentPasswordPath() {
    return PasswordPath().empty() ? ReaderCataloguePasswordPath() : PasswordPath();
}

// The page for a phone's browser, beside the catalogue's address.
QString PageAddress(const QString& catalogueAddress) {
    QString page = catalogueAddress;
    // The ending has five characters and four are cut, so the slash stays: a path /opds becomes /.
    // Other addresses pass unchanged.
    if (page.endsWith(QLatin1String("/opds")))
        page.chop(4);
    return page;
}

}  // namespace

ReaderCataloguePage::ReaderCataloguePage(const Catalogue& catalogue, const Settings& settings,
                                         QWidget* parent)
    : QGroupBox(QString::fromUtf8(kTitle), parent), m_catalogue(catalogue), m_settings(settings) {
    setObjectName(QStringLiteral("fraReaderCatalogue"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(Twips(120), Twips(60), Twips(120), Twips(60));
    grid->setVerticalSpacing(Twips(45));

    auto* listen = new QHBoxLayout;
    m_local = new QRadioButton(QStringLiteral("Само този компютър"), this);
    m_local->setObjectName(QStringLiteral("optCatalogueLocal"));
    m_network = new QRadioButton(QStringLiteral("Домашната мрежа"), this);
    m_network->setObjectName(QStringLiteral("optCatalogueNetwork"));
    m_network->setToolTip(QStringLiteral("Телефоните и четците в мрежата влизат с паролата"));
    auto* portCaption = new QLabel(QStringLiteral("Порт:"), this);
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("txtCataloguePort"));
    m_port->setRange(0, 65535);
    // The special text stands in for the lowest value of the range, so port 0 reads as a free
    // port.
    m_port->setSpecialValueText(QStringLiteral("свободен"));
    portCaption->setBuddy(m_port);
    listen->addWidget(m_local);
    listen->addWidget(m_network);
    listen->addStretch();
    listen->addWidget(portCaption);
    listen->addWidget(m_port);
    grid->addLayout(listen, 0, 0, 1, 2);

    auto* passwordCaption = new QLabel(QStringLiteral("Парола:"), this);
    auto* serving = new QHBoxLayout;
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtCataloguePassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setToolTip(
        QStringLiteral("Нужна е за домашната мрежа; пази се във файл, който "
                       "само вие можете да четете"));
    passwordCaption->setBuddy(m_password);
    m_startStop = new QPushButton(this);
    m_startStop->setObjectName(QStringLiteral("cmdCatalogue"));
    // When the page sits in a dialog, Enter in a field could otherwise press this button.
    m_startStop->setAutoDefault(false);
    m_startStop->setMinimumWidth(Twips(1500));
    SetButtonColour(m_startStop, kButtonColour);
    m_downloads = new QLabel(this);
    m_downloads->setObjectName(QStringLiteral("lblCatalogueDownloads"));
    serving->addWidget(m_password, 1);
    serving->addWidget(m_startStop);
    serving->addWidget(m_downloads);
    grid->addWidget(passwordCaption, 1, 0);
    grid->addLayout(serving, 1, 1);

    auto* addressCaption = new QLabel(QStringLiteral("Адрес:"), this);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("txtCatalogueAddress"));
    m_address->setReadOnly(true);
    addressCaption->setBuddy(m_address);
    grid->addWidget(addressCaption, 2, 0);
    grid->addWidget(m_address, 2, 1);

    auto* qr = new ClickLabel(QString(), this);
    qr->SetTabStop(false);
    connect(qr, &ClickLabel::clicked, this, &ReaderCataloguePage::ShowLargeQr);
    m_qr = qr;
    m_qr->setObjectName(QStringLiteral("imgCatalogueQR"));
    // The fixed size gives ShowQr a known width before the layout has run.
    m_qr->setFixedSize(TwipSize(kQrTwips, kQrTwips));
    m_qr->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_qr, 0, 2, 3, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);

    m_refresh = new QTimer(this);
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &ReaderCataloguePage::ShowDownloads);
    connect(m_startStop, &QPushButton::clicked, this, [this] {
        if (Serving())
            StopServing();
        else
            StartServing();
    });
    // Load and ShowState touch the controls and the timer made above, so they come last.
    Load();
    ShowState();
}

// Unlike Close, this saves nothing and emits no signal; it only stops a server that is still
// serving.
ReaderCataloguePage::~ReaderCataloguePage() {
    if (m_server)
        m_server->Stop();
}

void ReaderCataloguePage::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // On a screen of another scale the code is drawn again in whole device pixels.
    if (QWindow* shown = window()->windowHandle(); shown != nullptr && !m_watchingScreen) {
        // The native window may not exist before the page is shown, so the connection is not made
        // in the constructor; the flag keeps later shows from adding another.
        m_watchingScreen = true;
        connect(shown, &QWindow::screenChanged, this, [this] { ShowQr(Address()); });
    }
}

// Has to be called before a page is made if Load is to read from this path; StartServing looks the
// path up again at each start.
void ReaderCataloguePage::SetPasswordPath(std::string path) {
    PasswordPath() = std::move(path);
}

void ReaderCataloguePage::Load() {
    const ReaderCatalogueSettings saved =
        LoadReaderCatalogueSettings(m_catalogue.UserIniPath(), kDefaultServePort);
    (saved.homeNetwork ? m_network : m_local)->setChecked(true);
    m_port->setValue(saved.port);
    m_password->setText(QString::fromStdString(LoadReaderCataloguePassword(CurrentPasswordPath())));
}

bool ReaderCataloguePage::Serving() const {
    return m_server != nullptr;
}

bool ReaderCataloguePage::Starting() const {
    return m_starting != nullptr;
}

// Empty unless serving, which makes ShowQr clear the picture when the screen changes while no
// server runs.
QString ReaderCataloguePage::Address() const {
    return Serving() ? m_address->text() : QString();
}

void ReaderCataloguePage::Refuse(const std::string& text) {
    ShowMessage(this, {text, kTitle, MessageIcon::Exclamation});
}

void ReaderCataloguePage::StartServing() {
    // A second start would replace m_starting while the first is loading, and the first result
    // would then claim the wrong server.
    if (Serving() || Starting())
        return;
    const bool homeNetwork = m_network->isChecked();
    const std::string password = m_password->text().toStdString();
    CatalogueServerOptions options;
    // The local choice listens on the loopback address and needs no password.
    options.http.address = "127.0.0.1";
    if (homeNetwork) {
        if (password.empty()) {
            Refuse(
                "За достъп от домашната мрежа е нужна парола.\r\n"
                "Въведете парола и стартирайте отново.");
            m_password->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Listening on that one address, not on all: nothing is offered on another network
        // (a VPN, a container's bridge) the computer is also on.
        options.http.address = ChooseLanAddress(InterfaceAddresses());
        if (options.http.address.empty()) {
            Refuse(
                "Не е намерен адрес на компютъра в домашната мрежа.\r\nПроверете връзката "
                "с мрежата или изберете \"Само този компютър\".");
            return;
        }
        options.http.password = password;
    }
    // The file is written only when the password differs from the stored one, for the local choice
    // too. If it cannot be saved, the start ends before a server is made.
    const std::string passwordPath = CurrentPasswordPath();
    if (password != LoadReaderCataloguePassword(passwordPath)) {
        if (const Status saved = SaveReaderCataloguePassword(passwordPath, password); !saved) {
            Refuse("Паролата не може да бъде записана във файла \"" + NativePath(passwordPath) +
                   "\".\r\n" + FailureReport(saved.error()));
            return;
        }
    }
    options.programFolder = m_catalogue.programFolder;
    options.settings = m_settings;
    // The cast loses nothing, as the spin box holds 0 to 65535.
    options.http.port = static_cast<uint16_t>(m_port->value());

    // Set before ShowState, which reads it to lock the controls and show the loading text.
    m_starting = std::make_shared<CatalogueServer>();
    ShowState();
    // A page that is gone gets no result, and the worker's own hold on the server stops it
    // when the start is over. It reads the user's files, so it runs on a thread of its own.
    m_start = RunThenDeliver<ServerStart>(
        this,
        [server = m_starting, options](const std::atomic<bool>&) {
            ServerStart start;
            try {
                start.started = server->Start(options, start.error);
            } catch (...) {
                // An exception becomes a failed start with a text of its own, so Finish reports it
                // like any other failure.
                start = {false, "Неочаквана грешка при зареждането на каталога."};
            }
            return start;
        },
        [this](ServerStart start) { Finish(start); }, WorkThread::Detached);
}

void ReaderCataloguePage::Finish(const ServerStart& start) {
    // The move empties m_starting, so Starting() is false from here on. A null pointer means that
    // Close has already given the start up.
    std::shared_ptr<CatalogueServer> server = std::move(m_starting);
    if (server == nullptr)
        return;
    if (start.started) {
        m_server = std::move(server);
        m_downloadsShown = 0;
    } else {
        // The message is modal and comes before ShowState, so the controls stay locked until it is
        // answered. The failed server is released with the local pointer on return.
        ShowMessage(this, {"Каталогът за четци не може да бъде стартиран.\r\n" + start.error,
                           kTitle, MessageIcon::Exclamation});
    }
    ShowState();
    emit servingChanged(Serving());
}

void ReaderCataloguePage::StopServing() {
    if (!m_server)
        return;
    m_server->Stop();
    // Serving() tests this pointer, so it must be empty before ShowState runs and before the
    // signal goes out.
    m_server.reset();
    ShowState();
    emit servingChanged(false);
}

// Only the listening choice and the port are saved here; a password typed but never used for a
// start is not stored.
void ReaderCataloguePage::Close() {
    (void)SaveReaderCatalogueSettings(
        m_catalogue.UserIniPath(),
        {m_network->isChecked(), static_cast<uint16_t>(m_port->value())});
    // A start still loading ends on its worker, which stops what it started.
    m_starting.reset();
    // With m_starting already empty, a result that still arrives makes Finish return at once.
    m_start.Abandon();
    StopServing();
}

void ReaderCataloguePage::ShowState() {
    const bool serving = Serving();
    const bool starting = Starting();
    // The fields show what the server was started with, so they stay locked while it loads and
    // serves.
    for (QWidget* control : std::initializer_list<QWidget*>{m_local, m_network, m_port, m_password})
        control->setEnabled(!serving && !starting);
    m_startStop->setEnabled(!starting);
    m_startStop->setText(serving ? QStringLiteral("Спиране") : QStringLiteral("Стартиране"));
    if (serving) {
        // Asked from the server and not built from the port field, which may hold 0.
        const QString address = QString::fromStdString(m_server->Address());
        m_address->setText(address);
        m_address->setPlaceholderText(QString());
        ShowQr(address);
        m_refresh->start();
    } else {
        m_refresh->stop();
        m_address->clear();
        m_address->setPlaceholderText(starting ? QStringLiteral("Зареждане на каталога...")
                                               : QStringLiteral("(каталогът не е стартиран)"));
        ShowQr(QString());
    }
    ShowDownloads();
}

void ReaderCataloguePage::ShowDownloads() {
    // Without a server the last count stays on show until the next successful start sets it to 0.
    if (m_server)
        m_downloadsShown = m_server->DownloadsServed();
    m_downloads->setText(QStringLiteral("Изтеглени книги: %1").arg(m_downloadsShown));
}

void ReaderCataloguePage::ShowQr(const QString& address) {
    // An empty address and one that cannot be encoded end alike: no picture and no tool tip.
    const auto modules = address.isEmpty() ? std::nullopt : EncodeQr(address.toStdString());
    if (!modules) {
        m_qr->clear();
        m_qr->setToolTip(QString());
        return;
    }
    m_qr->setPixmap(QrPixmap(*modules, m_qr->width(), devicePixelRatioF()));
    m_qr->setToolTip(QStringLiteral("Адресът за камерата на телефона (щракнете за по-голям "
                                    "код); страницата за браузъра на телефона е %1")
                         .arg(PageAddress(address)));
}

}  // namespace pf::ui

namespace pf::ui {

void ReaderCataloguePage::ShowLargeQr() {
    // The label can be clicked while it is empty, and then nothing opens. The address is encoded
    // again because ShowQr keeps only the small pixmap, and enlarging that would not give whole
    // device pixels for each module.
    const auto modules = Serving() ? EncodeQr(m_address->text().toStdString()) : std::nullopt;
    if (!modules)
        return;
    QDialog large(this);
    large.setObjectName(QStringLiteral("frmCatalogueQR"));
    large.setWindowTitle(QString::fromUtf8(kTitle));
    auto* layout = new QVBoxLayout(&large);
    auto* picture = new QLabel(&large);
    picture->setObjectName(QStringLiteral("imgCatalogueQRLarge"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(QrPixmap(*modules, Twips(6000), devicePixelRatioF()));
    auto* address = new QLabel(m_address->text(), &large);
    address->setAlignment(Qt::AlignCenter);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(picture);
    layout->addWidget(address);
    large.exec();
}

}  // namespace pf::ui
