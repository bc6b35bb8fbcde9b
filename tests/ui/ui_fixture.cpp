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

void QuietOpacityWarnings() {
    g_previousHandler = qInstallMessageHandler(DropOpacityWarnings);
}

WorkFields Work(int id, std::string authors, std::string title, std::string series,
                std::string seriesNumber, std::string year, std::string labels, std::string added,
                std::string weight) {
    return {std::to_string(id),
            authors,
            "",
            series,
            seriesNumber,
            title,
            "",
            year,
            "",
            "роман",
            labels,
            "3",
            "4.5",
            "",
            added,
            weight};
}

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

void ProgramFolder::WriteIndex(const std::vector<WorkFields>& works) const {
    std::string text;
    for (const WorkFields& work : works) {
        if (!text.empty())
            text += "\r\n";
        for (size_t i = 0; i < work.size(); ++i)
            text += (i ? "\t" : "") + work[i];
    }
    m_dir.Write("pavrenta.filter.ttx", cp1251::Encode(text));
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

std::string ProgramFolder::ReadText(std::string_view name) const {
    return cp1251::Decode(m_dir.Read(name));
}

const std::vector<WorkFields>& ProgramFolder::SmallLibrary() {
    static const std::vector<WorkFields> works = {
        Work(1, "Иван Вазов", "Под игото", "", "", "1894", "класика", "2010-05-01", "300"),
        Work(2, "Айзък Азимов", "Фондацията", "Фондацията", "1", "1951", "научна фантастика",
             "2011-02-03", "250"),
        Work(3, "Айзък Азимов", "Фондацията и империята", "Фондацията", "2", "1952",
             "научна фантастика", "2011-02-04", "260"),
        Work(4, "Илф|Петров", "Дванадесетте стола", "", "", "1928", "хумор", "2012-07-07", "280"),
        Work(5, "Йордан Йовков", "Серафим", "", "", "1928", "класика", "2009-01-09", "20"),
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
    if (!load)
        return nullptr;
    catalogue = std::move(load.catalogue);
    settings = Settings{};
    auto window = std::make_unique<ui::MainWindow>(catalogue, settings);
    window->show();
    return window;
}

}  // namespace pf::test
