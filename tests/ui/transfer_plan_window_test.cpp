/*
 * Checks the transfer plan window, its path shortening and its planner. The window tests hand a
 * plan to the window and read it back through the list's model and the named labels, so they
 * depend on no mouse or screen position. The planner tests fill temporary source and target
 * folders and call PlanWithProgress, which returns a plan or, after a stop, nothing. Slow work is
 * waited for through the event loop, so a signal spy or modal watcher has to be in place before
 * the call that starts it.
 */
#include <filesystem>

#include <QAbstractItemModel>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "filter/filter_run.h"
#include "support/temp_dir.h"
#include "support/works.h"
#include "ui/transfer_plan_window.h"
#include "ui_fixture.h"

namespace {

using pf::PlanStatus;

// Five pairs over four statuses, with New at both ends (rows 0 and 4). The repeated status shows
// whether a sort keeps equal rows in order, and makes the number of colours (4) differ from the
// number of rows (5).
pf::TransferPlan FourStatuses() {
    pf::TransferPlan plan;
    plan.Add(1, "/lib/00001.fb2", "/out/Първа.fb2.zip", PlanStatus::New);
    plan.Add(3, "/lib/00003.fb2", "/out/Трета.fb2.zip", PlanStatus::NoSource);
    plan.Add(4, "/lib/00004.fb2", "/out/Четвърта_1.fb2.zip", PlanStatus::Numbered);
    plan.Add(7, "/lib/00007.fb2", "/out/Седма.fb2.zip", PlanStatus::Skipped);
    plan.Add(8, "/lib/00008.fb2", "/out/Осма.fb2.zip", PlanStatus::New);
    return plan;
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

class TransferPlanWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Every pair with its status in a colour of its own, the counts on top and the legend.
    void showsEveryPairWithItsStatusTheCountsAndTheLegend() {
        const pf::TransferPlan plan = FourStatuses();
        pf::ui::TransferPlanWindow window(FourStatuses());
        const auto* list = window.findChild<QTableView*>("lstNames");
        QVERIFY(list);
        const QAbstractItemModel* model = list->model();
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QString("Състояние"));
        QSet<QRgb> colours;
        for (int i = 0; i < 5; ++i) {
            const auto at = static_cast<size_t>(i);
            QCOMPARE(model->index(i, 0).data().toString(), Text(plan.Source(at)));
            QCOMPARE(model->index(i, 1).data().toString(), Text(plan.Target(at)));
            QCOMPARE(model->index(i, 1).data(Qt::ToolTipRole).toString(), Text(plan.Target(at)));
            QCOMPARE(model->index(i, 2).data().toString(), Text(pf::StatusText(plan.Status(at))));
            const QColor colour = model->index(i, 2).data(Qt::ForegroundRole).value<QColor>();
            QCOMPARE(colour, pf::ui::StatusColour(plan.Status(at)));
            colours.insert(colour.rgb());
        }
        // The two New rows share a colour, so five rows give four entries; fewer would mean that
        // two statuses look alike.
        QCOMPARE(colours.size(), 4);

        QCOMPARE(window.findChild<QLabel*>("lblNamesSummary")->text(), QString("Произведения: 5"));
        const struct {
            const char* label;
            PlanStatus status;
            int count;
        } counts[] = {{"lblNamesNew", PlanStatus::New, 2},
                      {"lblNamesNumbered", PlanStatus::Numbered, 1},
                      {"lblNamesSkipped", PlanStatus::Skipped, 1},
                      {"lblNamesNoSource", PlanStatus::NoSource, 1}};
        const QString legend = window.findChild<QLabel*>("lblNamesLegend")->text();
        for (const auto& c : counts) {
            const auto* label = window.findChild<QLabel*>(c.label);
            QVERIFY2(label, c.label);
            const QString name = Text(pf::StatusText(c.status));
            // Only the end of the text is compared, because the colour, checked below as #rrggbb,
            // stands in front of the name and count.
            QVERIFY2(label->text().endsWith(name + ": " + QString::number(c.count)),
                     qPrintable(label->text()));
            QVERIFY(label->text().contains(pf::ui::StatusColour(c.status).name()));
            QVERIFY2(legend.contains(name), qPrintable(name));
            QVERIFY(legend.contains(pf::ui::StatusColour(c.status).name()));
        }
    }

