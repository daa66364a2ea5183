#pragma once

#include "Expected.h"

#include <QtGlobal>

#include <functional>
#include <memory>

// Kinds of event a listen-only keyboard tap reports, numbered as the taps number them.
enum class ModifierEventType : quint32 {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    // Notices that the tap has been switched off by the system; reported whatever the mask.
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// The modifier keys held down at an event, one bit per kind of key (left and right alike).
using ModifierFlags = quint64;
namespace ModifierFlag {
inline constexpr ModifierFlags shift = 0x20000;
inline constexpr ModifierFlags control = 0x40000;
inline constexpr ModifierFlags alternate = 0x80000;
inline constexpr ModifierFlags command = 0x100000;
inline constexpr ModifierFlags secondaryFn = 0x800000;
}

// Which event types a tap reports: the bit 1 << type for each.
using ModifierEventMask = quint64;
constexpr ModifierEventMask modifierEventMaskBit(ModifierEventType type)
{
    return ModifierEventMask{1} << static_cast<quint32>(type);
}

// A system-wide, listen-only tap on keyboard events: it sees them but never grabs, blocks
// or changes one. It reports on the main thread. A new tap starts disabled; destroying it
// removes it.
class ModifierEventTap {
public:
    using Handler = std::function<void(ModifierEventType type, ModifierFlags flags)>;

    virtual ~ModifierEventTap() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

enum class ModifierEventTapError {
    // The system refused the tap (no permission, no display that can be watched).
    tapNotCreated,
    // The tap was made but could not be hooked into the main event loop; it has been discarded.
    runLoopSourceNotCreated,
};

class ModifierEventTapFactory {
public:
    virtual ~ModifierEventTapFactory() = default;
    // The handler is called for every event of a type in `events` while the tap is enabled,
    // and for the disabled notices. It may destroy the tap.
    virtual Expected<std::unique_ptr<ModifierEventTap>, ModifierEventTapError>
    createListenOnlyTap(ModifierEventMask events, ModifierEventTap::Handler handler) = 0;
};
