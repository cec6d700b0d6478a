#include "timestamp.h"

#include <cstdio>
#include <cstring>

QByteArray traceTimestamp(std::time_t when)
{
    static const char days[7][4] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char months[12][4] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::tm t {};
#ifdef _WIN32
    localtime_s(&t, &when); // the C runtime's thread-safe form, arguments swapped
#else
    localtime_r(&when, &t);
#endif
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 80 print as Jan and 1980.
    const int n = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", days[t.tm_wday % 7],
                                months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                                t.tm_year + 1900);
    // n excludes the terminating zero.
    return QByteArray(text, n);
}

QByteArray traceTimestamp()
{
    // The text changes once a second, and a client that streams date lines
    // asks for it a million times as often: each thread keeps the last one,
    // in plain storage (a thread's objects with destructors are not safe
    // with every C runtime's thread ends).
    struct Last
    {
        std::time_t when;
        int size;
        char text[64];
    };
    thread_local Last last = { -1, 0, {} };
    const std::time_t now = std::time(nullptr);
    if (now != last.when) {
        const QByteArray text = traceTimestamp(now);
        const int n = int(qMin<qsizetype>(text.size(), qsizetype(sizeof last.text)));
        std::memcpy(last.text, text.constData(), size_t(n));
        last.size = n;
        last.when = now;
    }
    return QByteArray(last.text, last.size);
}
