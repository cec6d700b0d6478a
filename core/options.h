#pragma once

#include "runsettings.h"

#include <QByteArrayList>
#include <QStringList>

// The outcome of reading a command line: settings, a help or version
// request, or the text of the first option error from the left.
struct ParseResult
{
    enum Outcome { Run, Help, Version, Error };
    Outcome outcome = Run;
    RunSettings settings;
    QString errorText;
    // Words that begin with "-" and are neither an option nor a result
    // file name: ignored, as every such word, but worth naming to the user.
    QStringList ignoredWords;
    // --quiet: no progress line and no summary on standard error.
    bool quiet = false;
};

// Reads the words after the program path (args[0] is the program path),
// as the bytes the system passed: file names keep those bytes, whether or
// not they are valid in the local encoding.
ParseResult parseOptions(const QByteArrayList &args);
// The same for words given as text, converted to the local 8-bit encoding.
ParseResult parseOptions(const QStringList &args);

// True when the command line only asks for the usage or the version, so
// the receiver needs neither its installation tree nor a port.
bool asksForInformationOnly(const QByteArrayList &args);

// True when the whole word matches the wildcard pattern, ignoring case.
bool matchesFilePattern(const QString &word, const QString &pattern);

QString composeReadyText(int port, unsigned char delimiter);

// True when text is an IPv4 or IPv6 address to listen on.
bool isListenAddress(const QString &text);

// True for a port setting the server can listen on: 0 (the system chooses)
// to 65535. Any other number cannot be bound.
bool isTcpPort(int port);
