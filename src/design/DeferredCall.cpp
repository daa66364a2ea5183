#include "DeferredCall.h"

void DeferredCall::schedule()
{
    if (m_isScheduled)
        return;
    m_isScheduled = true;
    QMetaObject::invokeMethod(this, &DeferredCall::run, Qt::QueuedConnection);
}

void DeferredCall::run()
{
    // Cleared first, so that the handler may ask for the next turn.
    m_isScheduled = false;
    emit triggered();
}
