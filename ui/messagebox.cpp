#include "messagebox.h"

#include "messages.h"
#include "texts.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "standardoutput.h"

#include <cstdio>
#include <cstdlib>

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

// Writes a short text to standard output only when that cannot block.
void writeWithoutWaiting(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fflush(stdout);
    writeOutputWithoutWaiting(bytes.constData(), bytes.size());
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
