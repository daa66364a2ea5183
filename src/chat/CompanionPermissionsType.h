#pragma once

#include "companion/CompanionPermissions.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The companion's permission flags as a type the chat card's views can name; the companion
// manager, which is one, stays in the companion module.
struct CompanionPermissionsType {
    Q_GADGET
    QML_FOREIGN(CompanionPermissions)
    QML_NAMED_ELEMENT(CompanionPermissions)
    QML_UNCREATABLE("The companion manager keeps the permission flags.")
};
