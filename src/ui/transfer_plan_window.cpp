#include "ui/transfer_plan_window.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/look.h"

namespace pf::ui {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TransferPlanWindow::TransferPlanWindow(const std::vector<PlannedCopy>& plan, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmNames"));
    setWindowTitle(QString::fromUtf8(kPlanWindowTitle));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                   Qt::WindowMaximizeButtonHint);
    SetBackground(this, kWindowColour);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lblNamesSummary"));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lstNames"));
    m_list->setHeaderLabels(
        {QStringLiteral("Източник"), QStringLiteral("Цел"), QStringLiteral("Бележка")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(true);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(QHeaderView::Interactive);

    int missing = 0;
    int existing = 0;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(plan.size()));
    for (const PlannedCopy& copy : plan) {
        QStringList notes;
        if (copy.sourceMissing) {
            notes << QString::fromUtf8(kPlanNoSource);
            ++missing;
        }
        if (copy.targetExists) {
            notes << QString::fromUtf8(kPlanTargetExists);
            ++existing;
        }
        auto* item = new QTreeWidgetItem(
            {FromUtf8(copy.source), FromUtf8(copy.target), notes.join(QStringLiteral(", "))});
        // Long paths are read whole in the tool tip.
        item->setToolTip(0, item->text(0));
        item->setToolTip(1, item->text(1));
        if (!notes.isEmpty()) {
            for (int column = 0; column < 3; ++column)
                item->setForeground(column, QColor(160, 0, 0));
        }
        items << item;
    }
    m_list->addTopLevelItems(items);
    for (int column = 0; column < 3; ++column)
        m_list->resizeColumnToContents(column);

    m_summary->setText(
        QStringLiteral("Произведения: %1; без източник: %2; със съществуваща цел: %3")
            .arg(plan.size())
            .arg(missing)
            .arg(existing));

    auto* buttons = new QDialogButtonBox(this);
    auto* close = buttons->addButton(QStringLiteral("&Затваряне"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("cmdNamesClose"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(900, 520);
}

}  // namespace pf::ui
