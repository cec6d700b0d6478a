#include "report.h"

#include "messages.h"
#include "standardoutput.h"
#include "texts.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Not owned: nothing here deletes the object, so it must outlive its use or be replaced by
// nullptr.
MessageBoxes *g_boxes = nullptr;

bool boxesShown()
{
    return g_boxes && g_boxes->shown();
}

void writeTo(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void writeTo(FILE *stream, const QString &text)
{
    writeTo(stream, text.toLocal8Bit());
}

// Writes a short text to standard output only when that cannot block.
void writeWithoutWaiting(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    // The direct write bypasses the stdio buffer, so text still held there must go out first to
    // keep the order.
    std::fflush(stdout);
    writeOutputWithoutWaiting(bytes.constData(), bytes.size());
}
}

void setMessageBoxes(MessageBoxes *boxes)
{
    g_boxes = boxes;
}

void fatalError(const QString &text)
{
    if (boxesShown())
        g_boxes->critical(text);
    else
        writeTo(stderr, text + QLatin1Char('\n'));
    std::fflush(nullptr);
    std::exit(1);
}

void showInformation(const QString &text)
{
    if (boxesShown())
        g_boxes->information(text);
    else
        writeTo(stdout, text);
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

void showVersion()
{
    writeTo(stdout, versionText() + QLatin1Char('\n'));
    std::fflush(nullptr);
    std::exit(0);
}

void showWarning(const QString &text)
{
    writeTo(stderr, text + QLatin1Char('\n'));
}

void showWarning(const QByteArray &text)
{
    writeTo(stderr, text + '\n');
}

void announceStatus(const QString &text)
{
    if (statusLineUnseen())
        writeWithoutWaiting(text + QLatin1Char('\n'));
}

bool statusLineUnseen()
{
    return !g_boxes || g_boxes->statusLineUnseen();
}
