// Starting a port's thread and waiting for its end.
#include "link/port_thread.h"

namespace halyard {

PortThread::~PortThread()
{
    join();  // a thread that outlives its object would run on freed memory
}

void PortThread::begin(Priority priority)
{
    // Direct, and connected last: runs on the thread itself once Qt has
    // handled the signal's other connections, just before wait() returns.
    connect(this, &QThread::finished, this, [this] { m_ended.store(true, std::memory_order_release); },
            Qt::DirectConnection);
    m_begun = true;
    start(priority);
}

bool PortThread::finishedWithin(unsigned long ms)
{
    if (!m_begun)
        return true;
    return wait(ms) && acquireEnd();
}

void PortThread::join()
{
    if (!m_begun)
        return;
    wait();
    acquireEnd();
}

bool PortThread::acquireEnd()
{
    while (!m_ended.load(std::memory_order_acquire))
        QThread::yieldCurrentThread();  // set before wait() returns; never loops in practice
    return true;
}

}  // namespace halyard
