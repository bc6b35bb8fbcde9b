#pragma once
// frmCountry: a list with tick boxes from one section of the main INI file, through which the
// nationality, form and label fields are filled.

#include <QDialog>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QListWidget;

namespace pf::ui {

class CountryPicker : public QDialog {
    Q_OBJECT
  public:
    explicit CountryPicker(QWidget* parent = nullptr);

    void AddEntry(const QString& shown, bool ticked);
    QListWidget* List() const { return m_list; }
    // Ticks every entry (or none), then goes back to the top with the mark on entry 0.
    void TickAll(bool ticked);
    void GoToTop();

  private:
    QListWidget* m_list = nullptr;  // lstCountry
};

enum class PickColumn { Keys, Values };

// Fills `field` from `section` of the main INI file: entries whose key or value (as `column`
// says) occurs in the field start ticked; "Избор" writes the ticked ones joined with ", ".
// A missing or empty section, like any failure, shows nothing and leaves the field alone.
void GetCountry(QWidget* parent, QLineEdit* field, const std::string& mainIniPath,
                std::string_view section, PickColumn column);

}  // namespace pf::ui
