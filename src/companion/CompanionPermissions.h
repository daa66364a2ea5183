#pragma once

#include <QObject>

// The four permission flags that the panel's banner, its launch rule and its click-outside rule
// read. The companion manager keeps them up to date; until it runs they all read "not granted".
class CompanionPermissions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAccessibilityPermission READ hasAccessibilityPermission NOTIFY permissionsChanged)
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission NOTIFY permissionsChanged)
    Q_PROPERTY(bool hasMicrophonePermission READ hasMicrophonePermission NOTIFY permissionsChanged)
    Q_PROPERTY(bool hasScreenContentPermission READ hasScreenContentPermission NOTIFY permissionsChanged)
    Q_PROPERTY(bool allPermissionsGranted READ allPermissionsGranted NOTIFY permissionsChanged)
public:
    using QObject::QObject;

    virtual bool hasAccessibilityPermission() const = 0;
    virtual bool hasScreenRecordingPermission() const = 0;
    virtual bool hasMicrophonePermission() const = 0;
    virtual bool hasScreenContentPermission() const = 0;

    bool allPermissionsGranted() const
    {
        return hasAccessibilityPermission() && hasScreenRecordingPermission() && hasMicrophonePermission()
            && hasScreenContentPermission();
    }

signals:
    void permissionsChanged();
};
