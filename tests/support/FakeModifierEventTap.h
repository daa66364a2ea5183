#pragma once

#include "platform/ModifierEventTap.h"

#include <QList>

class FakeModifierEventTapFactory;

// A tap that reports what the test injects, filtered as a real tap filters.
class FakeModifierEventTap : public ModifierEventTap {
public:
    FakeModifierEventTap(FakeModifierEventTapFactory& factory, ModifierEventMask events,
                         Handler handler);
    ~FakeModifierEventTap() override;

    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return m_enabled; }

    ModifierEventMask events() const { return m_events; }
    // Reported only while enabled and when the type is in the mask.
    void inject(ModifierEventType type, ModifierFlags flags);
    // The system switching the tap off: disables it, then reports the notice.
    void disableBySystem(ModifierEventType notice = ModifierEventType::tapDisabledByTimeout);

private:
    FakeModifierEventTapFactory& m_factory;
    ModifierEventMask m_events;
    Handler m_handler;
    bool m_enabled = false;
};

// Makes fake taps; can be told to refuse the next creations.
class FakeModifierEventTapFactory : public ModifierEventTapFactory {
public:
    Expected<std::unique_ptr<ModifierEventTap>, ModifierEventTapError>
    createListenOnlyTap(ModifierEventMask events, ModifierEventTap::Handler handler) override;

    // The next `times` creations fail with `error`, then creations succeed again.
    void failNextCreations(int times,
                           ModifierEventTapError error = ModifierEventTapError::tapNotCreated);

    // Every creation asked for, failed ones included, by its mask.
    const QList<ModifierEventMask>& requests() const { return m_requests; }
    // The taps that exist now, oldest first.
    const QList<FakeModifierEventTap*>& liveTaps() const { return m_liveTaps; }
    FakeModifierEventTap* tap() const { return m_liveTaps.isEmpty() ? nullptr : m_liveTaps.last(); }

private:
    friend class FakeModifierEventTap;

    QList<ModifierEventTapError> m_scriptedFailures;
    QList<ModifierEventMask> m_requests;
    QList<FakeModifierEventTap*> m_liveTaps;
};
