#pragma once
// frmMain: the left column of action buttons and the three tabs whose controls hold the live
// settings. The window writes every edit into the Settings it is given and shows what the core
// computes; it holds no filtering, naming or transfer logic of its own.

#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/saved_filters.h"
#include "config/settings.h"
#include "filter/filter_run.h"
#include "platform/instance_lock.h"
#include "results/list_export.h"
#include "ui/background.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace pf {
struct CriterionField;
}

namespace pf::ui {

class ReaderCataloguePage;
class ReleaseButton;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow(Catalogue& catalogue, Settings& settings, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Brings tab 0 to 2 (filter page 0 to 5) to the front; another index leaves every button
    // plain and moves nothing.
    void ShowTab(int index);
    void ShowFilterPage(int index);
    int FrontTab() const;
    int FrontFilterPage() const;

    void UpdateCriteriaMarks();
    // Enables the window; disables the three result buttons when `disable`, else enables them.
    void DisableResultButtons(bool disable);
    void ClearFilter();
    void InsertTag(int index);
    void RunFilter();
    void Exit();

    QLineEdit* Field(const char* name) const;
    // The box that last had the focus: txtInput, txtOutput or none.
    QComboBox* ActiveTemplateBox() const { return m_activeTemplateBox; }

    // Where links go; tests put a recorder here.
    static void SetLinkOpener(std::function<void(const QString&)> opener);

    // The count while typing: "Избрани: N от M" for the criteria as they stand, counted on a
    // worker from the first key; a count overtaken by an edit is never shown.
    QString LiveCountText() const;
    bool LiveCountRunning() const;
    // Runs on the worker after each count, before its result is handed over (tests make it
    // slow, so that edits overtake a finished count); it should return soon once `stop` is true.
    using CountHook = std::function<void(const std::atomic<bool>& stop)>;
    static void SetLiveCountHook(CountHook hook);

    // "Запазени филтри": the criteria on screen saved under a name, and the saved ones loaded
    // into the fields, renamed or deleted.
    void SaveFilter();
    void LoadFilter();
    void RenameFilter();
    void DeleteFilter();
    // The names of a copy before it runs.
    void ShowNames();

  signals:
    // Exit has saved the settings and closed the windows; the program ends.
    void exited();
    // The count while typing showed this text.
    void liveCountShown(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The control of a criterion field: a text box, or the check box.
    QLineEdit* FieldOf(const CriterionField& field) const;
    QCheckBox* CheckOf(const CriterionField& field) const;
    void FindControls();
    void ConnectControls();
    void BindSettings();
    void Start();
    void ShowSettings();
    void ShowCriteria();
    void ShowCriteria(const Criteria& criteria);
    void ScheduleLiveCount();
    void StartLiveCount();
    // Abandons a count and waits for its worker, before the catalogue is changed or the
    // window goes.
    void StopLiveCount();
    // Abandons the count in flight; it is waited for only by StopLiveCount.
    void AbandonLiveCount();
    void ShowLiveCount(const QString& text);
    // "Избрани: N от M" with the digits grouped.
    QString SelectedText(uint64_t selected) const;
    QString GroupedText(uint64_t count) const;
    std::optional<SavedFilters> SavedFiltersOrMessage();
    // Changes the saved filters under the writer lock, from the file as it is now; a failure is
    // shown. Nothing when the lock or the file could not be had or `change` gave up.
    std::optional<Status> ChangeSavedFilters(
        const std::function<std::optional<Status>(SavedFilters&)>& change);
    void FillSavedFilters(const QString& current);
    void ShowFiltersError(const Error& error);
    void UpdatePackVisibility();
    void ChooseFolder(QLineEdit* box);
    void OpenLink(const QLabel* link);
    void ShowHelp();
    void StartTransfer();
    void ShowResult();
    void ExportFromMain(ExportForm form);
    std::optional<InstanceLock> HoldWriterLock();

    Catalogue& m_catalogue;
    Settings& m_settings;
    bool m_exited = false;
    QMetaObject::Connection m_focusWatch;

    std::array<QPushButton*, 3> m_tabButtons{};
    std::array<QPushButton*, 6> m_pageButtons{};
    QStackedWidget* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    QPushButton* m_filter = nullptr;
    QPushButton* m_clearFilter = nullptr;
    QPushButton* m_showResult = nullptr;
    ReleaseButton* m_list = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_exit = nullptr;
    QLabel* m_libraryLink = nullptr;  // lblPavrenta
    QLabel* m_labelsLink = nullptr;   // lblLabels

    QLineEdit* m_dirSource = nullptr;
    QLineEdit* m_dirTarget = nullptr;
    QComboBox* m_format = nullptr;
    QCheckBox* m_packFB2 = nullptr;
    QCheckBox* m_convertEPUB = nullptr;
    QCheckBox* m_copyDoubled = nullptr;
    QCheckBox* m_moveFiles = nullptr;
    QButtonGroup* m_choice = nullptr;
    QComboBox* m_input = nullptr;
    QComboBox* m_output = nullptr;
    QCheckBox* m_inputTransliterate = nullptr;
    QCheckBox* m_inputSpaceReplace = nullptr;
    QCheckBox* m_outputTransliterate = nullptr;
    QCheckBox* m_outputSpaceReplace = nullptr;
    QComboBox* m_activeTemplateBox = nullptr;
    std::array<QLabel*, 20> m_tags{};

    QPushButton* m_names = nullptr;  // cmdNames
    QLabel* m_liveCount = nullptr;   // lblLiveCount
    QTimer* m_countTimer = nullptr;
    BackgroundWork m_count;
    std::vector<BackgroundWork> m_abandonedCounts;  // still ending; waited for before a change
    QString m_groupSeparator;
    QComboBox* m_savedFilters = nullptr;               // cboSavedFilters
    std::array<QPushButton*, 3> m_filterActions{};     // load, rename, delete
    ReaderCataloguePage* m_readerCatalogue = nullptr;  // fraReaderCatalogue
};

}  // namespace pf::ui
