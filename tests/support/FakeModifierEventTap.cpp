/*
 * Taps join their factory's live list as the pointer monitors do, and deliver an injected event
 * only while enabled and only when its type is in the mask. The factory records every requested
 * mask and fails while scripted failures remain, using them one per call in order.
 */
#include "FakeModifierEventTap.h"

FakeModifierEventTap::FakeModifierEventTap(FakeModifierEventTapFactory& factory,
                                           ModifierEventMask events, Handler handler)
    : m_factory(factory), m_events(events), m_handler(std::move(handler))
{
    m_factory.m_liveTaps.append(this);
}

FakeModifierEventTap::~FakeModifierEventTap()
{
    m_factory.m_liveTaps.removeOne(this);
}

void FakeModifierEventTap::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

void FakeModifierEventTap::inject(ModifierEventType type, ModifierFlags flags)
{
    if (!m_enabled || !(m_events & modifierEventMaskBit(type)))
        return;
    // The handler may destroy this tap.
    const Handler handler = m_handler;
    handler(type, flags);
}

void FakeModifierEventTap::disableBySystem(ModifierEventType notice)
{
    // Cleared before the handler runs, so later injections are dropped until something re-enables
    // the tap; the notice skips the mask check and carries flags 0.
    m_enabled = false;
    const Handler handler = m_handler;
    handler(notice, 0);
}

Expected<std::unique_ptr<ModifierEventTap>, ModifierEventTapError>
FakeModifierEventTapFactory::createListenOnlyTap(ModifierEventMask events,
                                                 ModifierEventTap::Handler handler)
{
    m_requests.append(events);
    // After failNextCreations(2, e), three calls give e, e, then a tap; all three masks are
    // recorded.
    if (!m_scriptedFailures.isEmpty())
        return unexpected(m_scriptedFailures.takeFirst());
    // The explicit unique_ptr converts the derived pointer to the base type the Expected holds.
    return std::unique_ptr<ModifierEventTap>(
        std::make_unique<FakeModifierEventTap>(*this, events, std::move(handler)));
}

void FakeModifierEventTapFactory::failNextCreations(int times, ModifierEventTapError error)
{
    for (int i = 0; i < times; ++i)
        m_scriptedFailures.append(error);
}
