#pragma once

#include "platform/ModifierEventTap.h"

// Listen-only keyboard taps on X11. Each tap opens an X connection of its own and selects the
// XInput2 raw key events of the master keyboards on the root window: it sees every key press
// and release, also while another client grabs the keyboard, and takes nothing away from
// anyone. The connection is served by the main thread's event loop.
//
// Modifier keys map to flags through the keyboard's modifier map: the keys bound to Shift,
// Control and Mod1 (alternate, wherever the layout puts Alt), plus the AltGr key (alternate: it is
// the right Alt key of layouts that have it); Super keys by their keysyms (secondary fn). The map
// is read again whenever the keymap changes. A modifier press or release is a flagsChanged event, any other key a
// keyDown or keyUp; a key's state is set from each event, so a press or release reported twice
// (and auto-repeat) gives one event. The system never disables these taps.
class X11ModifierEventTapFactory : public ModifierEventTapFactory {
public:
    Expected<std::unique_ptr<ModifierEventTap>, ModifierEventTapError>
    createListenOnlyTap(ModifierEventMask events, ModifierEventTap::Handler handler) override;
};
