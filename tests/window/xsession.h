#pragma once

// A small X11 client for the tests: finds a program's windows on a display,
// reads what a user or a window manager would see of them, and asks them to
// close as a window manager does.

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

class XSession
{
public:
    using Window = unsigned long;

    // Connects to the display (":n"); isOpen() tells whether it worked.
    explicit XSession(const QString &display);
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The top-level windows of the process that are mapped (shown).
    QList<Window> shownWindowsOf(qint64 pid);
    // The title in UTF-8 (_NET_WM_NAME), else the plain WM_NAME.
    QString title(Window window);
    // The class of WM_CLASS, which docks match with a desktop entry's
    // StartupWMClass.
    QString windowClass(Window window);
    // Position and size on the screen.
    QRect geometry(Window window);
    // The smallest and largest sizes the window allows; invalid when unset.
    QSize minimumSize(Window window);
    QSize maximumSize(Window window);
    // Sends WM_DELETE_WINDOW, the close request of the window's title bar.
    bool requestClose(Window window);

private:
    void *m_display = nullptr;
};
