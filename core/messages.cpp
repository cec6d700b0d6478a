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
    for (int c = 0; c < RowCount; ++c) {
        text += QCoreApplication::translate("DUZODI", "      %1 for %2 datas\n", "%1 is a file name, %2 a tool name")
                    .arg(RunSettings::defaultResultFileName(c), rowName(c));
    }
    text += QCoreApplication::translate(
        "DUZODI",
        "\n"
        "Examples:\n"
        "> duzodi\n"
        "> duzodi --port 7778 --delimiter 95 -o c:\\temp\\coverage.tio c:\\temp\\trace.tdf c:\\temp\\results.spt\n",
        "Second Part of Usage;;");
    // The options the receiver adds come after the usage as it always was.
    text += usageMoreText();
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

QString usageMoreText()
{
    return QCoreApplication::translate(
        "DUZODI",
        "\n"
        "More options:\n"
        "      -V|--version: the name and version, then exit status 0\n"
        "      --port-file <file>: write the port number and a line feed to <file> once listening\n"
        "      --listen <address>: listen on this IPv4 or IPv6 address alone, default is every local address\n"
        "      --quiet: no progress line and no summary on standard error\n"
        "Exit status 3: a run that lost lines or status records (summary on standard error).\n",
        "Options beyond the usage above; the option names and <file> stay as they are");
}

QString optionEmptyArgumentText(const QString &option)
{
    return QCoreApplication::translate("DUZODI", "Option '%1' argument must be a file name (got '')",
                                       "%1 is an option name")
        .arg(option);
}

QString portFileFailedText(const QString &path, const QString &reason)
{
    return QCoreApplication::translate("DUZODI", "Cannot write the port file '%1': %2",
                                       "%1 is a file name; %2 the reason")
        .arg(path, reason);
}

QString notRegularFileText()
{
    return QCoreApplication::translate("DUZODI", "it exists and is not a regular file",
                                       "The reason why a port file is not written");
}

QString ignoredWordText(const QString &word)
{
    return QCoreApplication::translate("DUZODI",
                                       "duzodi: '%1' ignored: it is neither an option nor a result file name "
                                       "(.rio .tpf .tqf .tio .tdf .spt)",
                                       "%1 is a word of the command line")
        .arg(word);
}

QString optionNotAddressText(const QString &option, const QString &word)
{
    return QCoreApplication::translate("DUZODI", "Option '%1' argument must be an IPv4 or IPv6 address (got '%2')",
                                       "%1 is an option name")
        .arg(option, word);
}

QString portOutOfRangeText()
{
    return QCoreApplication::translate("DUZODI", "Out of range: a port is a number from 0 to 65535",
                                       "Why a port cannot be bound");
}

QString portInUseText()
{
    return QCoreApplication::translate("DUZODI", "Address in use: another program listens on this port",
                                       "Why a port cannot be bound");
}

QString portAccessText(int port)
{
    return port > 0 && port < 1024
        ? QCoreApplication::translate("DUZODI", "Permission denied: a port below 1024 needs administrator rights",
                                      "Why a port cannot be bound")
        : QCoreApplication::translate("DUZODI", "Permission denied", "Why a port cannot be bound");
}

QString addressNotAvailableText(const QString &address)
{
    return QCoreApplication::translate("DUZODI", "Address not available: %1 is no address of this machine",
                                       "Why a port cannot be bound; %1 is an IP address")
        .arg(address);
}

QString portInUseByConnectionText()
{
    return QCoreApplication::translate("DUZODI",
                                       "Address in use: a connection of another program holds this port",
                                       "Why a port cannot be bound: no program listens on it, but a connection "
                                       "uses it as its own port");
}

QString linesInFileText(const QString &file, qint64 lines)
{
    return QCoreApplication::translate("DUZODI", "%1 %2", "%1 is a file name; %2 the lines written into it")
        .arg(file, QString::number(lines));
}

QString progressText(int clients, const QString &lines, const QString &megabytesPerSecond)
{
    return QCoreApplication::translate("DUZODI", "clients: %1; lines: %2; %3 MB/s",
                                       "The live status line; %1 is a number of clients; %2 lists files with "
                                       "their lines, or 0; %3 a rate in megabytes a second")
        .arg(QString::number(clients), lines, megabytesPerSecond);
}

QString runSummaryText(qint64 written, const QString &lines, qint64 lost, qint64 bytes, const QString &seconds)
{
    return QCoreApplication::translate("DUZODI",
                                       "duzodi: run summary: lines written: %1%2; lines lost: %3; bytes: %4; "
                                       "duration: %5 s",
                                       "%1 is a number of lines; %2 lists files with their lines in brackets, "
                                       "or is empty; %3 a number of lines; %4 of bytes; %5 of seconds")
        .arg(QString::number(written), lines, QString::number(lost), QString::number(bytes), seconds);
}

QString endedBySignalText(const QString &signal, qint64 written)
{
    return QCoreApplication::translate("DUZODI", "duzodi: ended by %1: lines written: %2",
                                       "%1 is a signal name (SIGTERM); %2 the lines written since the start")
        .arg(signal, QString::number(written));
}

QString serviceStatusText(int clients, qint64 written)
{
    return QCoreApplication::translate("DUZODI", "clients connected: %1; lines written: %2",
                                       "The service's status line; %1 is a number of clients; %2 of lines")
        .arg(QString::number(clients), QString::number(written));
}

QString rowToolTipText(const QString &file, qint64 lines)
{
    return QCoreApplication::translate("DUZODI", "%1\nlines written: %2",
                                       "A row's tooltip; %1 is a file name; %2 a number of lines")
        .arg(file, QString::number(lines));
}
