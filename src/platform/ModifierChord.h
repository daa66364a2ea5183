#pragma once

#include "ModifierEventTap.h"

// Held when every key of `chord` is down; further modifiers do not matter.
constexpr bool isModifierChordHeld(ModifierFlags chord, ModifierFlags flags)
{
    return (flags & chord) == chord;
}

// Remembers whether a modifier chord is held and tells, for each flags-changed event, whether it
// just went down, just came up, or neither.
class ModifierChordEdgeDetector {
public:
    enum class Edge { none, wentDown, cameUp };

    // The chord may differ from one event to the next (a monitor that falls back to another one).
    constexpr Edge update(ModifierFlags chord, ModifierFlags flags)
    {
        const bool held = isModifierChordHeld(chord, flags);
        if (held == m_held)
            return Edge::none;
        m_held = held;
        return held ? Edge::wentDown : Edge::cameUp;
    }

    constexpr bool isHeld() const { return m_held; }
    // Forgets a held chord without reporting it as up.
    constexpr void reset() { m_held = false; }

private:
    bool m_held = false;
};
