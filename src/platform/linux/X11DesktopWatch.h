#pragma once

#include "platform/DesktopAppearance.h"

#include <QList>
#include <QMetaType>
#include <QRect>
#include <QSize>
#include <QString>
#include <QThread>

#include <optional>

// A strip along an edge of the X screen that a panel or dock keeps for itself (its strut).
struct ReservedStrip {
    enum class Edge { left, right, top, bottom };
    Edge edge;
    // In desktop coordinates: the whole strip, from the X screen's edge inwards.
    QRect area;
    bool operator==(const ReservedStrip&) const = default;
};
Q_DECLARE_METATYPE(ReservedStrip)

// What the desktop tells every X client through the X server: the strips its panels and docks
// reserve (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT, of the mapped top-level windows), and the
// settings of the XSETTINGS manager, whose theme name says whether the desktop is dark. Both are
// read, and followed, on a connection of its own in a thread of its own, so that the GUI thread
// never waits on the X server for them.
class X11DesktopWatch : public DesktopAppearance {
    Q_OBJECT
public:
    explicit X11DesktopWatch(QObject* parent = nullptr);
    ~X11DesktopWatch() override;

    // From the theme name (Net/ThemeName); empty without a settings manager or that setting.
    std::optional<bool> prefersDark() const override;
    // Empty until the X server has answered once.
    const std::optional<QList<ReservedStrip>>& reservedStrips() const { return m_strips; }

    // Whether a theme of that name is a dark one: a word of it is "dark" ("Adwaita-dark",
    // "Arc-Dark", "Materia-dark-compact", "Adwaita:dark").
    static bool isDarkThemeName(const QString& themeName);
    // The string setting `name` in the value of an _XSETTINGS_SETTINGS property; empty when the
    // property holds none or is malformed.
    static std::optional<QString> xsettingsString(const QByteArray& settings, const QByteArray& name);
    // The strips of one window's strut: 12 values of _NET_WM_STRUT_PARTIAL or 4 of _NET_WM_STRUT,
    // on an X screen of `rootSize`.
    static QList<ReservedStrip> stripsOfStrut(const QList<quint32>& strut, QSize rootSize);

signals:
    void reservedStripsChanged();

private:
    void stripsRead(const QList<ReservedStrip>& strips);
    void themeNameRead(const QString& themeName);

    QThread m_thread;
    std::optional<QList<ReservedStrip>> m_strips;
    QString m_themeName;
};
