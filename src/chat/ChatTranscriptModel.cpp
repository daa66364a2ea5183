/*
 * Shows the controller's messages as list rows, reading each one straight from
 * controller->messages() but only up to m_rowCount, the rows it has announced. The controller's
 * append, change and text-append signals drive insertions, dataChanged and textAppended. An append
 * that is out of step, a controller swap or the controller's destruction falls back to resync,
 * which resets the whole model.
 */
#include "ChatTranscriptModel.h"

#include "QuorlFennetChatController.h"

ChatTranscriptModel::ChatTranscriptModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

ChatTranscriptModel::ChatTranscriptModel(QuorlFennetChatController* controller, QObject* parent)
    : QAbstractListModel(parent)
{
    setController(controller);
}

void ChatTranscriptModel::setController(QuorlFennetChatController* controller)
{
    if (m_controller == controller)
        return;
    // Drops every link from the old controller to this model, so its signals stop arriving.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (controller) {
        connect(controller, &QuorlFennetChatController::messageAppended, this, &ChatTranscriptModel::messageAppended);
        connect(controller, &QuorlFennetChatController::messageChanged, this, &ChatTranscriptModel::messageChanged);
        connect(controller, &QuorlFennetChatController::messageTextAppended, this,
                &ChatTranscriptModel::messageTextAppended);
        connect(controller, &QObject::destroyed, this, &ChatTranscriptModel::resync);
    }
    resync();
    emit controllerChanged();
}

int ChatTranscriptModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

QVariant ChatTranscriptModel::data(const QModelIndex& index, int role) const
{
    // The bounds use m_rowCount, not the controller's list, so a message that is appended but not
    // yet announced is not read.
    if (!m_controller || index.parent().isValid() || index.row() < 0 || index.row() >= m_rowCount)
        return {};
    const ChatMessage& message = m_controller->messages().at(index.row());
    switch (role) {
    case IdRole:
        return message.id.toString(QUuid::WithoutBraces);
    case RoleRole:
        return chatRoleName(message.role);
    case Qt::DisplayRole:
    case TextRole:
        return message.text;
    case HasScreenshotRole:
        return message.hasScreenshot;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatTranscriptModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {RoleRole, "role"},
        {TextRole, "text"},
        {HasScreenshotRole, "hasScreenshot"},
    };
}

QVariantMap ChatTranscriptModel::get(int row) const
{
    QVariantMap values;
    if (row < 0 || row >= m_rowCount)
        return values;
    const QModelIndex at = index(row);
    const QHash<int, QByteArray> names = roleNames();
    // The keys come from roleNames, so DisplayRole is not in the map.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        values.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return values;
}

void ChatTranscriptModel::messageAppended(int index)
{
    // Messages are only ever appended at the end; anything else means the model fell out of step.
    if (index != m_rowCount || index >= m_controller->messages().size()) {
        resync();
        return;
    }
    // E.g. with 3 rows, index 3 becomes row 3 here; index 5 would have reset instead.
    beginInsertRows({}, index, index);
    ++m_rowCount;
    endInsertRows();
    emit countChanged();
}

void ChatTranscriptModel::messageChanged(int index)
{
    // Changes to rows not yet announced are dropped; the row shows its current text when it is
    // inserted.
    if (index < 0 || index >= m_rowCount)
        return;
    const QModelIndex at = this->index(index);
    emit dataChanged(at, at);
}

void ChatTranscriptModel::messageTextAppended(int index, const QString& text)
{
    if (index < 0 || index >= m_rowCount)
        return;
    emit textAppended(index, text);
}

void ChatTranscriptModel::resync()
{
    const int count = m_controller ? int(m_controller->messages().size()) : 0;
    // Only two zero counts skip the reset; any other call resets, even at an unchanged count.
    if (count == m_rowCount && count == 0)
        return;
    beginResetModel();
    m_rowCount = count;
    endResetModel();
    emit countChanged();
}
