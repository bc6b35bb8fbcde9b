#pragma once
// frmResult: the works of the last filter run as template lines, sorted by one of eight keys,
// exported or opened for reading.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "results/result_list.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QListWidget;

namespace pf::ui {

class ResultWindow : public QDialog {
    Q_OBJECT
  public:
    // extensionChosen copies the extension box's choice into the main window's box.
    ResultWindow(Catalogue& catalogue, const Settings& settings,
                 std::function<void(const QString&)> extensionChosen, QWidget* parent = nullptr);

    void SortBy(int option);
    void EditTemplate();
    void Export();
    void OpenSelected();
    const std::vector<std::string>& Lines() const { return m_lines; }
    // "Показани: N от M": the lines shown against the works the filter selected.
    QString CountText() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void FillList();

    Catalogue& m_catalogue;
    const Settings& m_settings;
    std::function<void(const QString&)> m_extensionChosen;
    ResultList m_list;
    std::vector<std::string> m_lines;
    QListWidget* m_texts = nullptr;  // lstTexts
    QComboBox* m_format = nullptr;   // cboFormat
    QButtonGroup* m_sort = nullptr;  // optSort
    QLabel* m_count = nullptr;       // lblCount
    std::vector<UserMessage> m_pending;
};

}  // namespace pf::ui
