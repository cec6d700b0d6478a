/*
 * Keeps the process-wide texts in file-level variables, filled by the set and init functions and
 * handed out by the getters. Translation happens when the init functions run, so translators must
 * be installed before them. The caption includes the tool name, so initToolName must come before
 * the first windowCaption call.
 */
#include "texts.h"

#include "resultchannel.h"

#include <QCoreApplication>

QString productRowName(int channel);

namespace {
QByteArray g_programPath;
QString g_toolName;
QString g_rowName[RowCount];
QString g_caption;
}

QByteArray programPath() { return g_programPath; }
void setProgramPath(const char *argv0) { g_programPath = QByteArray(argv0 ? argv0 : ""); }

QString toolName() { return g_toolName; }

void initToolName()
{
    g_toolName = QCoreApplication::translate("DUZODI", "Trace Receiver", "This is the tool name");
}

QString rowName(int channel)
{
    // A channel outside the table gives a null string instead of reading past the array.
    return channel >= 0 && channel < RowCount ? g_rowName[channel] : QString();
}

void initRowNames()
{
    g_rowName[RIO] = QCoreApplication::translate("DUZODI", "Testing Tool", "This is a tool name");
    for (int c = TPF; c < RowCount; ++c)
        g_rowName[c] = productRowName(c);
}

QString versionText()
{
    return QStringLiteral("duzodi ") + QLatin1String(DUZODI_VERSION);
}

QString windowCaption()
{
    // A null caption means not yet composed; later changes to the names do not reach it.
    if (g_caption.isNull()) {
        // The maker's name carries its own trailing space, so the caption has two.
        g_caption = QStringLiteral("%1 %2 - %3")
                        .arg(QStringLiteral("Corvane "), productShortName(), toolName());
    }
    return g_caption;
}
