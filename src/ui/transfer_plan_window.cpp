/*
 * Makes the plan of a copy on a worker thread and shows the finished plan in a sortable table.
 * PlanWithProgress starts a PlanJob, waits a short while without a window, then opens
 * PlanProgressWindow, which polls the job until it ends or the user stops it. The finished plan is
 * moved into TransferPlanWindow, which shares it read-only with TransferPlanModel and the sorting
 * workers. Sorting leaves the plan as it is: PlanOrder makes a list of entry numbers, and the
 * model looks up each shown row through that list.
 */
#include "ui/transfer_plan_window.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

#include "filter/filter_run.h"
#include "ui/background.h"
#include "ui/look.h"
#include "ui/message_box.h"

namespace pf::ui {
namespace {

// The counts and the legend appear in this order. data() builds its icons from this list but picks
// them by the status's numeric value, so the order here must be that of the enum's values.
constexpr std::array kStatuses = {PlanStatus::New, PlanStatus::Numbered, PlanStatus::Skipped,
                                  PlanStatus::NoSource};
// A plan that takes longer than this shows its progress window.
constexpr int kQuietStartMs = 300;
// A sort of more rows than this is made on a worker.
constexpr size_t kSortHereUpTo = 20000;

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString StatusName(PlanStatus status) {
    return FromView(StatusText(status));
}

// What the legend says a status means.
QString StatusMeaning(PlanStatus status) {
    // There is no default label, so a compiler can warn when a status is added to the enum but not
    // here. The return after the switch serves only values outside the enum.
    switch (status) {
        case PlanStatus::New:
            return QStringLiteral("името е свободно, файлът ще бъде записан под него");
        case PlanStatus::Numbered:
            return QStringLiteral(
                "файл с това име вече има, копието ще бъде записано под "
                "показаното име с номер");
        case PlanStatus::Skipped:
            return QStringLiteral("файл с това име вече има, а повторенията не се копират");
        case PlanStatus::NoSource:
            return QStringLiteral("файлът го няма в директорията-източник");
    }
    return {};
}

QString StatusObjectName(PlanStatus status) {
    switch (status) {
        case PlanStatus::New:
            return QStringLiteral("lblNamesNew");
        case PlanStatus::Numbered:
            return QStringLiteral("lblNamesNumbered");
        case PlanStatus::Skipped:
            return QStringLiteral("lblNamesSkipped");
        case PlanStatus::NoSource:
            return QStringLiteral("lblNamesNoSource");
    }
    return {};
}

// Thousands apart: "1 000 000".
QString Grouped(size_t number) {
    // Works from the right, so an inserted space does not shift the places still to come.
    // "1234567" is split at 4 and then at 1, giving "1 234 567"; with three digits or fewer the
    // loop does not run. The no-break space keeps a number on one line.
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(0x00A0));
    return digits;
}

// A coloured square as rich text, for labels only. QColor::name() gives the form HTML takes: 0,
// 110, 0 becomes "#006e00".
QString Swatch(PlanStatus status) {
    return QStringLiteral("<span style=\"color:%1\">&#9632;</span>")
        .arg(StatusColour(status).name());
}

QIcon SwatchIcon(PlanStatus status) {
    QPixmap square(10, 10);
    square.fill(StatusColour(status));
    return QIcon(square);
}

// Source and target cut in their folders, never in the file name.
class PathDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The option comes in as const, so a copy is filled with the cell's text, font and icon
        // and then changed.
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        // The style keeps this margin free on both sides of the text. Without taking it off, a
        // path could pass as fitting here and still be cut by the style, possibly in its file
        // name. A text area of 200 pixels with a margin of 3 leaves 194.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        item.text = ElidePath(item.text, item.fontMetrics, text.width() - 2 * margin);
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    }
};

