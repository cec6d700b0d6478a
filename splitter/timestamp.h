#pragma once

#include <QByteArray>

#include <ctime>

// The 24-character local time text "Wed Jan 02 02:03:55 1980", with English
// names whatever the locale.
QByteArray traceTimestamp(std::time_t when);
QByteArray traceTimestamp();
