#pragma once

#include "Actuation.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class Workspace;

// Turns an application name from a reply into a running, frontmost application. An application
// is a desktop entry in one of a few fixed folders, named by its file ("Name.desktop") or by its
// untranslated Name; nothing is matched loosely.
class ActuationExecutor : public AppOpener {
public:
    // The XDG application folders, system ones first and the user's own last; computed once.
    static const QStringList& defaultApplicationDirectories();

    explicit ActuationExecutor(Workspace& workspace,
                               QStringList applicationDirectories = defaultApplicationDirectories());

    const QStringList& applicationDirectories() const { return m_applicationDirectories; }

    // The file URL of the desktop entry for `named`, or nothing.
    std::optional<QUrl> applicationURL(const QString& named) const;

    // Asks the workspace to launch the application for `named`. True when one was found and its
    // launch requested (the launch may still fail; that is only logged), false when none was found.
    bool requestOpen(const QString& named);

    void openApp(const QString& named) override { requestOpen(named); }

private:
    std::optional<QString> desktopEntryPath(const QString& named) const;

    Workspace& m_workspace;
    QStringList m_applicationDirectories;
};
