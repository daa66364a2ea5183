#pragma once

#include "chat/CompanionScreenCapture.h"

#include <QBuffer>
#include <QImage>

// A small real JPEG, 16 × 9 pixels.
inline QByteArray smallJpeg()
{
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// The record of a single display with the mouse on it.
inline CompanionScreenCapture cursorScreenShot(const QByteArray& jpeg)
{
    CompanionScreenCapture shot;
    shot.imageData = jpeg;
    shot.label = QStringLiteral("user's screen (cursor is here)");
    shot.isCursorScreen = true;
    return shot;
}
