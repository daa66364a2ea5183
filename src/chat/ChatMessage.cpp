/*
 * Gives a role's name: "user" for user, "assistant" for any other value.
 */
#include "ChatMessage.h"

QString chatRoleName(ChatRole role)
{
    return role == ChatRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}
