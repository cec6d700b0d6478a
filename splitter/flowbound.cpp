#include "flowbound.h"

FlowBound::FlowBound(qint64 total)
    : m_total(qMax<qint64>(total, FlowLimits::FewRead)), m_maxShare(qMin(FlowLimits::MaxShare, m_total)),
      m_minShare(qMin(FlowLimits::MinShare, m_maxShare))
{
}

qint64 FlowBound::share() const
{
    return qBound(m_minShare, m_total / qMax(1, active()), m_maxShare);
}

qint64 Flow::readSize() const
{
    const qint64 share = m_bound.share();
    const qint64 read = qBound(FlowLimits::FewRead, share / FlowLimits::ReadsPerShare, FlowLimits::MaxRead);
    const qint64 held = m_held.load(std::memory_order_acquire);
    if (held + read <= share && m_bound.held() + read <= m_bound.m_total)
        return read;
    // Holding nothing, a connection always reads: a few lines' worth when
    // the bound is full, so that the bound is passed by little.
    return held == 0 ? FlowLimits::FewRead : 0;
}

qint64 Flow::nextRead(std::function<void()> resume)
{
    if (const qint64 size = readSize())
        return size;
    m_resume = std::move(resume);
    m_parked.store(true, std::memory_order_seq_cst);
    // A credit may have come between the look above and the flag: look
    // again, and take the flag back unless the crediter took it first
    // (then its resume is on its way).
    const qint64 size = readSize();
    if (size > 0 && m_parked.exchange(false, std::memory_order_acq_rel)) {
        m_resume = nullptr;
        return size;
    }
    return 0;
}

void Flow::charge(qint64 bytes)
{
    if (bytes <= 0)
        return;
    const qint64 before = m_held.fetch_add(bytes, std::memory_order_acq_rel);
    if (before <= FlowLimits::ActiveAbove && before + bytes > FlowLimits::ActiveAbove)
        m_bound.m_active.fetch_add(1, std::memory_order_relaxed);
    m_bound.m_held.fetch_add(bytes, std::memory_order_relaxed);
}

void Flow::credit(qint64 bytes)
{
    if (bytes <= 0)
        return;
    m_bound.m_held.fetch_sub(bytes, std::memory_order_relaxed);
    const qint64 before = m_held.fetch_sub(bytes, std::memory_order_acq_rel);
    if (before > FlowLimits::ActiveAbove && before - bytes <= FlowLimits::ActiveAbove)
        m_bound.m_active.fetch_sub(1, std::memory_order_relaxed);
    // Resumed only when a read is to be had: a flow still over its share
    // waits for its next credit, which comes since it still holds bytes.
    if (m_parked.load(std::memory_order_seq_cst) && readSize() > 0
        && m_parked.exchange(false, std::memory_order_acq_rel)) {
        std::function<void()> resume = std::move(m_resume);
        m_resume = nullptr;
        if (resume)
            resume();
    }
}

void Flow::unref()
{
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
