/*
 * Each getter builds a fresh curve from DS::Motion on every read; nothing is cached.
 */
#include "design/DSMotion.h"

#include "design/DesignSystem.h"

QEasingCurve DSMotion::easeIn() const
{
    return DS::Motion::easeIn();
}

QEasingCurve DSMotion::easeOut() const
{
    return DS::Motion::easeOut();
}

QEasingCurve DSMotion::easeInOut() const
{
    return DS::Motion::easeInOut();
}