// The plan on a thread of its own; the window thread only looks at its atomics.
class PlanJob {
  public:
    // Both references must outlive the job, and the catalogue must be left alone until the worker
    // has been joined.
    PlanJob(Catalogue& catalogue, const Settings& settings)
        : m_catalogue(catalogue), m_settings(settings) {
        try {
            m_thread = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            // When no thread can be started, the plan is made right here. Done() is then already
            // true when the constructor returns.
            Work();
        }
    }
    // The worker holds this object's address, so a job cannot be copied.
    PlanJob(const PlanJob&) = delete;
    PlanJob& operator=(const PlanJob&) = delete;
    ~PlanJob() {
        // The stop comes before the join, or leaving early would wait for the whole plan.
        Stop();
        Join();
    }

    bool Done() const { return m_finished.load(); }
    // Relaxed is enough: the number is only displayed, and no other data is read on the strength
    // of it.
    size_t Planned() const { return m_done.load(std::memory_order_relaxed); }
    bool OutOfMemory() const { return m_outOfMemory; }
    void Stop() { m_stop.store(true); }
    // Waits for the end: the plan stops at its next work, so the catalogue is free afterwards.
    std::optional<TransferPlan> Take() {
        Join();
        // After Stop the plan is dropped, even if it was completed in the meantime. The result is
        // also empty when memory ran out. A plan is moved out, so Take is meant to be called once.
        if (m_stop.load())
            return std::nullopt;
        return std::move(m_plan);
    }

  private:
    // Running out of memory is caught here because an exception leaving a thread's function would
    // terminate the program. m_plan then stays empty and the flag tells why.
    void Work() {
        try {
            m_plan = PlanTransfer(m_catalogue, m_settings, {&m_stop, &m_done});
        } catch (const std::bad_alloc&) {
            m_outOfMemory = true;
        }
        // Stored last: whoever sees Done() return true also sees the final m_plan and
        // m_outOfMemory, though neither of them is atomic.
        m_finished.store(true);
    }
    void Join() {
        if (m_thread.joinable())
            m_thread.join();
    }

    Catalogue& m_catalogue;
    const Settings& m_settings;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_done{0};
    std::atomic<bool> m_finished{false};
    bool m_outOfMemory = false;  // read after the end only
    std::optional<TransferPlan> m_plan;
    std::thread m_thread;
};

// The progress window's look: a heading, the count of works planned, a bar and "Стоп".
class PlanProgressWindow : public QDialog {
  public:
    // The dialog's result carries the outcome: Accepted when the job ended by itself, Rejected
    // when the user stopped it. The window only reads the job, and stopping it is left to the
    // caller.
    PlanProgressWindow(const PlanJob& job, size_t total, QWidget* parent)
        : QDialog(parent), m_job(job), m_total(total) {
        setObjectName(QStringLiteral("frmNamesProgress"));
        setWindowTitle(QString::fromUtf8(kPlanWindowTitle));
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        setFixedSize(TwipSize(6855, 2400));
        SetBackground(this, kWindowColour);
        QLabel* heading = MakeLabel(this, QStringLiteral("pavrenta.filter - имена"),
                                    TwipRect(240, 120, 6375, 495));
        QFont font = heading->font();
        font.setPointSize(14);
        font.setItalic(true);
        heading->setFont(font);
        heading->setAlignment(Qt::AlignCenter);
        m_number = MakeLabel(this, QString(), TwipRect(240, 720, 6375, 255));
        m_number->setObjectName(QStringLiteral("lblNumber"));
        m_empty = new QFrame(this);
        m_empty->setGeometry(TwipRect(240, 1020, 6375, 300));
        SetBackground(m_empty, Qt::black);
        // Made after m_empty at the same place, so it lies on top of it. ShowCount widens it from
        // zero.
        m_filled = new QFrame(this);
        m_filled->setGeometry(TwipRect(240, 1020, 0, 300));
        SetBackground(m_filled, kButtonColour);
        QPushButton* stop = MakeButton(this, QStringLiteral("cmdStop"), QStringLiteral("Стоп"),
                                       TwipRect(2580, 1680, 1695, 495));
        // Escape ends in the same reject(), so it stops the plan as well.
        connect(stop, &QPushButton::clicked, this, &QDialog::reject);
        connect(&m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
        // The first look comes from the event loop, so a plan that ends now still closes it.
        ShowCount();
        m_refresh.start(100);
        CentreOnScreen(this);
    }

  private:
    void Refresh() {
        // The timer is stopped before accept(), so no further look at the job follows.
        if (m_job.Done()) {
            m_refresh.stop();
            accept();
            return;
        }
        ShowCount();
    }

    void ShowCount() {
        const size_t done = m_job.Planned();
        m_number->setText(
            QStringLiteral("%1 / %2 произведения").arg(Grouped(done), Grouped(m_total)));
        // The count is capped at the total, so the bar cannot grow past its frame, and a total of
        // zero gives an empty bar instead of a division by zero. Multiplying before dividing keeps
        // the fraction: 250 of 1000 in a frame 420 pixels wide gives 105.
        const size_t shown = m_total > 0 ? std::min(done, m_total) : 0;
        const int width = m_total > 0 ? static_cast<int>(m_empty->width() * shown / m_total) : 0;
        m_filled->resize(width, m_filled->height());
    }

    const PlanJob& m_job;
    const size_t m_total;
    QLabel* m_number = nullptr;  // lblNumber
    QFrame* m_empty = nullptr;
    QFrame* m_filled = nullptr;
    QTimer m_refresh;
};

}  // namespace

