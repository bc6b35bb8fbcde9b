/*
 * Turns design sizes into pixels, sets up the application's style, font and texts, and makes and
 * fits widgets. ApplyLook is meant for the application as a whole; the other functions work on the
 * widget they are given. Fitting runs from FitOnScreen to FitInside, which shrinks a window with a
 * layout or hands one with fixed places to ScrollContent, and then places it. The scale is read
 * from the primary screen at each conversion, so nothing is cached between calls.
 */
#include "ui/look.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTranslator>
#include <algorithm>

namespace pf::ui {
namespace {

// 96 dpi gives 1.0 and 120 dpi gives 1.25. Without a screen, or with a density that is not
// positive, sizes are left unscaled.
double ScreenScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

// Fusion with a focus mark that shows on the cyan buttons: a dark frame inside the button
// that has the keyboard focus, and the same colour for every other focus rectangle.
class FocusFrameStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // The button is painted first and the frame over it; the other way round the button's face
        // would cover the frame.
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton && option->state.testFlag(State_HasFocus))
            DrawFrame(painter, option->rect.adjusted(3, 3, -3, -3));
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Replaces the style's own focus rectangle, so the base class is not called for this
        // element.
        if (element == PE_FrameFocusRect) {
            DrawFrame(painter, option->rect);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

  private:
    static void DrawFrame(QPainter* painter, const QRect& rect) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(kFocusColour, 2));
        painter->setBrush(Qt::NoBrush);
        // A pen two pixels wide straddles its line, so the rectangle is drawn one pixel further in
        // to keep the stroke inside. The surrounding save and restore leave the caller's pen and
        // brush as they were.
        painter->drawRect(rect.adjusted(1, 1, -1, -1));
        painter->restore();
    }
};

}  // namespace

// Adding 0.5 before the cut to int rounds a non-negative size to the nearest pixel: at 96 dpi 100
// twips are 6.67, then 7.17, then 7.
int Twips(int twips) {
    return static_cast<int>(twips / 15.0 * ScreenScale() + 0.5);
}

// Place and size are rounded separately, so two neighbouring rectangles can miss each other by a
// pixel: at 96 dpi 7 and 7 twips give 0 and 0, while 14 give 1.
QRect TwipRect(int x, int y, int width, int height) {
    return QRect(Twips(x), Twips(y), Twips(width), Twips(height));
}

QSize TwipSize(int width, int height) {
    return QSize(Twips(width), Twips(height));
}

