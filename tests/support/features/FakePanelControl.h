#pragma once

#include "app/PanelControl.h"
#include "chat/QuorlFennetChatController.h"

#include <QStringList>

// A panel manager without windows: records each call in the journal ("panel:…") and owns a real
// chat controller on the neighbours it is given.
class FakePanelControl : public PanelControl {
public:
    FakePanelControl(QStringList& journal, QuorlFennetChatController::Neighbours chat)
        : m_journal(journal), m_chat(std::move(chat))
    {
        m_journal.append(QStringLiteral("panel:created"));
    }

    void showPanel() override { m_journal.append(QStringLiteral("panel:show")); }
    void togglePanel() override { m_journal.append(QStringLiteral("panel:toggle")); }
    void hidePanel() override { m_journal.append(QStringLiteral("panel:hide")); }
    void showPanelOnLaunch() override { m_journal.append(QStringLiteral("panel:showOnLaunch")); }
    QuorlFennetChatController& chatController() override { return m_chat; }

private:
    QStringList& m_journal;
    QuorlFennetChatController m_chat;
};
