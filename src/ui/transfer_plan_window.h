#pragma once
// frmNames: the names of a copy before it runs, source beside target for every selected work,
// with the works whose source is missing and the targets that exist already marked.

#include <QDialog>
#include <vector>

#include "transfer/transfer_plan.h"

class QLabel;
class QTreeWidget;

namespace pf::ui {

inline constexpr char kPlanWindowTitle[] = "Имена преди копирането";
inline constexpr char kPlanNoSource[] = "няма източник";
inline constexpr char kPlanTargetExists[] = "целта съществува";

class TransferPlanWindow : public QDialog {
    Q_OBJECT
  public:
    explicit TransferPlanWindow(const std::vector<PlannedCopy>& plan, QWidget* parent = nullptr);

  private:
    QTreeWidget* m_list = nullptr;  // lstNames
    QLabel* m_summary = nullptr;    // lblNamesSummary
};

}  // namespace pf::ui
