/*
 * Writes throw-away program folders, answers message boxes from a queue and acts on modal windows
 * for the window tests. Texts pass through Crlf and then the Windows-1251 encoding on their way to
 * disk. OpenMainWindow loads such a folder into the caller's catalogue and shows a window over it.
 * The message hook is global, so one recorder is in force at a time. MakeFolder has to come before
 * OpenWindow, and CloseAll ends what they began.
 */
#include "ui_fixture.h"

#include <QKeyEvent>

#include "base/cp1251.h"
#include "catalogue/load_catalogue.h"
#include "ui/main_window.h"

namespace pf::test {
namespace {

// The headless platform cannot make a window translucent and says so on every fade step; the
// tests read the alpha the splash asked for instead.
QtMessageHandler g_previousHandler = nullptr;

void DropOpacityWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("does not support setting window opacity")))
        return;
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, text);
}

}  // namespace

// Call it once per process: a second call would get DropOpacityWarnings back as the previous
// handler, which would then call itself.
void QuietOpacityWarnings() {
    g_previousHandler = qInstallMessageHandler(DropOpacityWarnings);
}

const Work kWindowWork{
    .form = "роман", .votes = "3", .rating = "4.5", .added = "2010-01-01", .weight = "10"};

// Expects bare \n line ends: a\nb becomes a\r\nb, but a text that already has \r\n would get a
// second \r.
std::string Crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

ProgramFolder::ProgramFolder() = default;

void ProgramFolder::WriteIndex(const std::vector<Work>& works) const {
    m_dir.Write("pavrenta.filter.ttx", IndexBytes(works, kWindowWork));
}

void ProgramFolder::WriteSmallLibrary() const {
    WriteIndex(SmallLibrary());
    WriteMainIni(SmallMainIni());
}

void ProgramFolder::WriteMainIni(std::string_view text) const {
    WriteText("pavrenta.filter.ini", text);
}

void ProgramFolder::WriteUserIni(std::string_view text) const {
    WriteText("pavrenta.filter.user.ini", text);
}

void ProgramFolder::WriteText(std::string_view name, std::string_view text) const {
    m_dir.Write(name, cp1251::Encode(Crlf(text)));
}

// Undoes the encoding only. Line ends stay CR LF, so an expected text has to go through Crlf
// first.
std::string ProgramFolder::ReadText(std::string_view name) const {
    return cp1251::Decode(m_dir.Read(name));
}

const std::vector<Work>& ProgramFolder::SmallLibrary() {
    static const std::vector<Work> works = {
        {.authors = "Иван Вълев",
         .title = "Под липите",
         .year = "1894",
         .labels = "класика",
         .added = "2010-05-01",
         .weight = "300"},
        {.authors = "Айвор Азаров",
         .series = "Фабриката",
         .seriesNumber = "1",
         .title = "Фабриката",
         .year = "1951",
         .labels = "научна фантастика",
         .added = "2011-02-03",
         .weight = "250"},
        {.authors = "Айвор Азаров",
         .series = "Фабриката",
         .seriesNumber = "2",
         .title = "Фабриката и пустинята",
         .year = "1952",
         .labels = "научна фантастика",
         .added = "2011-02-04",
         .weight = "260"},
        {.authors = "Илко|Петров",
         .title = "Двата стола",
         .year = "1928",
         .labels = "хумор",
         .added = "2012-07-07",
         .weight = "280"},
        {.authors = "Йордан Йонков",
         .title = "Северин",
         .year = "1928",
         .labels = "класика",
         .added = "2009-01-09",
         .weight = "20"},
    };
    return works;
}

std::string_view ProgramFolder::SmallMainIni() {
    return "[Transliterate]\nа=a\n\n[Normalize]\n:=-\n\n"
           "[Country]\nbg=България\nus=САЩ\nru=Русия\n\n"
           "[Type]\nnovel=роман\nstory=разказ\n\n"
           "[Label]\n1=научна фантастика\n2=хумор\n3=класика\n";
}

MessageLog::MessageLog() {
    // The hook keeps a pointer to this object, so the destructor has to clear it. Queued answers
    // are used up in order; with none left, a box gets true.
    ui::SetMessageHook([this](const ui::ShownMessage& message) {
        m_shown.push_back(message);
        if (m_answers.empty())
            return true;
        const bool answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

MessageLog::~MessageLog() {
    ui::SetMessageHook({});
}

void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// The timer fires inside the modal window's own event loop, so the caller may block in exec(). It
// stops before the action, which could otherwise be started again from a nested loop, and goes by
// deleteLater because this is its own timeout. If no modal window opens, it polls on and would act
// on a later test's window.
QTimer* WhenModal(std::function<void(QWidget* modal)> action) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start();
    return poll;
}

std::unique_ptr<ui::MainWindow> OpenMainWindow(const ProgramFolder& folder, Catalogue& catalogue,
                                               Settings& settings) {
    CatalogueLoad load = LoadCatalogue(folder.Internal(), ".", MissingMainIni::Create);
    // On failure the caller's catalogue and settings stay as they were.
    if (!load)
        return nullptr;
    catalogue = std::move(load.catalogue);
    settings = Settings{};
    auto window = std::make_unique<ui::MainWindow>(catalogue, settings);
    window->show();
    return window;
}

// Call CloseAll between two calls: assigning over a live recorder builds the new one first, and
// the old one's destructor then clears the hook just set.
void WindowTest::MakeFolder() {
    m_folder = std::make_unique<ProgramFolder>();
    m_folder->WriteSmallLibrary();
    m_messages = std::make_unique<MessageLog>();
}

bool WindowTest::OpenWindow() {
    m_window = OpenMainWindow(*m_folder, m_catalogue, m_settings);
    return m_window != nullptr;
}

// The window goes first, so it still has the recorder and the folder while it closes. This also
// works after a failed OpenWindow, since resetting an empty pointer does nothing.
void WindowTest::CloseAll() {
    m_window.reset();
    m_messages.reset();
    m_folder.reset();
}

}  // namespace pf::test
