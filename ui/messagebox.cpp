#include "messagebox.h"

#include "messages.h"
#include "texts.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

bool isHeadless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

namespace {
bool g_boxesShown = false;

// Boxes go to the standard streams only where nobody could see them.
bool boxesShown()
{
    return g_boxesShown || !isHeadless();
}

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Writes a short text to standard output only when that cannot block: a
// reader that does not keep up loses the text, never the receiver its time.
// The descriptor may be shared with other processes, so it stays blocking.
void writeWithoutWaiting(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fflush(stdout);
    const int fd = ::fileno(stdout);
    qsizetype done = 0;
    while (done < bytes.size()) {
        struct pollfd ready = { fd, POLLOUT, 0 };
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
            return;
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}
}

void setBoxesShown(bool shown)
{
    g_boxesShown = shown;
}

void fatalError(const QString &text)
{
    if (!boxesShown()) {
        writeTo(stderr, text + QLatin1Char('\n'));
    } else {
        QMessageBox box(QMessageBox::Critical, windowCaption(), text, QMessageBox::Abort);
        box.exec();
    }
    std::fflush(nullptr);
    std::exit(1);
}

void showInformation(const QString &text)
{
    if (!boxesShown()) {
        writeTo(stdout, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, windowCaption(), text, QMessageBox::Ok);
    box.exec();
}

void showUsage(bool exitAfter)
{
    showInformation(usageText());
    if (exitAfter) {
        std::fflush(nullptr);
        std::exit(1);
    }
}

void showSplitNotice()
{
    showInformation(splitNoticeText());
}

void announceStatus(const QString &text)
{
    if (isHeadless())
        writeWithoutWaiting(text + QLatin1Char('\n'));
}
