// names_stall PROGRAM_FOLDER [old]
// Opens the names window over every work of the catalogue in PROGRAM_FOLDER (packing on, the
// source and target folders empty) and reports the longest time the window thread could not
// answer a 10 ms timer, while the names are made and while the window is shown, scrolled to
// the end, sorted by target and closed. With "old" the window is made as it was before: named
// on the window thread and an item for every work.
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "catalogue/load_catalogue.h"
#include "platform/paths.h"
#include "transfer/transfer_plan.h"
#include "ui/look.h"
#include "ui/transfer_plan_window.h"

namespace {

// The window as it was: every item made, every column measured, on the window thread.
void OldWindow(pf::Catalogue& catalogue, const pf::Settings& settings) {
    const std::optional<pf::TransferPlan> plan = pf::PlanTransfer(catalogue, settings);
    auto* list = new QTreeWidget;
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->setUniformRowHeights(true);
    QList<QTreeWidgetItem*> items;
    for (size_t i = 0; i < plan->Size(); ++i) {
        items << new QTreeWidgetItem(
            {QString::fromUtf8(plan->Source(i).data(), qsizetype(plan->Source(i).size())),
             QString::fromUtf8(plan->Target(i).data(), qsizetype(plan->Target(i).size())),
             QString()});
    }
    list->addTopLevelItems(items);
    for (int column = 0; column < 3; ++column)
        list->resizeColumnToContents(column);
    list->show();
    QTimer::singleShot(300, list, [list] { list->scrollToBottom(); });
    QTimer::singleShot(600, list, &QWidget::close);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    pf::ui::ApplyLook(app);
    if (argc < 2) {
        std::fprintf(stderr, "usage: names_stall PROGRAM_FOLDER [old]\n");
        return 2;
    }
    const bool old = argc > 2 && std::string(argv[2]) == "old";
    const std::string folder = pf::InternalPath(std::filesystem::absolute(argv[1]).string());
    pf::CatalogueLoad load = pf::LoadCatalogue(folder, ",");
    if (!load) {
        std::fprintf(stderr, "the catalogue cannot be loaded\n");
        return 1;
    }
    pf::Catalogue& catalogue = load.catalogue;
    catalogue.filter.activeCriteria = 0;
    catalogue.filter.matchTotal = static_cast<int32_t>(catalogue.works.WorkCount());
    pf::Settings settings;
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "names_stall";
    std::filesystem::create_directories(empty);
    settings.dirSource = (empty / "source").string();
    settings.dirTarget = (empty / "target").string();
    settings.extension = ".fb2";
    settings.compressFB2 = true;
    settings.sourceFormat = "<01000>\\<ID5>";
    settings.targetFormat = "<FL>\\<AUTHOR>\\<AUTHOR> - <TITLE>";

    QElapsedTimer clock, sinceTick;
    // The longest stalls while the names are made, and once the window is up (shown, scrolled
    // to the end, closed).
    qint64 planning = 0, showing = 0, shownAt = -1, sortAsked = 0, sortedAt = 0;
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [&] {
        qint64& longest = shownAt < 0 ? planning : showing;
        longest = std::max(longest, sinceTick.restart());
    });
    QTimer::singleShot(50, [&] {
        clock.start();
        if (old) {
            OldWindow(catalogue, settings);
            planning = std::max(planning, sinceTick.restart());
            shownAt = clock.elapsed();
            QTimer::singleShot(1500, &app, &QApplication::quit);
            return;
        }
        std::optional<pf::TransferPlan> plan =
            pf::ui::PlanWithProgress(catalogue, settings, nullptr);
        QElapsedTimer made;
        made.start();
        auto* window = new pf::ui::TransferPlanWindow(std::move(*plan));
        std::printf("the window made in %lld ms\n", static_cast<long long>(made.elapsed()));
        window->setAttribute(Qt::WA_DeleteOnClose);
        planning = std::max(planning, sinceTick.restart());
        window->show();
        shownAt = clock.elapsed();
        auto* list = window->findChild<QTableView*>("lstNames");
        QTimer::singleShot(300, window, [list] { list->scrollToBottom(); });
        // A click on the target's header: sorted on a worker, then shown from the top.
        QTimer::singleShot(400, window, [list, &clock, &sortAsked] {
            sortAsked = clock.elapsed();
            list->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
        });
        QObject::connect(list->model(), SIGNAL(sorted()), window, SLOT(close()));
        QObject::connect(window, &QObject::destroyed, &app, [&] {
            sortedAt = clock.elapsed();
            QTimer::singleShot(900, &app, &QApplication::quit);
        });
    });
    sinceTick.start();
    ping.start(10);
    app.exec();
    std::printf(
        "%s: %zu works, window shown after %lld ms; longest stall while naming %lld ms, "
        "with the window up %lld ms\n",
        old ? "before" : "after", catalogue.works.WorkCount(), static_cast<long long>(shownAt),
        static_cast<long long>(planning), static_cast<long long>(showing));
    if (!old)
        std::printf("sorted by target (on a worker) and closed after %lld ms\n",
                    static_cast<long long>(sortedAt - sortAsked));
    return 0;
}
