#pragma once

#include <QByteArray>
#include <QString>

// Process-wide texts, set during start-up and read-only afterwards.

QByteArray programPath();
void setProgramPath(const char *argv0);

QString toolName();
void initToolName();

QString rowName(int channel);
// Fills the row names, then the line-prefix table.
void initRowNames();

// Composed once, on first request.
QString windowCaption();

// "duzodi" and the version, as --version says them; not translated.
QString versionText();

QString productShortName();
QString productFullName();
