#pragma once

#include "runsettings.h"

#include <QStringList>

// The outcome of reading a command line: settings, a help request, or the
// text of the first option error from the left.
struct ParseResult
{
    enum Outcome { Run, Help, Error };
    Outcome outcome = Run;
    RunSettings settings;
    QString errorText;
};

// Reads the words after the program path (args[0] is the program path).
ParseResult parseOptions(const QStringList &args);

// True when the whole word matches the wildcard pattern, ignoring case.
bool matchesFilePattern(const QString &word, const QString &pattern);

QString composeReadyText(int port, unsigned char delimiter);
