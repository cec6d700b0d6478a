#pragma once

// A splitter writing into a fresh temporary directory, fed by the test as
// the trace server would feed it: each client's reads go into its own
// ClientFeed, the splitter's real way in, and what the rules tell comes out
// as signals. Without a pool every entry is applied on the test's thread
// before the call returns; the files are written on their own threads, and
// every question about them waits for those first.

#include "clientfeed.h"
#include "iopool.h"
#include "tracesplitter.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

// The splitter and a feed per client, as a session would drive them.
class Driver : public QObject, public TraceSplitter::Listener
{
    Q_OBJECT
public:
    // threads: loops that frame the pieces of large reads (0: none, all on
    // the test's thread).
    Driver(const RunSettings &settings, int threads = 0, qint64 flowTotal = FlowLimits::Total)
    {
        if (threads > 0)
            m_pool = std::make_unique<IoPool>(threads);
        m_splitter = std::make_unique<TraceSplitter>(settings, m_pool.get(), this, flowTotal);
    }
    ~Driver() override
    {
        m_feeds.clear();
        m_splitter->settle();
        if (m_pool)
            m_pool->join();
        m_splitter.reset();
    }

    TraceSplitter &splitter() { return *m_splitter; }

    // A client connects; a second connect of a number already connected
    // is a second connection of that number, ended by a later endConnect
    // after the first.
    void newConnect(quint64 client)
    {
        m_feeds[client].push_back(m_splitter->connect(client));
        deliver();
    }
    // One read of the client's, or as many as a socket would give for it.
    void traceBlock(quint64 client, const QByteArray &bytes)
    {
        auto &feeds = m_feeds[client];
        if (feeds.empty())
            feeds.push_back(m_splitter->connect(client));
        feeds.back()->received(bytes.constData(), bytes.size());
        deliver();
    }
    void endConnect(quint64 client)
    {
        auto &feeds = m_feeds[client];
        if (!feeds.empty()) {
            feeds.front()->ended();
            feeds.erase(feeds.begin());
        }
        settle();
    }
    void tickReceived()
    {
        m_splitter->tick();
        deliver();
    }
    // Every entry applied, every line written, what was told signalled.
    void settle()
    {
        m_splitter->settle();
        deliver();
    }

    qint64 blockCount(int channel)
    {
        settle();
        return m_splitter->written(channel);
    }
    qint64 lostLines(int channel)
    {
        settle();
        return m_splitter->lost(channel);
    }
    int activityCount(int channel)
    {
        int count = 0;
        m_splitter->inspect([&](const Rules &rules) { count = rules.activityCount(channel); });
        return count;
    }
    bool noLineRejected() const { return m_splitter->noLineRejected(); }
    int exitCountdown() const { return m_splitter->exitCountdown(); }
    int connectedClients() const { return m_splitter->connectedClients(); }
    bool isSpooling(quint64 client)
    {
        const auto it = m_feeds.find(client);
        return it != m_feeds.end() && !it->second.empty() && it->second.back()->isSpooling();
    }
    void setLineHoldLimit(qsizetype bytes) { m_splitter->setLineHoldLimit(bytes); }

    void told(Rules::Told told, int channel, quint64 connects) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_told.push_back({ false, told, channel, connects, {} });
    }
    void ticked(const Rules::Tick &tick) override
    {
        if (!tick.working)
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_told.push_back({ true, Rules::Told::ConnectedLook, 0, 0, tick });
    }

signals:
    void connectedLook();
    void readyLook();
    void rowsReset();
    void rowActive(int channel);
    void lineRejected();
    void barLevel(int channel, int level);
    void oneShotFinished();

private:
    struct Told
    {
        bool tick;
        Rules::Told told;
        int channel;
        quint64 connects;
        Rules::Tick levels;
    };
    void deliver()
    {
        std::vector<Told> told;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            told.swap(m_told);
        }
        for (const Told &t : told) {
            if (t.tick) {
                for (int c = 0; c < RowCount; ++c)
                    emit barLevel(c, t.levels.level[c]);
                if (t.levels.finished)
                    emit oneShotFinished();
                continue;
            }
            // As the session shows them: an end that came after a newer
            // connect is no longer news.
            if ((t.told == Rules::Told::ReadyLook || t.told == Rules::Told::RowsReset) && t.connects < m_connectsShown)
                continue;
            switch (t.told) {
            case Rules::Told::ConnectedLook:
                m_connectsShown = t.connects;
                emit connectedLook();
                break;
            case Rules::Told::ReadyLook:
                emit readyLook();
                break;
            case Rules::Told::RowsReset:
                emit rowsReset();
                break;
            case Rules::Told::RowActive:
                emit rowActive(t.channel);
                break;
            case Rules::Told::LineRejected:
                emit lineRejected();
                break;
            }
        }
    }

    std::unique_ptr<IoPool> m_pool;
    std::unique_ptr<TraceSplitter> m_splitter;
    std::map<quint64, std::vector<std::unique_ptr<ClientFeed>>> m_feeds;
    std::mutex m_mutex;
    std::vector<Told> m_told;
    quint64 m_connectsShown = 0;
};

struct Fixture
{
    QTemporaryDir dir;
    RunSettings settings;
    std::unique_ptr<Driver> splitter;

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
    // threads: loops that frame the pieces of large reads (0: on the test's thread).
    Driver *make(qsizetype lineHoldLimit = 0, int threads = 0)
    {
        splitter = std::make_unique<Driver>(settings, threads);
        if (lineHoldLimit > 0)
            splitter->setLineHoldLimit(lineHoldLimit);
        return splitter.get();
    }
    void feed(const QByteArray &bytes, quint64 client = 1) { splitter->traceBlock(client, bytes); }
    // Feeds bytes in pieces of at most piece bytes, as reads would come.
    void feedInPieces(const QByteArray &bytes, qsizetype piece, quint64 client = 1)
    {
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            feed(bytes.mid(at, piece), client);
    }
    QString path(int c) const { return QFile::decodeName(settings.resultFileName[c]); }
    // Everything given so far is in the files.
    void settle() const
    {
        if (splitter)
            splitter->settle();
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
        settle();
        QFile f(QFile::decodeName(settings.statusFileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

} // namespace splittertest