// Used for the text of a row as well as for the squares in the legend and the status column. A
// value outside the enum gives an invalid QColor.
QColor StatusColour(PlanStatus status) {
    switch (status) {
        case PlanStatus::New:
            return {0, 110, 0};
        case PlanStatus::Numbered:
            return {0, 60, 190};
        case PlanStatus::Skipped:
            return {140, 90, 0};
        case PlanStatus::NoSource:
            return {190, 0, 0};
    }
    return {};
}

// Gives the file name its full width first and cuts the folder to what is left. With 100 pixels
// and a name of 40, slash included, the folder gets 60. A path that fits, has no slash or has its
// only slash at the start comes back whole. When the name alone is too wide, the folder's share is
// 0 and the result is wider than asked for.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return path;
    const QString name = path.mid(slash);
    QString folder = metrics.elidedText(path.left(slash), Qt::ElideMiddle,
                                        std::max(0, width - metrics.horizontalAdvance(name)));
    // The ellipsis shows that a folder was there even when no part of it fits.
    if (folder.isEmpty())
        folder = QStringLiteral("…");
    return folder + name;
}

// The result holds at place i the number of the plan entry to show in row i. A column outside 0 to
// 2, such as the header's -1 for unsorted, gives an empty list, which PlanIndex takes as the
// plan's own order.
std::vector<uint32_t> PlanOrder(const TransferPlan& plan, int column, Qt::SortOrder order) {
    if (column < 0 || column > 2)
        return {};
    std::vector<uint32_t> rows(plan.Size());
    std::iota(rows.begin(), rows.end(), 0);
    // Descending swaps the comparison instead of reversing the result, so equal keys keep the
    // plan's order both ways. For the keys b, a, b ascending gives 1, 0, 2 and descending 0, 2, 1,
    // where a reversal would give 2, 0, 1.
    const auto sortBy = [&](const auto& key) {
        if (order == Qt::AscendingOrder)
            std::stable_sort(rows.begin(), rows.end(),
                             [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
        else
            std::stable_sort(rows.begin(), rows.end(),
                             [&](uint32_t a, uint32_t b) { return key(b) < key(a); });
    };
    if (column == 0)
        sortBy([&](uint32_t i) { return plan.Source(i); });
    else if (column == 1)
        sortBy([&](uint32_t i) { return plan.Target(i); });
    else
        sortBy([&](uint32_t i) { return static_cast<int>(plan.Status(i)); });
    return rows;
}

TransferPlanModel::TransferPlanModel(std::shared_ptr<const TransferPlan> plan, QObject* parent)
    : QAbstractTableModel(parent), m_plan(std::move(plan)) {}

// Small plans are sorted at once. So is a negative column at any size, because PlanOrder then
// returns without sorting.
void TransferPlanModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || m_plan->Size() <= kSortHereUpTo) {
        // A worker's sort may still be on its way, and its late result would replace this newer
        // order.
        m_sorting.Abandon();
        ShowOrder(PlanOrder(*m_plan, column, order));
        return;
    }
    // The worker keeps the plan alive, so a window closed meanwhile loses nothing; a newer
    // sort abandons this one.
    m_sorting = RunThenDeliver<std::vector<uint32_t>>(
        this,
        [plan = m_plan, column, order](const std::atomic<bool>&) {
            return PlanOrder(*plan, column, order);
        },
        [this](std::vector<uint32_t> rows) { ShowOrder(std::move(rows)); });
}

