#pragma once

#include <QString>
#include <QStringList>

// Cuts open-application tokens ("[OPEN_APP:" name "]") out of a reply that arrives in pieces.
// Counts and indices are in user-perceived characters (grapheme clusters).
class ActuationTokenParser {
public:
    struct Output {
        QString displayText;
        QStringList appNames;
    };

    static constexpr int maxNameCharacters = 128;
    static const QString tokenPrefix;

    Output feed(const QString& delta);

    // The tail that may still become a token, as text.
    QString heldBuffer() const;

private:
    QStringList m_heldBuffer; // one grapheme cluster per entry
};
