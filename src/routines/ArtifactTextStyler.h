#pragma once

#include "chat/MessageTextStyler.h"

#include <QtQml/qqmlregistration.h>

// The chat bubbles' plain-text styler, for the artifact text of a routine card: it adds line
// spacing to a TextEdit's document without reading the text as markup.
struct ArtifactTextStyler {
    Q_GADGET
    QML_FOREIGN(MessageTextStyler)
    QML_NAMED_ELEMENT(ArtifactTextStyler)
};