    // A click on a header sorts by that column, stable in both directions; a large plan is
    // sorted on a worker and shown when ready.
    void sortsByAColumnAlsoALargePlan() {
        pf::ui::TransferPlanWindow window(FourStatuses());
        QAbstractItemModel* model = window.findChild<QTableView*>("lstNames")->model();
        const auto column = [&](int c) {
            QStringList texts;
            for (int i = 0; i < model->rowCount(); ++i)
                texts << model->index(i, c).data().toString();
            return texts;
        };
        const QStringList sources = column(0);
        model->sort(2, Qt::AscendingOrder);
        // Ascending order is New, Numbered, Skipped, NoSource. Rows 0 and 4 are both New and stay
        // in plan order.
        QCOMPARE(column(0),
                 (QStringList{sources[0], sources[4], sources[2], sources[3], sources[1]}));
        model->sort(2, Qt::DescendingOrder);
        // Only the statuses turn round: row 0 still comes before row 4. Simply reversing the
        // ascending result would put 4 first.
        QCOMPARE(column(0),
                 (QStringList{sources[1], sources[3], sources[2], sources[0], sources[4]}));
        model->sort(1, Qt::AscendingOrder);
        QCOMPARE(column(1).first(), QString("/out/Осма.fb2.zip"));
        // Column -1 takes the sorting away and brings back the plan's own order.
        model->sort(-1, Qt::AscendingOrder);
        QCOMPARE(column(0), sources);

        pf::TransferPlan large;
        constexpr int kRows = 30000;
        for (int i = 0; i < kRows; ++i) {
            // Targets count down while sources count up: i = 0 gives 0 and 30000, i = 29999 gives
            // 29999 and 1. Sorting by target has to bring the last row first, and its source shows
            // that the pair moved as one.
            large.Add(static_cast<size_t>(i + 1), "/lib/" + std::to_string(i) + ".fb2",
                      "/out/" + std::to_string(kRows - i) + ".fb2", PlanStatus::New);
        }
        pf::ui::TransferPlanWindow big(std::move(large));
        QAbstractItemModel* bigModel = big.findChild<QTableView*>("lstNames")->model();
        // The spy exists before sort() so that it can't miss the signal. The signal is named as a
        // string because the base class, the only type known here, doesn't declare it.
        QSignalSpy sorted(bigModel, SIGNAL(sorted()));
        bigModel->sort(1, Qt::AscendingOrder);
        // wait() counts only signals that come after it starts, so the sort has to report after
        // sort() has returned.
        QVERIFY(sorted.wait(20000));
        QCOMPARE(bigModel->index(0, 1).data().toString(), QString("/out/1.fb2"));
        QCOMPARE(bigModel->index(0, 0).data().toString(), QString("/lib/29999.fb2"));
        QCOMPARE(bigModel->rowCount(), kRows);
    }

