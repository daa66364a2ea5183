/*
 * Returns the bars and dark preference a test last set, both empty optionals at first. Each setter
 * emits its change signal even when the value is unchanged.
 */
#pragma once

#include "platform/DesktopBars.h"

// Bars and an appearance that a test sets.
class FakeDesktopBars : public DesktopBars {
public:
    std::optional<bool> prefersDark() const override { return m_dark; }
    std::optional<QList<DesktopBar>> bars() const override { return m_bars; }

    void setBars(std::optional<QList<DesktopBar>> bars)
    {
        m_bars = std::move(bars);
        emit barsChanged();
    }
    void setPrefersDark(std::optional<bool> dark)
    {
        m_dark = dark;
        emit appearanceChanged();
    }

private:
    std::optional<QList<DesktopBar>> m_bars;
    std::optional<bool> m_dark;
};
