#include "xsession.h"

// Xlib last: its macros (None, Bool, Status...) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// The header keeps the connection as void * so that files including it do not pull in Xlib and its
// macros.
Display *dpy(void *display)
{
    return static_cast<Display *>(display);
}

// A property of 32-bit items, as a list; empty when unset.
QList<unsigned long> cardinals(Display *display, Window window, const char *name)
{
    QList<unsigned long> values;
    const Atom property = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    // The length is counted in 32-bit units, so at most 1024 items are read. Any property type is
    // accepted; the format check below decides whether the data can be used.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success && data) {
        if (format == 32) {
            // Xlib hands over 32-bit items as an array of C longs, which take 8 bytes each on
            // 64-bit Linux, so reading them as 32-bit integers would give wrong values.
            const auto *items = reinterpret_cast<const unsigned long *>(data);
            for (unsigned long i = 0; i < count; ++i)
                values.append(items[i]);
        }
        XFree(data);
    }
    return values;
}
}

XSession::XSession(const QString &display)
{
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
}

XSession::~XSession()
{
    if (m_display)
        XCloseDisplay(dpy(m_display));
}

QList<XSession::Window> XSession::shownWindowsOf(qint64 pid)
{
    // Within the class, Window means XSession::Window; Xlib's own type needs the leading colons.
    QList<Window> found;
    Display *display = dpy(m_display);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are examined. These are the programs' own windows as long
    // as no window manager wraps them in frames.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        const QList<unsigned long> owner = cardinals(display, children[i], "_NET_WM_PID");
        // A window without the process id property yields an empty list and is passed over.
        if (owner.size() == 1 && qint64(owner.first()) == pid)
            found.append(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

QString XSession::windowClass(Window window)
{
    XClassHint hint = {};
    if (!XGetClassHint(dpy(m_display), window, &hint))
        return QString();
    const QString name = QString::fromLatin1(hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

QString XSession::title(Window window)
{
    Display *display = dpy(m_display);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QString text;
    // 4096 units of 32 bits allow a title of up to 16384 bytes.
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &data)
            == Success && data) {
        if (type == utf8 && format == 8)
            text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    // Tests for null, not empty: a _NET_WM_NAME that is set but empty counts as the title, and
    // WM_NAME is consulted only if no UTF-8 title could be read.
    if (text.isNull()) {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            text = QString::fromLatin1(name);
            XFree(name);
        }
    }
    return text;
}

QRect XSession::geometry(Window window)
{
    Display *display = dpy(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return {};
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The x and y in the attributes are relative to the parent window, so the window's own corner
    // (0, 0) is translated to root coordinates instead.
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QSize XSession::minimumSize(Window window)
{
    XSizeHints hints;
    long supplied = 0;
    // The flag tells whether the program set a minimum; without it the two fields carry no
    // meaning, and the default QSize returned is invalid.
    if (!XGetWMNormalHints(dpy(m_display), window, &hints, &supplied) || !(hints.flags & PMinSize))
        return {};
    return QSize(hints.min_width, hints.min_height);
}

QSize XSession::maximumSize(Window window)
{
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(dpy(m_display), window, &hints, &supplied) || !(hints.flags & PMaxSize))
        return {};
    return QSize(hints.max_width, hints.max_height);
}

// Returns whether the event could be sent, not whether the window closed; the program may still
// take its time or decline.
bool XSession::requestClose(Window window)
{
    Display *display = dpy(m_display);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, so this works without a window manager.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // Xlib buffers requests and nothing here waits for a reply, so without the flush the message
    // could stay unsent.
    XFlush(display);
    return sent;
}
