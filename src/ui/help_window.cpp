/*
 * Shows a fixed HTML text in a scrollable browser above a close button. The text is compiled in,
 * so the window needs no file and has no state; the constructor does all the work and the caller
 * runs the dialog.
 */
#include "ui/help_window.h"

#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/look.h"

namespace pf::ui {
namespace {

// The tags are written with &lt; and &gt;, because the browser would take a bare <TITLE> for
// markup and not display it. The raw string keeps backslashes and quotes as typed, but it ends at
// the first closing bracket followed by a straight double quote, so the text must not contain that
// pair. The keys described here are handled in MainWindow::eventFilter and the list button's
// handler; a change there needs a change in this text.
const char* const kHelpHtml = R"(
<h3>Критерии за търсене</h3>
<p>Всеки критерий има поле <b>„Търсене на:“</b> и поле <b>„С изключение на:“</b>. Избират се
произведенията, които отговарят на първото поле и не отговарят на второто. Празно поле не
участва. Големи и малки букви не се различават.</p>
<ul>
<li><b>,</b> или <b>!</b> — „или“: <i>Вълев, Йонков</i> намира произведенията и на двамата.</li>
<li><b>&amp;</b> — „и“: <i>Илков &amp; Петров</i> намира общите им произведения.</li>
<li>Текстовото търсене намира и части от думи: <i>фантаст</i> намира „научна фантастика“.</li>
<li><b>*</b> — само звездичка отговаря на всяка непразна стойност.</li>
<li>Числа (година, номер, оценка, брой оценки): <b>-</b> задава диапазон, напр.
<i>1992, 2001-2003</i>; произведенията без оценка имат оценка 0.</li>
<li>Дата на добавяне: въведете дати „От:“ и „До:“ (напр. 01.01.2010); двете граници се
включват.</li>
</ul>
<p>Полетата за националност, форма и етикет се попълват от списък с бутона „...“.
След промяна на критериите натиснете <b>„Прилагане на филтъра“</b> (или Enter).</p>
<h3>Тагове в оформлението на имената</h3>
<p>Имената на файловете и редовете на списъка се съставят от шаблон с тагове, напр.
<i>&lt;FL&gt;\&lt;AUTHOR&gt;\&lt;SERIE&gt;\&lt;AUTHOR&gt; - &lt;SL&gt; - &lt;SN.&gt;
&lt;TITLE&gt;</i>. Знакът <b>\</b> отделя папките. Кликване върху таг в раздела
„Оформление“ го добавя на мястото на курсора в последно избраното поле за оформление.</p>
<ul>
<li>&lt;ID&gt;, &lt;ID5&gt; … &lt;ID8&gt; — номер на произведението (с допълване с нули);
&lt;01000&gt; — група от по 1000 номера.</li>
<li>&lt;AUTHOR&gt;, &lt;FAUTHOR&gt;, &lt;FL&gt; — автори, първи автор, първа буква.</li>
<li>&lt;TITLE&gt;, &lt;SERIE&gt;, &lt;SN&gt;, &lt;SN.&gt;, &lt;SL&gt; — заглавие, поредица, номер
в поредицата, инициали на поредицата.</li>
<li>&lt;YEAR&gt;, &lt;TYPE&gt;, &lt;LABEL&gt;, &lt;SLABEL&gt;, &lt;TRANS&gt; — година, форма,
етикети, етикет от критерия, преводачи.</li>
<li>&lt;RATING_0&gt; … &lt;RATING_5&gt;, &lt;NRATING&gt; — оценка и брой оценки.</li>
<li>&lt;ADDED&gt;, &lt;ADDED_M&gt;, &lt;ADDED_Y&gt; — дата на добавяне; &lt;APPDIR&gt; — папката на
програмата.</li>
</ul>
<h3>Клавиши</h3>
<p>Enter — прилагане на филтъра; Esc — изход (настройките се запазват); Ctrl+F12 — списък с
пътища на файловете във вид „.mobi“ по оформлението на целта; Ctrl+клик върху
„Експортиране на списък“ — същото по оформлението по подразбиране.</p>
<p>Tab и Shift+Tab минават през всички полета и бутони подред; интервал или Enter върху „...“,
връзка или таг действа като кликване. Alt и подчертаната буква натиска бутона или отваря
раздела и страницата на филтъра.</p>
)";

}  // namespace

// The size is a starting size, not a fixed one: the layout gives the extra room to the text when
// the user enlarges the window.
HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(QStringLiteral("Помощ"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    SetBackground(this, kWindowColour);
    resize(TwipSize(8295, 8295));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QTextBrowser(this);
    text->setHtml(QString::fromUtf8(kHelpHtml));
    layout->addWidget(text);
    // The empty rectangle makes MakeButton skip fitting the caption to a width that is not known
    // yet. The layout places the button, and the fixed size below keeps it from being stretched.
    auto* close = MakeButton(this, QStringLiteral("cmdClose"), QStringLiteral("Затвори"), {});
    close->setFixedSize(TwipSize(1695, 495));
    // MakeButton switches autoDefault off, so Enter closes the window because of this line.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

}  // namespace pf::ui
