// Draws every window of the program into PNG files, to look at them without clicking through:
//   window_pictures <folder>
// The README's screenshot is the main window's picture from here.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "transfer/transfer_run.h"
#include "ui/country_picker.h"
#include "ui/directory_chooser.h"
#include "ui/help_window.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"
#include "ui/reader_catalogue_page.h"
#include "ui/result_window.h"
#include "ui/startup_window.h"
#include "ui/statistics_window.h"
#include "ui/transfer_plan_window.h"
#include "ui_fixture.h"

namespace {

// Shows the window, lets the event loop deliver its pending layout and paint work, then renders
// the widget itself into folder/name.png. Without processEvents the grab could catch a window that
// has not settled. The window stays shown, so callers hide it before going on, and each name must
// differ or the later picture replaces the earlier one.
void Save(QWidget* window, const QString& folder, const QString& name) {
    window->show();
    QApplication::processEvents();
    window->grab().save(folder + "/" + name + ".png");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    pf::ui::ApplyLook(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // mkpath also creates missing parent folders and is content when the folder already exists.
    QDir().mkpath(out);

    pf::test::ProgramFolder folder;
    folder.WriteSmallLibrary();
    folder.WriteUserIni(
        "[Settings]\nDirSource=/home/reader/library\nDirTarget=/home/reader/books\n"
        "Author=Азаров ! Кларов\nLabel=научна фантастика\nYear=1950-1960\n");
    // Declared before the windows that receive them, so they are destroyed after those windows.
    pf::Catalogue catalogue;
    pf::Settings settings;
    pf::test::MessageLog quiet;

    pf::ui::StartupWindow splash(true);
    // With the timer stopped, the splash is advanced by the 70 explicit ticks below and not by
    // elapsed time.
    splash.Timer().stop();
    splash.SetBuildProgress(42.5f);
    for (int i = 0; i < 70; ++i)
        splash.Tick();
    Save(&splash, out, "startup");
    splash.hide();

    // The fixture's files and user ini must be written before this call. A null window ends the
    // run with only the startup picture made.
    const auto window = pf::test::OpenMainWindow(folder, catalogue, settings);
    if (!window)
        return 1;
    pf::ui::MainWindow& main = *window;
    // Tabs 0 and 1 get one picture each. Tab 2 gets six, one for each filter page, so it has a
    // loop of its own.
    for (int tab = 0; tab < 2; ++tab) {
        main.ShowTab(tab);
        Save(&main, out, QString("main-tab%1").arg(tab));
    }
    main.ShowTab(2);
    for (int page = 0; page < 6; ++page) {
        main.ShowFilterPage(page);
        Save(&main, out, QString("main-filter%1").arg(page));
    }
    main.ShowTab(0);
    Save(&main, out, "main");
    // The reader catalogue served from the folders tab.
    auto* readers = main.findChild<pf::ui::ReaderCataloguePage*>("fraReaderCatalogue");
    // Set before StartServing, so that the password path already points into the fixture's folder.
    pf::ui::ReaderCataloguePage::SetPasswordPath(folder.Dir().internal("password"));
    readers->StartServing();
    QElapsedTimer waited;
    waited.start();
    // Events are pumped in slices of at most 50 ms, since the start can only finish while the loop
    // runs. After 30 seconds the picture is taken in whatever state the page has reached.
    while (readers->Starting() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Save(&main, out, "reader-catalogue");
    readers->StopServing();
    // Clicked as a user would, before the result window is built over the same catalogue and
    // settings.
    main.findChild<QPushButton*>("cmdFilter")->click();

    pf::ui::ResultWindow result(
        catalogue, settings, [](const QString&) {}, &main);
    Save(&result, out, "result");
    result.hide();

    pf::ui::CountryPicker picker(&main);
    // One entry is passed true and four false, so the picture holds both kinds. The string_view
    // makes this a comparison of text, not of pointers.
    for (const char* name : {"България", "САЩ", "Русия", "Великобритания", "Франция"})
        picker.AddEntry(QString::fromUtf8(name), std::string_view(name) == "САЩ");
    picker.GoToTop();
    Save(&picker, out, "picker");
    picker.hide();

    pf::ui::DirectoryChooser chooser(QString(), &main);
    Save(&chooser, out, "directory");
    chooser.hide();

    pf::ui::ProgressWindow progress(catalogue, settings, &main);
    // Grabbed without being shown, unlike the other windows: grab() can render a hidden widget.
    progress.grab().save(out + "/progress.png");

    // Four different numbers, so each can be told apart in the picture.
    pf::ui::StatisticsWindow statistics(pf::TransferStatistics{7, 3, 2, 1}, "/home/reader/books",
                                        "/home/reader/pavrenta.filter.err", &main);
    Save(&statistics, out, "statistics");
    statistics.hide();

    // The names window with every status, the packed names a copy writes.
    pf::TransferPlan plan;
    // The paths are relative here and get their roots in the loop below. Works 00312 and 00313
    // share author and title, so the second carries _1 and the status Numbered.
    const struct {
        const char* source;
        const char* target;
        pf::PlanStatus status;
    } names[] = {
        {"00001-01000/00012.fb2", "И/Иван Петров/Иван Петров - Ранни разкази.fb2.zip",
         pf::PlanStatus::New},
        {"00001-01000/00047.fb2", "И/Иван Петров/Иван Петров - Късни разкази.fb2.zip",
         pf::PlanStatus::Skipped},
        {"00001-01000/00048.fb2", "М/Мария Иванова/Мария Иванова - Писма.fb2.zip",
         pf::PlanStatus::NoSource},
        {"00001-01000/00311.fb2", "М/Мария Иванова/Мария Иванова - Дневник_1.fb2.zip",
         pf::PlanStatus::Numbered},
        {"00001-01000/00312.fb2", "Н/Никола Стоянов/Никола Стоянов - Пътуване до морето.fb2.zip",
         pf::PlanStatus::New},
        {"00001-01000/00313.fb2", "Н/Никола Стоянов/Никола Стоянов - Пътуване до морето_1.fb2.zip",
         pf::PlanStatus::Numbered},
    };
    // Rows are counted from 1.
    size_t row = 1;
    for (const auto& n : names) {
        plan.Add(row++, std::string("/home/reader/Библиотека/огледало/") + n.source,
                 std::string("/media/reader/ЧЕТЕЦ/Книги/") + n.target, n.status);
    }
    // The plan is moved into the window and must not be used afterwards.
    pf::ui::TransferPlanWindow namesWindow(std::move(plan), &main);
    Save(&namesWindow, out, "names");
    namesWindow.hide();

    pf::ui::HelpWindow help(&main);
    Save(&help, out, "help");
    return 0;
}
