#pragma once
// frmNames: the names of a copy before it runs, source beside the name the copy writes for every
// selected work, with what becomes of each work, the count of each outcome and a legend. The
// names are made on a worker behind a progress window, so a large selection freezes nothing.

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "transfer/transfer_plan.h"
#include "ui/background.h"

class QFontMetrics;
class QLabel;
class QTableView;

namespace pf::ui {

inline constexpr char kPlanWindowTitle[] = "Имена преди копирането";

// A status's colour in the list and the legend, one apart from the other three.
QColor StatusColour(PlanStatus status);

// The path cut to `width` pixels in its folders' middle, with "…"; its file name (the part after
// the last "/") stays whole.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width);

// The plan's rows in the order of a column (the plan's own order for column -1), stable, so
// equal rows keep their plan order in either direction.
std::vector<uint32_t> PlanOrder(const TransferPlan& plan, int column, Qt::SortOrder order);

// The rows of the list, read from the plan as they come into view. A sort of many rows is made
// on a worker and shown when it is ready (sorted); a newer sort drops an older one.
class TransferPlanModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TransferPlanModel(std::shared_ptr<const TransferPlan> plan, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

  signals:
    void sorted();

  private:
    size_t PlanIndex(int row) const;
    void ShowOrder(std::vector<uint32_t> order);

    std::shared_ptr<const TransferPlan> m_plan;
    std::vector<uint32_t> m_order;  // empty: the plan's order
    BackgroundWork m_sorting;
};

class TransferPlanWindow : public QDialog {
    Q_OBJECT
  public:
    explicit TransferPlanWindow(TransferPlan plan, QWidget* parent = nullptr);

  private:
    std::shared_ptr<const TransferPlan> m_plan;
    QTableView* m_list = nullptr;  // lstNames
};

// The plan made on a worker. A quick one shows nothing meanwhile; a longer one shows the count of
// works planned and "Стоп", which ends it (nullopt) and leaves no window.
std::optional<TransferPlan> PlanWithProgress(Catalogue& catalogue, const Settings& settings,
                                             QWidget* parent);

}  // namespace pf::ui
