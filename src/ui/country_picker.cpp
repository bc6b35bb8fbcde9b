/*
 * Lets the user tick entries of an INI section and writes the ticked ones into a text field.
 * GetCountry reads the section, tests each entry against the field's present text to set its tick,
 * and runs the dialog modally. On acceptance it rebuilds the whole field from the ticks, so text
 * that matched no entry is not kept.
 */
#include "ui/country_picker.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "config/ini.h"
#include "criteria/criteria.h"
#include "naming/cleanup.h"
#include "ui/look.h"

namespace pf::ui {

CountryPicker::CountryPicker(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmCountry"));
    setWindowTitle(QStringLiteral("Избор"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(TwipSize(6375, 5535));
    SetBackground(this, kWindowColour);

    MakeLabel(this, QStringLiteral("Държава:"), TwipRect(240, 120, 3975, 255));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lstCountry"));
    m_list->setGeometry(TwipRect(240, 390, 3975, 4905));

    auto* choose = MakeButton(this, QStringLiteral("cmdClose"), QStringLiteral("Избор"),
                              TwipRect(4440, 390, 1695, 495));
    choose->setDefault(true);
    choose->setAutoDefault(true);
    auto* all = MakeButton(this, QStringLiteral("cmdAll"), QStringLiteral("Избор всички"),
                           TwipRect(4440, 1080, 1695, 495));
    auto* none = MakeButton(this, QStringLiteral("cmdNone"), QStringLiteral("Избор нищо"),
                            TwipRect(4440, 1680, 1695, 495));
    auto* cancel = MakeButton(this, QStringLiteral("Command1"), QStringLiteral("Отказ"),
                              TwipRect(4440, 4800, 1695, 495));
    CentreOnScreen(this);
    connect(choose, &QPushButton::clicked, this, &QDialog::accept);
    connect(all, &QPushButton::clicked, this, [this] { TickAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { TickAll(false); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CountryPicker::AddEntry(const QString& shown, bool ticked) {
    auto* item = new QListWidgetItem(shown, m_list);
    // Replaces the default flags, which would also let the entry be dragged; row order must stay
    // as added, because GetCountry finds an entry's text by its row.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void CountryPicker::TickAll(bool ticked) {
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    GoToTop();
}

void CountryPicker::GoToTop() {
    if (m_list->count() == 0)
        return;
    m_list->scrollToTop();
    m_list->setCurrentRow(0);
}

void GetCountry(QWidget* parent, QLineEdit* field, const std::string& mainIniPath,
                std::string_view section, PickColumn column) {
    std::string fieldText = field->text().toStdString();
    const auto entries = ReadIniSection(mainIniPath, section);
    if (!entries || entries->empty())
        return;
    // One blank on either side of a comma is removed, so "a , b" becomes "a ,b" here and "a,b"
    // after the next call.
    ReplaceAll(fieldText, ", ", ",");
    ReplaceAll(fieldText, " ,", ",");

    CountryPicker picker(parent);
    // Each entry is a criterion tested on the field's text, in the form the language reads it
    // (trimmed, "!" and "," as "|"); that form is the one written back.
    std::vector<std::string> written;
    // Each pass adds one list row and one element of written, so row i and written[i] belong to
    // the same entry. Skipping an entry in only one of them would write the wrong texts.
    for (const ReplacementEntry& entry : *entries) {
        std::string text = column == PickColumn::Keys ? entry.from : entry.to;
        NormalizeCriterion(text);
        const bool ticked = CompiledCriterion(text, false).MatchesText(fieldText);
        // The list shows the value even when column is Keys; the key is then what is matched and
        // written back.
        picker.AddEntry(QString::fromStdString(entry.to), ticked);
        written.push_back(std::move(text));
    }
    picker.GoToTop();
    // Cancelling or closing the dialog leaves the field as it was.
    if (picker.exec() != QDialog::Accepted)
        return;

    std::string joined;
    for (int i = 0; i < picker.List()->count(); ++i) {
        if (picker.List()->item(i)->checkState() != Qt::Checked)
            continue;
        if (!joined.empty())
            joined += ',';
        joined += written[static_cast<size_t>(i)];
    }
    // With rows 0 and 2 ticked and the texts "a", "b" and "c", joined is "a,c" and the field gets
    // "a, c". With nothing ticked the field is emptied.
    ReplaceAll(joined, ",", ", ");
    field->setText(QString::fromStdString(joined));
}

}  // namespace pf::ui
