#pragma once

#include <QList>
#include <QString>
#include <QUuid>

enum class ChatRole { user, assistant };

QString chatRoleName(ChatRole role);

// One transcript entry; compared field by field and found again by its id.
struct ChatMessage {
    QUuid id;
    ChatRole role = ChatRole::user;
    QString text;
    bool hasScreenshot = false;

    bool operator==(const ChatMessage&) const = default;
};

// One (role, content) pair of the conversation handed to the worker.
struct ChatTurn {
    QString role;
    QString content;

    bool operator==(const ChatTurn&) const = default;
};

using ChatHistory = QList<ChatTurn>;
