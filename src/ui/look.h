#pragma once
// The program's look: its colours, sizes given in twips (15 to a pixel on a 96-dpi screen,
// scaled with the screen), the picture and the small widget makers every window uses.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>

class QAbstractButton;
class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace pf::ui {

inline const QColor kWindowColour(192, 255, 255);
inline const QColor kButtonColour(128, 255, 255);
inline const QColor kFrontColour(255, 255, 0);
inline const QColor kLinkColour(0, 0, 255);
inline const QColor kShadowColour(192, 192, 192);
inline const QColor kBarColour(0, 255, 255);
inline const QColor kFocusColour(0, 0, 160);

// The caption of every OK button; Qt's own dialogs get theirs from its Bulgarian translation.
inline const char* const kOkCaption = "Добре";

// The program's default message title.
inline const char* const kProgramTitle = "pavrenta.filter";

int Twips(int twips);
QRect TwipRect(int x, int y, int width, int height);
QSize TwipSize(int width, int height);

// Fusion style (it draws the palette's button colour), the default font for every window and
// Qt's own Bulgarian texts (standard buttons, the system's dialogs) when they are installed.
void ApplyLook(QApplication& app);

QIcon ProgramIcon();
QPixmap ProgramPicture(QSize size);

// Centres the window on the available area of its screen, after FitOnScreen.
void CentreOnScreen(QWidget* window);
// No window is larger than the available area or placed outside it: a window with a layout
// is made smaller, one with fixed places gets its content in a scroll area of the size that
// fits; then it is moved inside. FitInside takes the area, for tests.
void FitOnScreen(QWidget* window);
void FitInside(QWidget* window, const QRect& available);

// The wait cursor for work that takes a moment on the window thread.
class BusyCursor {
  public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

void SetBackground(QWidget* widget, const QColor& colour);
void SetButtonColour(QWidget* button, const QColor& colour);
QColor ButtonColour(const QWidget* button);

QFont HeadingFont();

// A caption as it is drawn: a single "&" marks the Alt letter and is not shown, "&&" shows one.
QString DrawnCaption(const QString& caption);

// A caption wider than its button (the system font may be wider than the original's) is drawn
// a little smaller rather than cut.
void FitCaption(QPushButton* button);

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption,
                        const QRect& place);
QLabel* MakeLabel(QWidget* parent, const QString& caption, const QRect& place, bool bold = false);

}  // namespace pf::ui
