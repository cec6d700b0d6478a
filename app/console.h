#pragma once

#include <QString>

// Gives the process's texts on standard output and standard error somewhere
// to go, before anything is written. A Windows GUI program has no console of
// its own: standard handles that were handed over (a pipe, a file) are kept;
// missing ones are taken from the console of the parent process, when there
// is one. Both streams are switched to binary, so every text leaves with the
// same bytes as elsewhere (a line feed stays one byte). A no-op elsewhere.
void attachStandardStreams();

// Shows a start-up error that standard error cannot carry to anyone: a
// Windows GUI program started without a console and without redirected
// handles (from Explorer, a shortcut) writes its standard error nowhere, so
// there the text is also shown in a message box with the given title, and
// the call returns when the box is closed. With a console attached, with
// standard error going to a pipe or a file, or in a window station nobody
// sees (a service), nothing is shown. A no-op elsewhere.
void showWhereNoConsole(const QString &title, const QString &text);