// Both ways of sorting end here. Every row may change its entry, so the model is reset as a whole,
// and sorted is emitted only after the views can read the new order. Until a worker delivers, the
// old order stays on show.
void TransferPlanModel::ShowOrder(std::vector<uint32_t> order) {
    beginResetModel();
    m_order = std::move(order);
    endResetModel();
    emit sorted();
}

// Turns a row on the screen into an entry of the plan. With the order 1, 0, 2, row 0 shows entry
// 1.
size_t TransferPlanModel::PlanIndex(int row) const {
    const auto at = static_cast<size_t>(row);
    return m_order.empty() ? at : m_order[at];
}

int TransferPlanModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a table have no children, so the count for it
    // must be 0.
    return parent.isValid() ? 0 : static_cast<int>(m_plan->Size());
}

int TransferPlanModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant TransferPlanModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // Text, colour and icon are all read through this one number, so they belong to the same entry
    // after any sort.
    const size_t row = PlanIndex(index.row());
    const PlanStatus status = m_plan->Status(row);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // Long paths are read whole in the tool tip.
            switch (index.column()) {
                case 0:
                    return FromView(m_plan->Source(row));
                case 1:
                    return FromView(m_plan->Target(row));
                default:
                    // The cell shows the short name of the status, and the tool tip explains it.
                    return role == Qt::DisplayRole ? StatusName(status) : StatusMeaning(status);
            }
        case Qt::ForegroundRole:
            return StatusColour(status);
        case Qt::DecorationRole:
            if (index.column() == 2) {
                // Built at the first request, when the application object that QPixmap needs
                // exists, and shared by all rows from then on.
                static const std::array<QIcon, kPlanStatuses> icons = {
                    SwatchIcon(kStatuses[0]), SwatchIcon(kStatuses[1]), SwatchIcon(kStatuses[2]),
                    SwatchIcon(kStatuses[3])};
                return icons[static_cast<size_t>(status)];
            }
            return {};
        default:
            return {};
    }
}

QVariant TransferPlanModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case 0:
            return QStringLiteral("Източник");
        case 1:
            return QStringLiteral("Цел");
        default:
            return QStringLiteral("Състояние");
    }
}

