#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class UserDefaults;

// How long the pointer rests on a view before its tool tip shows, from the user default
// "NSInitialToolTipDelay" (milliseconds; registered as 0 at launch). The panel manager hands one
// to the panel's root view, whose header buttons bind their tool tips to `initialDelay`.
class ToolTipSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel manager owns the one set of tool-tip settings.")
    Q_PROPERTY(int initialDelay READ initialDelay NOTIFY initialDelayChanged)
public:
    static inline const QString delayKey = QStringLiteral("NSInitialToolTipDelay");

    explicit ToolTipSettings(UserDefaults& defaults, QObject* parent = nullptr);

    // The stored or registered number, never below 0; 0 when there is none.
    int initialDelay() const;

signals:
    void initialDelayChanged();

private:
    UserDefaults& m_defaults;
};
