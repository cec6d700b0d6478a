// Start-up steps that depend on the system: POSIX bodies.
#include "startup.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void provideStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken, and every lower one is open by now.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) {
            static const char text[] = "duzodi: cannot open /dev/null\n";
            if (::fcntl(2, F_GETFD) != -1)
                (void)!::write(2, text, sizeof text - 1);
            std::_Exit(1);
        }
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// Without a display server nobody sees a window: the offscreen platform,
// unless a platform was chosen.
void limitAllocatorPools()
{
#ifdef M_ARENA_MAX
    // Two pools: the threads that allocate most (framing, writing) take
    // turns in them without waiting noticeably.
    ::mallopt(M_ARENA_MAX, 2);
#endif
#ifdef M_MMAP_THRESHOLD
    // The receiver's buffers of 128 KiB and more are mapped on their own and
    // go back to the system when freed: left to the heap (where glibc moves
    // them once one is freed) they leave holes that still count as memory
    // in use, 10 MiB and more with many clients. The buffer pool keeps the
    // ones it reuses, so this costs no faults while a stream runs.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void chooseDefaultPlatform(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0 || std::strncmp(argv[i], "--platform=", 11) == 0)
            return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void ignoreWriteSignals()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

namespace {
// The platform Qt is going to load: the -platform argument, else
// QT_QPA_PLATFORM, else Qt's default for this system (X11, or Wayland in a
// Wayland session). A list of platforms to try is left to Qt.
QByteArray chosenPlatform(int argc, char **argv)
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (word[0] == '-' && word[1] == '-')
            ++word;
        if (std::strcmp(word, "-platform") == 0 && i + 1 < argc)
            platform = argv[++i];
        else if (std::strncmp(word, "-platform=", 10) == 0)
            platform = word + 10;
    }
    if (platform.isEmpty())
        return qgetenv("XDG_SESSION_TYPE") == "wayland" ? QByteArray("wayland") : QByteArray("xcb");
    if (platform.contains(';'))
        return QByteArray();
    // "xcb:option=value" names the platform before its options.
    const qsizetype colon = platform.indexOf(':');
    return colon < 0 ? platform : platform.left(colon);
}

// The display named by -display, else DISPLAY.
QByteArray chosenDisplay(int argc, char **argv)
{
    QByteArray display = qgetenv("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0)
            display = argv[++i];
    }
    return display;
}

// The check's own connection to the X server, kept open until Qt has its
// own: an X server that resets when its last client leaves (Xvfb without
// -noreset) would otherwise reset between the two, and Qt's connection
// would land in the reset and fail.
struct DisplayCheck
{
    void *library = nullptr;
    void *connection = nullptr;
    void (*disconnect)(void *) = nullptr;
} g_check;

// Whether an X server answers on display; true when that cannot be told
// (no X client library here: Qt's X11 platform could not load either).
bool displayReachable(const QByteArray &display)
{
    void *library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return true;
    using ConnectFn = void *(*)(const char *, int *);
    using HasErrorFn = int (*)(void *);
    using DisconnectFn = void (*)(void *);
    const auto connectTo = reinterpret_cast<ConnectFn>(::dlsym(library, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasErrorFn>(::dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<DisconnectFn>(::dlsym(library, "xcb_disconnect"));
    if (!connectTo || !hasError || !disconnect) {
        ::dlclose(library);
        return true;
    }
    void *connection = connectTo(display.isEmpty() ? nullptr : display.constData(), nullptr);
    const bool reachable = connection && hasError(connection) == 0;
    if (reachable) {
        g_check = { library, connection, disconnect };
        return true;
    }
    // A connection in error is still freed by xcb_disconnect.
    if (connection)
        disconnect(connection);
    ::dlclose(library);
    return false;
}
}

void requireReachableDisplay(int argc, char **argv, bool displayOptional)
{
    if (chosenPlatform(argc, argv) != "xcb")
        return;
    const QByteArray display = chosenDisplay(argc, argv);
    if (displayReachable(display))
        return;
    // The usage, the version and an option error are texts, not a window.
    if (displayOptional) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    const QByteArray text = "duzodi: cannot connect to display '" + display + "'\n";
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    std::exit(1);
}

void releaseDisplayCheck()
{
    if (!g_check.connection)
        return;
    g_check.disconnect(g_check.connection);
    ::dlclose(g_check.library);
    g_check = {};
}

void provideRuntimeDir()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // The folder Qt would fall back to, made here so Qt has nothing to warn
    // about on standard error, where only the receiver's own messages belong.
    // Only a directory of our own is used, never through a link; whatever
    // else has that name is left alone, and Qt then finds its own way.
    const QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/runtime-" + QByteArray::number(::getuid());
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return;
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status = {};
    const bool ours = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
    const bool usable = ours && ((status.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (usable)
        qputenv("XDG_RUNTIME_DIR", dir);
}
