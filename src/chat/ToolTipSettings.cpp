/*
 * Reads the tool-tip delay from the user defaults on each call and re-emits their change signal
 * for that one key only; nothing is cached.
 */
#include "ToolTipSettings.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <limits>

ToolTipSettings::ToolTipSettings(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == delayKey)
            emit initialDelayChanged();
    });
}

int ToolTipSettings::initialDelay() const
{
    const QVariant value = m_defaults.object(delayKey);
    double ms = 0;
    // Only 64-bit integers and doubles count; any other stored type gives 0. Example: 1.5e10
    // becomes INT_MAX, while NaN or -3 gives 0.
    switch (value.metaType().id()) {
    case QMetaType::LongLong:
        ms = double(value.toLongLong());
        break;
    case QMetaType::Double:
        ms = value.toDouble();
        break;
    default:
        return 0;
    }
    if (!std::isfinite(ms) || ms <= 0)
        return 0;
    return int(std::min(ms, double(std::numeric_limits<int>::max())));
}