void ApplyLook(QApplication& app) {
    // The proxy style takes ownership of the Fusion style, and the application takes ownership of
    // the proxy.
    if (QStyle* fusion = QStyleFactory::create("Fusion"))
        app.setStyle(new FocusFrameStyle(fusion));
    QFont font = app.font();
    font.setPointSize(8);
    app.setFont(font);
    app.setWindowIcon(ProgramIcon());
    // Must outlive this function once installed, so it belongs to the application; if the file
    // cannot be loaded it is deleted at once.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_bg"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

QIcon ProgramIcon() {
    // The drawing is rendered anew for each size, so small icons are not scaled down from a large
    // one.
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(ProgramPicture(QSize(side, side)));
    return icon;
}

QPixmap ProgramPicture(QSize size) {
    QSvgRenderer renderer(QStringLiteral(":/images/pavrenta.svg"));
    QPixmap pixmap(size);
    // A new pixmap has undefined content; without the fill the strips beside the picture would
    // show it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Keep the picture's proportions inside the box.
    const QSizeF drawn = renderer.defaultSize().scaled(size, Qt::KeepAspectRatio);
    // Centres the picture: one twice as wide as high in a 64 by 64 box becomes 64 by 32 and starts
    // 16 pixels down.
    const QRectF box((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2,
                     drawn.width(), drawn.height());
    renderer.render(&painter, box);
    return pixmap;
}

namespace {

const QScreen* ScreenOf(const QWidget* window) {
    if (const QScreen* screen = window->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

// The title bar and borders the window manager adds, or a fair guess before the first show.
QSize FrameExtra(const QWidget* window) {
    if (window->isVisible() && window->frameGeometry().size() != window->size())
        return window->frameGeometry().size() - window->size();
    return QSize(Twips(120), Twips(480));
}

// Moves every child into a container that keeps the window's old size, inside a scroll area.
void ScrollContent(QWidget* window, QSize fitting) {
    const QSize full = window->size();
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("scrolledContent"));
    container->setPalette(window->palette());
    container->setAutoFillBackground(true);
    // A copy of the list, because setParent below removes children from the window's own list
    // during the loop.
    const QObjectList children = window->children();
    for (QObject* child : children) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Timers, layouts and the like are not widgets and stay with the window, as do child
        // dialogs, which are windows of their own.
        if (widget == nullptr || widget->isWindow())
            continue;
        // setParent hides a widget and resets its position, so both are noted first. isHidden is
        // asked rather than isVisible, since before the window's first show no child counts as
        // visible.
        const QRect place = widget->geometry();
        const bool shown = !widget->isHidden();
        widget->setParent(container);
        widget->setGeometry(place);
        widget->setVisible(shown);
    }
    container->setFixedSize(full);
    // Created after the loop, so that the area is not moved into its own content.
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("scrollFit"));
    area->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: Tab goes from control to control and scrolls to each.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(container);
    window->setMinimumSize(0, 0);
    window->setFixedSize(fitting);
    area->setGeometry(window->rect());
    area->show();
}

}  // namespace

void FitInside(QWidget* window, const QRect& available) {
    const QSize extra = FrameExtra(window);
    // At least one pixel each way, so that a frame larger than the area cannot give a negative
    // size.
    const QSize room = (available.size() - extra).expandedTo(QSize(1, 1));
    const QSize size = window->size();
    if (size.width() > room.width() || size.height() > room.height()) {
        // A scroll bar for one direction takes room from the other; add it where there is some.
        const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // A 753 by 569 window in a room of 1000 by 500 with a 16-pixel bar becomes 769 by 569 and
        // is then cut to 769 by 500.
        QSize fitting = size;
        if (size.height() > room.height())
            fitting.rwidth() += bar;
        if (size.width() > room.width())
            fitting.rheight() += bar;
        fitting = fitting.boundedTo(room);
        if (window->layout() != nullptr) {
            // The old minimum could be above the fitting size and would make resize stop short of
            // it.
            window->setMinimumSize(window->minimumSize().boundedTo(fitting));
            window->setMaximumSize(room);
            window->resize(fitting);
        } else if (window->findChild<QScrollArea*>(QStringLiteral("scrollFit"),
                                                   Qt::FindDirectChildrenOnly) == nullptr) {
            // Reached once per window: on a later call the area is found by its name and the
            // window is just placed again.
            ScrollContent(window, fitting);
        }
    }
    const QSize outer = window->size() + extra;
    QPoint place = available.center() - QPoint(outer.width() / 2, outer.height() / 2);
    // right() is left + width - 1, hence the + 1. The left edge is applied last, so it wins when
    // the window is still too wide; the same holds for the top.
    place.setX(
        std::max(available.left(), std::min(place.x(), available.right() - outer.width() + 1)));
    place.setY(
        std::max(available.top(), std::min(place.y(), available.bottom() - outer.height() + 1)));
    window->move(place);
}

void FitOnScreen(QWidget* window) {
    if (const QScreen* screen = ScreenOf(window))
        FitInside(window, screen->availableGeometry());
}

void CentreOnScreen(QWidget* window) {
    // FitInside already centres the window within the area before it limits the place.
    FitOnScreen(window);
}

BusyCursor::BusyCursor() {
    // Qt keeps override cursors on a stack, so nested objects work as long as each set has its
    // restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    // A child widget does not paint its Window colour unless it fills its background itself.
    widget->setAutoFillBackground(true);
}

void SetButtonColour(QWidget* button, const QColor& colour) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    button->setPalette(palette);
}

QColor ButtonColour(const QWidget* button) {
    return button->palette().color(QPalette::Button);
}

QFont HeadingFont() {
    QFont font = QApplication::font();
    font.setPointSize(12);
    font.setBold(true);
    return font;
}

// "&Open" gives "Open" and "A && B" gives "A & B"; a lone "&" at the very end has nothing to mark
// and is kept.
QString DrawnCaption(const QString& caption) {
    QString drawn;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        drawn += caption[i];
    }
    return drawn;
}

// Leaves 360 twips for the margins and shrinks in quarter points, stopping at 6. The font carries
// over from line to line, so the widest line sets the size for the whole caption.
void FitCaption(QPushButton* button) {
    QFont font = button->font();
    const int room = button->width() - Twips(360);
    for (const QString& line : DrawnCaption(button->text()).split(QLatin1Char('\n'))) {
        while (QFontMetrics(font).horizontalAdvance(line) > room && font.pointSizeF() > 6.0)
            font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    button->setFont(font);
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption,
                        const QRect& place) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    // In a dialog push buttons are autoDefault from the start, and Enter could press whichever has
    // the focus; a caller turns it on for the button it wants.
    button->setAutoDefault(false);
    SetButtonColour(button, kButtonColour);
    if (place.isValid())
        FitCaption(button);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, const QRect& place, bool bold) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(place);
    // Plain text, so that a caption with "<" in it is not taken for markup.
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

}  // namespace pf::ui
