#pragma once
// Where every window sits on the desktop, and that it fits there.
//
// InstallWindowPlaces() (once, after the QApplication exists) watches every window of
// the program that has an object name: when it shows for the first time its remembered
// geometry and splitter positions are put back; whenever it hides (closing hides) they
// are kept, in the [windows] group of tqrmon-windows.ini in the settings folder
// (WindowPlacesPath()). Each time a window shows it is kept on the screen: never larger
// than the screen's free area, and moved back onto a screen when its place lies off every
// screen there is now (a screen unplugged since). Boxes and file dialogs are left to Qt.
//
// A window whose content may be larger than a small screen builds its layout on
// ScrollBody(this): the content then scrolls when the window is made smaller than it.
#include <QScrollArea>
#include <QString>

class QWidget;

void InstallWindowPlaces();

// The program's own windows, named: their places are kept. Boxes, file, input and
// progress dialogs and menus come and go where Qt puts them.
bool KeepsPlace(const QWidget* window);

// <settings folder>/tqrmon-windows.ini; tests may point it elsewhere.
QString WindowPlacesPath();
void SetWindowPlacesPath(const QString& path);

// Kept now / put back now (the event filter calls these; tests may too).
void RememberPlace(QWidget* window);
bool RestorePlace(QWidget* window);

// Makes `window` no larger than the free area of the screen it is on (or the primary
// screen) and moves it so that it lies on that screen whole.
void KeepOnScreen(QWidget* window);

// A feature window with a top-level life of its own: it does not stay above `owner`,
// nor minimise with it, yet is destroyed with it. (`owner` closes it on exit.)
void MakeIndependent(QWidget* window, QWidget* owner);
// The same, giving the window back: `return Independent(new TDrvStatus(node, &form), &form);`
template <class Window>
Window* Independent(Window* window, QWidget* owner) {
    MakeIndependent(window, owner);
    return window;
}

// The widget the window lays its content out on: a frameless scroll area fills the
// window, sized to the content as long as the screen allows.
QWidget* ScrollBody(QWidget* window);

// A scroll area that asks for its content's whole size (QScrollArea caps its hint).
class FitScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
