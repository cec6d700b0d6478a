#include "statusfile.h"

#include "diagnostics.h"
#include "nativefile.h"
#include "resultfile.h"
#include "runtexts.h"

StatusFile::StatusFile(const QByteArray &path) : m_path(path)
{
    m_queue.start();
}

StatusFile::~StatusFile()
{
    m_queue.stop();
}

void StatusFile::append(QByteArray record, std::function<void()> then)
{
    if (!m_queue.push({ std::move(record), std::move(then) })) {
        m_lost.fetch_add(1, std::memory_order_release);
    }
}

void StatusFile::settle()
{
    m_queue.flush();
}

void StatusFile::handle(Queue::Kind kind, Record &record, bool)
{
    if (kind != Queue::Kind::Work)
        return;
    const auto failed = [this](int error) {
        m_lost.fetch_add(1, std::memory_order_release);
        if (!std::exchange(m_failureTold, true))
            Diagnostics::say(RunTexts::statusFileNotWritten(m_path, NativeFile::errorText(error)));
    };
    int error = 0;
    const NativeFile::Handle status = NativeFile::openAppend(m_path, &error);
    if (status == NativeFile::InvalidHandle) {
        failed(error);
    } else {
        // Half a record is taken back out: the next record starts where it began.
        const qsizetype done = ResultFile::writeAll(status, record.text.constData(), record.text.size(), &error,
                                                    &m_ending);
        if (done < record.text.size())
            ResultFile::takeBack(status, done);
        NativeFile::close(status);
        if (done < record.text.size())
            failed(error);
        else
            m_failureTold = false;
    }
    if (record.then)
        record.then();
}