    // A long path loses the middle of its folders, never its file name and number.
    void aLongPathKeepsItsFileName() {
        const QFontMetrics metrics(QApplication::font());
        const QString name = "/Книга с дълго заглавие - 0012345.fb2.zip";
        const QString path = "/media/четец/Библиотека/Автори/Иван Петров/Поредица" + name;
        // Half the path leaves room for some folders; the other two widths leave none for the
        // ellipsis beside the name. The name still has to come back whole, so the result may be
        // wider than asked: the width gives way, not the name.
        for (const int width :
             {metrics.horizontalAdvance(path) / 2, metrics.horizontalAdvance(name), 10}) {
            const QString shown = pf::ui::ElidePath(path, metrics, width);
            QVERIFY2(shown.endsWith(name), qPrintable(shown));
            QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        }
        const QString shown = pf::ui::ElidePath(path, metrics, metrics.horizontalAdvance(path) / 2);
        QVERIFY(shown.startsWith("/"));
        QVERIFY(shown.size() < path.size());
        QVERIFY(metrics.horizontalAdvance(shown) <= metrics.horizontalAdvance(path) / 2);
        // A path exactly as wide as the space is returned untouched.
        QCOMPARE(pf::ui::ElidePath(path, metrics, metrics.horizontalAdvance(path)), path);
    }

    // A small selection is planned on the worker and handed over without a window of its own.
    void aQuickPlanComesBackWithoutAProgressWindow() {
        pf::test::TempDir program, source, target;
        pf::Catalogue catalogue =
            pf::test::CatalogueOf({{.title = "Първа"}, {.title = "Втора"}}, {}, program.internal());
        pf::test::MarkSelected(catalogue, {1, 2});
        pf::Settings settings;
        settings.dirSource = source.path().string();
        settings.dirTarget = target.path().string();
        settings.extension = ".fb2";
        settings.sourceFormat = "<ID>";
        settings.targetFormat = "<TITLE>";
        source.Write("1.fb2", "first");
        target.Write("Втора.fb2", "there before");
        const std::optional<pf::TransferPlan> plan =
            pf::ui::PlanWithProgress(catalogue, settings, nullptr);
        QVERIFY(plan);
        QCOMPARE(plan->Size(), size_t{2});
        QCOMPARE(plan->Status(0), PlanStatus::New);
        // Work 2 has no source file, yet its status is Skipped: an existing target counts before a
        // missing source.
        QCOMPARE(plan->Status(1), PlanStatus::Skipped);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A long plan shows its count and "Стоп"; a stop ends it and leaves no window.
    void aStopEndsALongPlanAndLeavesNoWindow() {
        pf::test::TempDir program, source, target;
        // Enough works that planning them takes well over the quiet start on any machine.
        constexpr size_t kWorks = 200000;
        pf::Catalogue catalogue =
            pf::test::CatalogueOf({}, {.title = "Книга"}, program.internal(), kWorks);
        catalogue.filter = {.activeCriteria = 0, .matchTotal = static_cast<int32_t>(kWorks)};
        pf::Settings settings;
        settings.dirSource = source.path().string();
        settings.dirTarget = target.path().string();
        settings.extension = ".fb2";
        settings.sourceFormat = "<ID>";
        settings.targetFormat = "<ID>";
        QString shown;
        // Set up before PlanWithProgress, which blocks while the progress window is open; the
        // watcher fires inside that call. The captured locals outlive it.
        pf::test::WhenModal([&](QWidget* window) {
            shown = window->objectName();
            const auto* number = window->findChild<QLabel*>("lblNumber");
            QVERIFY(number &&
                    number->text().endsWith(QString::fromUtf8("200\u00A0000 произведения")));
            window->findChild<QPushButton*>("cmdStop")->click();
        });
        const std::optional<pf::TransferPlan> plan =
            pf::ui::PlanWithProgress(catalogue, settings, nullptr);
        QCOMPARE(shown, QString("frmNamesProgress"));
        // A stop gives no plan at all, not the part planned so far.
        QVERIFY(!plan);
        QVERIFY(!QApplication::activeModalWidget());
        // Counts the entries of the target folder: planning must leave it empty.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(target.path()),
                               std::filesystem::directory_iterator()),
                 0);
    }
};

// Supplies main() with the QApplication that the windows need. The moc file is included because
// the Q_OBJECT class stands in a .cpp file.
QTEST_MAIN(TransferPlanWindowTest)
#include "transfer_plan_window_test.moc"
