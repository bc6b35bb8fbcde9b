#pragma once
// frmResult: the works of the last filter run as template lines, sorted by one of eight keys,
// exported or opened for reading.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "results/book_look.h"
#include "results/result_list.h"
#include "ui/background.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace pf::ui {

class ResultWindow : public QDialog {
    Q_OBJECT
  public:
    // extensionChosen copies the extension box's choice into the main window's box.
    ResultWindow(Catalogue& catalogue, const Settings& settings,
                 std::function<void(const QString&)> extensionChosen, QWidget* parent = nullptr);
    ~ResultWindow() override;

    void SortBy(int option);
    void EditTemplate();
    void Export();
    void OpenSelected();
    const std::vector<std::string>& Lines() const { return m_lines; }
    // "Показани: N от M": the lines shown against the works the filter selected.
    QString CountText() const;

    // For tests: run on the worker before each book is read (to hold a read as a share that
    // stopped answering would).
    using LookHook = std::function<void()>;
    static void SetLookHook(LookHook hook);

    // A sort of more works than are shown runs on a worker; the list is filled when it ends.
    bool Sorting() const { return m_sortWork.Running(); }

  signals:
    // The book pane shows what was read for the selected line's work.
    void bookShown(qulonglong row);
    // The list was filled again after a sort.
    void sorted(int option);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void FillList();
    // The look inside the selected line's book: the name is found here, the file read on a
    // worker; the newest selection wins.
    void LookAtSelected();
    void ShowBook(const BookLook& look);
    void ClearBook(const QString& note);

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

    QLabel* m_cover = nullptr;               // lblCover
    QLabel* m_bookFacts = nullptr;           // lblBookFacts: genres and file size
    QPlainTextEdit* m_annotation = nullptr;  // txtAnnotation
    QLabel* m_bookNote = nullptr;            // lblBookNote: why nothing (or not all) is shown
    BackgroundWork m_lookWork;
    size_t m_lookRow = 0;
    BackgroundWork m_sortWork;
    std::vector<BackgroundWork> m_abandonedSorts;
};

}  // namespace pf::ui
