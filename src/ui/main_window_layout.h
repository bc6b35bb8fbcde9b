#pragma once
// The main window's layout as tables of rows: the left column, the controls of the tabs
// "Директории" and "Оформление" with the tag table and its tool tips, and the six filter pages.
// Only the controls are made here, in the order that gives the keyboard focus its path; the
// window finds them by name and connects its behaviour (main_window.cpp).

#include <span>

#include "ui/country_picker.h"

class QRect;
class QStackedWidget;
class QWidget;

namespace pf::ui {

inline constexpr int kTabCount = 3;
inline constexpr int kTagCount = 20;

// A "..." label beside a criterion field, which fills the field from a section of the main INI
// file.
struct PickerRow {
    const char* name;
    const char* field;
    const char* section;
    PickColumn column;  // what is written into the field: the entries' keys or values
};
std::span<const PickerRow> Pickers();

struct MainLayout {
    QStackedWidget* tabs;   // fraTab0 to fraTab2
    QStackedWidget* pages;  // fraFilter0 to fraFilter5
};

// Makes every control of the main window inside `window`.
MainLayout BuildMainLayout(QWidget* window);

// Fits the main window into the available area of a small or high-dpi screen: the left
// column's actions stay in view (its picture gives up room first) and only the tabs scroll.
// Where even the actions cannot fit, the whole content scrolls (FitOnScreen). Then the window
// is placed inside the area.
void FitMainWindow(QWidget* window, const MainLayout& layout, const QRect& available);
void FitMainWindowOnScreen(QWidget* window, const MainLayout& layout);

}  // namespace pf::ui