// The plan is moved into a shared constant object, so nothing is copied and a sort still running
// can outlive the window. From here on it is read through m_plan, as the parameter has been
// emptied.
TransferPlanWindow::TransferPlanWindow(TransferPlan plan, QWidget* parent)
    : QDialog(parent), m_plan(std::make_shared<const TransferPlan>(std::move(plan))) {
    setObjectName(QStringLiteral("frmNames"));
    setWindowTitle(QString::fromUtf8(kPlanWindowTitle));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                   Qt::WindowMaximizeButtonHint);
    SetBackground(this, kWindowColour);

    auto* summary =
        new QLabel(QStringLiteral("Произведения: %1").arg(Grouped(m_plan->Size())), this);
    summary->setObjectName(QStringLiteral("lblNamesSummary"));
    auto* counts = new QHBoxLayout;
    counts->addWidget(summary);
    QStringList legend;
    // One pass makes both the count label of each status and its line in the legend. The names are
    // escaped because both are shown as rich text.
    for (const PlanStatus status : kStatuses) {
        auto* count = new QLabel(QStringLiteral("%1 %2: %3")
                                     .arg(Swatch(status), StatusName(status).toHtmlEscaped(),
                                          Grouped(m_plan->Count(status))),
                                 this);
        count->setObjectName(StatusObjectName(status));
        count->setTextFormat(Qt::RichText);
        count->setToolTip(StatusMeaning(status));
        counts->addSpacing(16);
        counts->addWidget(count);
        legend << QStringLiteral("%1 <b>%2</b> — %3")
                      .arg(Swatch(status), StatusName(status).toHtmlEscaped(),
                           StatusMeaning(status).toHtmlEscaped());
    }
    counts->addStretch(1);

    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("lstNames"));
    m_list->setItemDelegate(new PathDelegate(m_list));
    // A table keeps nothing per row, so a million rows cost no more than a screenful.
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for all rows spares the view from measuring their contents.
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    m_list->setModel(new TransferPlanModel(m_plan, m_list));
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAlternatingRowColors(true);
    m_list->setTextElideMode(Qt::ElideMiddle);
    QHeaderView* header = m_list->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(true);
    // Sorted once a header is clicked; until then in the plan's (the copy's) order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    // Turning sorting on sorts at once by the header's current indicator. The -1 must therefore be
    // set before it, or the table would open sorted by a column.
    m_list->setSortingEnabled(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Widths from the texts the columns hold, never from a million rows.
    const QFontMetrics metrics(m_list->font());
    // The extra 48 pixels leave room for the square icon and the margins beside the text.
    header->resizeSection(2, metrics.horizontalAdvance(StatusName(PlanStatus::Skipped)) + 48);
    header->resizeSection(0, 360);
    header->resizeSection(1, 400);

    auto* legendLabel = new QLabel(legend.join(QStringLiteral("<br>")), this);
    legendLabel->setObjectName(QStringLiteral("lblNamesLegend"));
    legendLabel->setTextFormat(Qt::RichText);

    auto* buttons = new QDialogButtonBox(this);
    auto* close = buttons->addButton(QStringLiteral("&Затваряне"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("cmdNamesClose"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(counts);
    layout->addWidget(m_list, 1);
    layout->addWidget(legendLabel);
    layout->addWidget(buttons);
    resize(1000, 560);
}

// Returns the plan, or nothing when the user stopped it or memory ran out; only the lack of memory
// brings a message. On an early way out the job's destructor stops and joins the worker, so the
// catalogue is not in use after the return.
std::optional<TransferPlan> PlanWithProgress(Catalogue& catalogue, const Settings& settings,
                                             QWidget* parent) {
    PlanJob job(catalogue, settings);
    {
        // A quick plan shows no window; keys and clicks wait for it, paints do not.
        QEventLoop wait;
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        // Looks every 5 ms, so a quick plan is noticed almost at once, while a longer one leaves
        // this loop after 300 ms.
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (job.Done() || clock.elapsed() >= kQuietStartMs)
                wait.quit();
        });
        poll.start(5);
        // A job that ran without a thread is already done here and needs no loop.
        if (!job.Done())
            wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The wait ends for either reason, so the job is asked again; a window opens only for a plan
    // still being made.
    if (!job.Done()) {
        // A negative total turned into size_t would become a huge number, so it is raised to 0
        // first.
        PlanProgressWindow progress(job, static_cast<size_t>(std::max(0, MatchTotal(catalogue))),
                                    parent);
        if (progress.exec() != QDialog::Accepted)
            job.Stop();
    }
    // Take comes before OutOfMemory, because its join makes the plain flag final and readable from
    // this thread.
    std::optional<TransferPlan> plan = job.Take();
    if (job.OutOfMemory()) {
        ShowMessage(parent, {"Няма достатъчно памет за имената на " +
                                 std::to_string(MatchTotal(catalogue)) + " произведения.",
                             "Грешка", MessageIcon::Exclamation});
    }
    return plan;
}

}  // namespace pf::ui
