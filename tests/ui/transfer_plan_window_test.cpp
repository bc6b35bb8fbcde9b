#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include "ui/transfer_plan_window.h"

class TransferPlanWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void showsEveryPairAndMarksWhatStandsInTheWay() {
        const std::vector<pf::PlannedCopy> plan = {
            {1, "/lib/1.fb2", "/out/Първа.fb2", false, false},
            {3, "/lib/3.fb2", "/out/Трета.fb2", true, false},
            {4, "/lib/4.fb2", "/out/Четвърта.fb2", false, true},
            {7, "/lib/7.fb2", "/out/Седма.fb2", true, true},
        };
        pf::ui::TransferPlanWindow window(plan);
        const auto* list = window.findChild<QTreeWidget*>("lstNames");
        QVERIFY(list);
        QCOMPARE(list->topLevelItemCount(), 4);
        const QString none;
        const QString noSource = QString::fromUtf8(pf::ui::kPlanNoSource);
        const QString exists = QString::fromUtf8(pf::ui::kPlanTargetExists);
        const QStringList notes = {none, noSource, exists, noSource + ", " + exists};
        for (int i = 0; i < 4; ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            QCOMPARE(item->text(0), QString::fromStdString(plan[i].source));
            QCOMPARE(item->text(1), QString::fromStdString(plan[i].target));
            QCOMPARE(item->text(2), notes[i]);
            QCOMPARE(item->toolTip(1), item->text(1));
        }
        const auto* summary = window.findChild<QLabel*>("lblNamesSummary");
        QCOMPARE(summary->text(), QString::fromUtf8("Произведения: 4; без източник: 2; "
                                                    "със съществуваща цел: 2"));
    }
};

QTEST_MAIN(TransferPlanWindowTest)
#include "transfer_plan_window_test.moc"
