#pragma once

#include "Actuation.h"
#include "ApplicationIndex.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class Workspace;

// Turns an application name from a reply into a running, frontmost application. An application
// is a desktop entry in one of a few fixed folders, named by its file ("Name.desktop") or by its
// untranslated Name; nothing is matched loosely. The folders are indexed once and read again only
// when they change; the pill's icon and the launch look names up in the same index.
class ActuationExecutor : public AppOpener {
public:
    // The application folders of this session, system ones first and the user's own last;
    // computed once.
    static const QStringList& defaultApplicationDirectories();
    // The application folders for the values of XDG_DATA_HOME and XDG_DATA_DIRS: the usual local,
    // system and flatpak folders, the other data folders in their order, the snap and per-user
    // flatpak exports, then the user's own folder.
    static QStringList applicationDirectoriesFor(const QString& dataHome, const QString& dataDirs,
                                                 const QString& home);

    explicit ActuationExecutor(Workspace& workspace,
                               QStringList applicationDirectories = defaultApplicationDirectories());

    const QStringList& applicationDirectories() const { return m_index.folders(); }

    // The file URL of the desktop entry for `named`, or nothing.
    std::optional<QUrl> applicationURL(const QString& named) const;

    // Asks the workspace to launch the application for `named`. True when one was found and its
    // launch requested (the launch may still fail; that is only logged), false when none was found.
    bool requestOpen(const QString& named);

    void openApp(const QString& named) override { requestOpen(named); }

private:
    std::optional<QString> desktopEntryPath(const QString& named) const;

    Workspace& m_workspace;
    // A cache: looking up changes only what is remembered of the folders.
    mutable ApplicationIndex m_index;
};
