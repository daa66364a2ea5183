#pragma once

#include "ChatMessage.h"
#include "QuorlFennetChatController.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqml.h>

// The chat controller's transcript as a list model for the panel: one row per message, oldest
// first. An appended message inserts one row and an edited message changes only its own row.
// Text added to the end of a message (a reply that grows) is told by `textAppended` with just the
// new piece, not by dataChanged, so that a bubble can add it without taking in its whole text.
//
// Like a QML ListModel it offers `count` and `get(row)`, so that views can ask about the last row.
class ChatTranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QuorlFennetChatController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        RoleRole,
        TextRole,
        HasScreenshotRole,
    };
    Q_ENUM(Role)

    explicit ChatTranscriptModel(QObject* parent = nullptr);
    explicit ChatTranscriptModel(QuorlFennetChatController* controller, QObject* parent = nullptr);

    QuorlFennetChatController* controller() const { return m_controller; }
    void setController(QuorlFennetChatController* controller);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row's roles by name ("id", "role", "text", "hasScreenshot"); empty outside the rows.
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void controllerChanged();
    void countChanged();
    // `text` was added to the end of the message in `row`; its text role now ends with it.
    void textAppended(int row, const QString& text);

private:
    void messageAppended(int index);
    void messageChanged(int index);
    void messageTextAppended(int index, const QString& text);
    void resync();

    QPointer<QuorlFennetChatController> m_controller;
    // The rows the model has announced. The controller appends before it signals, so the model
    // keeps its own count and shows a new message only inside its insertion.
    int m_rowCount = 0;
};
