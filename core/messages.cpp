/*
 * Each function returns one text for the user, looked up with QCoreApplication::translate in the
 * same context; where values are known, arg puts them in after the lookup, so a translation can
 * place them in another order. The context, the English text and the third argument together form
 * the lookup key. Changing any of them, even in spelling or spacing, separates the text from its
 * existing translations. Nothing is cached, so a text follows the translators installed when it is
 * requested.
 */
#include "messages.h"

#include "runsettings.h"
#include "texts.h"

#include <QCoreApplication>

QString optionNotNumberText(const QString &option, const QString &word)
{
    // Both values go in with one arg call. Chained calls would also replace a %2 typed by the user
    // inside the first value.
    return QCoreApplication::translate("DUZODI", "Option '%1' argument must be a decimal number (got '%2')",
                                       "%1 is an option name")
        .arg(option, word);
}

QString optionMissingArgumentText(const QString &option)
{
    return QCoreApplication::translate("DUZODI", "No argument to '%1' option", "%1 is an option name")
        .arg(option);
}

QString optionRepeatedText(const QString &option)
{
    return QCoreApplication::translate("DUZODI", "'%1' option used more than once", "%1 is an option name")
        .arg(option);
}

QString bindFailedText(int port)
{
    // A plain %1 formats the number without group separators, so 7777 stays 7777 in every locale.
    return QCoreApplication::translate("DUZODI", "Failed to bind to port %1", "%1 is a port number").arg(port);
}

QString fileNotFoundText(const QString &path)
{
    return QCoreApplication::translate("DUZODI", "cannot find file '%1'", "%1 is a file name").arg(path);
}

QString pixmapConversionText()
{
    return QCoreApplication::translate("DUZODI", "cannot convert pixmap from image", "Fatal Error messae");
}

QString usageText()
{
    QString text = QCoreApplication::translate(
                       "DUZODI",
                       "%1 - %2 \n"
                       "Receives execution traces on a socket port (default is 7777).\n"
                       "Traces are delimited by one byte (default is 94 that is ASCII ^).\n"
                       "\n"
                       "Usage: duzodi [options] [files]\n"
                       "  where options are:\n"
                       "      -p|--port <decimal-port-number>: default is 7777\n"
                       "      -d|--delimiter <decimal-value-of-delimiter-byte>: default is 94 (ASCII ^)\n"
                       "      -o|--oneshot: to exit when first client closes\n"
                       "      -h|--help: this help\n"
                       "      -s|--status [<status-file>]: to write the status file when the connection "
                       "closes, default file is duzodi.log\n"
                       "  and files are dynamic files where traces are to be split\n"
                       "  defaults file names are:\n",
                       "First part of Usage;; %1 is the Product Name; %2 the Tool Name")
                       .arg(productFullName(), toolName());
    // The help gets one line per row, with the same index selecting file name and row name, so a
    // row added below RowCount appears by itself.
    for (int c = 0; c < RowCount; ++c) {
        text += QCoreApplication::translate("DUZODI", "      %1 for %2 datas\n", "%1 is a file name, %2 a tool name")
                    .arg(RunSettings::defaultResultFileName(c), rowName(c));
    }
    // Appended after the last arg call, so a percent sign in this part would be shown as it is.
    text += QCoreApplication::translate(
        "DUZODI",
        "\n"
        "Examples:\n"
        "> duzodi\n"
        "> duzodi --port 7778 --delimiter 95 -o c:\\temp\\coverage.tio c:\\temp\\trace.tdf c:\\temp\\results.spt\n",
        "Second Part of Usage;;");
    return text;
}

QString splitNoticeText()
{
    return QCoreApplication::translate("DUZODI",
                                       "%1 - %2 \n"
                                       "Some lines have not been recognized during the split.\n"
                                       "File %3 contains lines to split when duzodi ends.\n"
                                       "\n")
        .arg(productFullName(), toolName(), RunSettings::defaultResultFileName(SPT));
}

QString readyTextTemplate()
{
    // Returned with both placeholders open: the caller must fill in the port first and the
    // delimiter second.
    return QCoreApplication::translate("DUZODI", "Ready on port %1 [ASCII %2 is delimiter]",
                                       "%1 is the port number; %2 the ascii value of delimiter character");
}

QString connectedText()
{
    return QCoreApplication::translate("DUZODI", "Connected", "Message during connection process");
}
