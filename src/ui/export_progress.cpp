#include "ui/export_progress.h"

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <vector>

#include "base/numbers.h"
#include "platform/locale.h"
#include "ui/background.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace pf::ui {
namespace {

// How long an export may take before its progress window shows.
constexpr int kQuietMs = 200;

ExportHook& TheExportHook() {
    static ExportHook hook;
    return hook;
}

// The worker's side: how far it got and whether to stop as atomics; the messages kept for the
// window thread, which shows them once the worker has ended.
class ExportSink : public Sink {
  public:
    explicit ExportSink(std::shared_ptr<std::atomic<bool>> stop) : m_stop(std::move(stop)) {}
    void Progress(double percent) override { m_percent.store(percent); }
    bool StopRequested() override { return m_stop->load(); }
    void Tell(const UserMessage& message) override { m_messages.push_back(message); }

    double Percent() const { return m_percent.load(); }
    std::vector<UserMessage> TakeMessages() { return std::move(m_messages); }

  private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::atomic<double> m_percent{0.0};
    std::vector<UserMessage> m_messages;
};

QString ProgressText(double percent, size_t works) {
    const std::string separator = UserGroupSeparator();
    const auto gone = static_cast<uint64_t>(percent / 100.0 * static_cast<double>(works));
    return QStringLiteral("Прегледани произведения: %1 от %2")
        .arg(QString::fromStdString(GroupedCount(gone, separator)),
             QString::fromStdString(GroupedCount(works, separator)));
}

}  // namespace

void SetExportHook(ExportHook hook) {
    TheExportHook() = std::move(hook);
}

void ExportWithProgress(QWidget* parent, Catalogue& catalogue, const Settings& settings,
                        ExportForm form) {
    QDialog progress(parent);
    progress.setObjectName(QStringLiteral("frmExportProgress"));
    progress.setWindowTitle(QStringLiteral("Експортиране на списъка"));
    progress.setWindowFlags(progress.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    SetBackground(&progress, kWindowColour);
    const size_t works = catalogue.works.WorkCount();
    auto* number = new QLabel(ProgressText(0, works), &progress);
    number->setObjectName(QStringLiteral("lblNumber"));
    auto* stopButton = new QPushButton(QStringLiteral("Стоп"), &progress);
    stopButton->setObjectName(QStringLiteral("cmdStop"));
    auto* rows = new QVBoxLayout(&progress);
    rows->setContentsMargins(Twips(240), Twips(240), Twips(240), Twips(240));
    rows->addWidget(number);
    rows->addWidget(stopButton, 0, Qt::AlignRight);

    // The stop flag is the work's own: Stop asks for it, and the work still ends and delivers.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto sink = std::make_shared<ExportSink>(stop);
    std::vector<UserMessage> messages;
    bool done = false;
    QEventLoop first;
    BackgroundWork work = RunThenDeliver<bool>(
        &progress,
        [&catalogue, settings, form, sink, stop, hook = TheExportHook()](const std::atomic<bool>&) {
            if (hook)
                hook(*stop);
            (void)ExportList(catalogue, settings, form, *sink);
            return true;
        },
        [&](bool) {
            messages = sink->TakeMessages();
            done = true;
            first.quit();
            progress.accept();
        });
    QObject::connect(stopButton, &QPushButton::clicked, &progress, [&] {
        stop->store(true);
        stopButton->setEnabled(false);
    });
    QTimer refresh;
    refresh.setInterval(100);
    QObject::connect(&refresh, &QTimer::timeout, &progress,
                     [&] { number->setText(ProgressText(sink->Percent(), works)); });

    // A small export ends within a moment, under the wait cursor, and shows no window; the
    // keys and clicks of that moment wait for it.
    std::optional<BusyCursor> busy(std::in_place);
    QTimer::singleShot(kQuietMs, &first, &QEventLoop::quit);
    if (!done)
        first.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) {
        busy.reset();
        refresh.start();
        if (progress.exec() != QDialog::Accepted) {
            // Closed by hand: as Stop, and the worker, which reads the catalogue, is waited
            // for; it stops at its next row.
            stop->store(true);
            work.AbandonAndWait();
        }
        busy.emplace();
    }
    for (const UserMessage& message : messages)
        ShowMessage(parent, message);
}

}  // namespace pf::ui
