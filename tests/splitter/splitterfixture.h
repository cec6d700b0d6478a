#pragma once

// A splitter writing into a fresh temporary directory, fed by the test as
// the trace server would feed it.

#include "tracesplitter.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace splittertest {

// The date of a dated line is the clock's: masked before comparing.
inline QByteArray maskDates(QByteArray bytes)
{
    static const QRegularExpression date(
        QStringLiteral("\"[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\""));
    QString text = QString::fromLatin1(bytes);
    text.replace(date, QStringLiteral("\"<date>\""));
    return text.toLatin1();
}

inline const char *const defaultNames[ChannelCount] = { "testing.rio", "zorbalt.tpf", "pellixlt.tqf",
                                                        "orbancov.tio", "tracer.tdf", "orbout.spt" };

struct Fixture
{
    QTemporaryDir dir;
    RunSettings settings;
    std::unique_ptr<TraceSplitter> splitter;

    // given: the channels named on the command line.
    explicit Fixture(QList<int> given = {}, unsigned char delimiter = 94)
    {
        settings.delimiter = delimiter;
        for (int c = 0; c < ChannelCount; ++c)
            setName(c, dir.filePath(QLatin1String(defaultNames[c])));
        for (int c : given)
            settings.resultFileGiven[c] = true;
        settings.statusFileName = QFile::encodeName(dir.filePath(QStringLiteral("duzodi.log")));
    }
    void setName(int c, const QString &path) { settings.resultFileName[c] = QFile::encodeName(path); }
    TraceSplitter *make(qsizetype lineHoldLimit = 0)
    {
        splitter = std::make_unique<TraceSplitter>(settings);
        if (lineHoldLimit > 0)
            splitter->setLineHoldLimit(lineHoldLimit);
        return splitter.get();
    }
    void feed(const QByteArray &bytes, quint64 client = 1)
    {
        splitter->traceBlock(client, bytes.constData(), int(bytes.size()));
    }
    // Feeds bytes in pieces of at most piece bytes, as reads would come.
    void feedInPieces(const QByteArray &bytes, qsizetype piece, quint64 client = 1)
    {
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            feed(bytes.mid(at, piece), client);
    }
    QString path(int c) const { return QFile::decodeName(settings.resultFileName[c]); }
    // The lines handed to the writer thread are in their files.
    void settle() const
    {
        if (splitter)
            splitter->waitForWrites();
    }
    // The file's bytes; "<missing>" when there is no such file.
    QByteArray content(int c) const
    {
        settle();
        QFile f(path(c));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    qint64 size(int c) const
    {
        settle();
        return QFileInfo(path(c)).size();
    }
    bool exists(int c) const
    {
        settle();
        return QFile::exists(path(c));
    }
    // Puts bytes into a result file before the run, as an earlier run left it.
    void preset(int c, const QByteArray &bytes) const
    {
        QFile f(path(c));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The status file's bytes; "<missing>" when there is none.
    QByteArray status() const
    {
        QFile f(QFile::decodeName(settings.statusFileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

} // namespace splittertest
