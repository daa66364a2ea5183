/*
 * Defines every DSColors getter through one macro. Each returns a copy of the matching shared
 * DS::Colors value, so QML reads exactly the colours that C++ code uses.
 */
#include "design/DSColors.h"

#include "design/DesignSystem.h"

#define DS_FORWARD(member)                                                                         \
    QColor DSColors::member() const { return DS::Colors::member(); }

DS_FORWARD(background)
DS_FORWARD(surface1)
DS_FORWARD(surface2)
DS_FORWARD(surface3)
DS_FORWARD(borderSubtle)
DS_FORWARD(borderStrong)
DS_FORWARD(textPrimary)
DS_FORWARD(textSecondary)
DS_FORWARD(textTertiary)
DS_FORWARD(textOnAccent)
DS_FORWARD(blue500)
DS_FORWARD(blue600)
DS_FORWARD(blue700)
DS_FORWARD(accent)
DS_FORWARD(accentText)
DS_FORWARD(accentSubtle)
DS_FORWARD(destructiveText)
DS_FORWARD(success)
DS_FORWARD(warning)
DS_FORWARD(overlayCursorBlue)

#undef DS_FORWARD
