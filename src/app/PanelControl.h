#pragma once

class QuorlFennetChatController;

// What the application delegate asks of the menu-bar panel manager.
class PanelControl {
public:
    virtual ~PanelControl() = default;
    // Creates the panel if needed, places it below the tray item, brings it to the front.
    virtual void showPanel() = 0;
    virtual void togglePanel() = 0;
    virtual void hidePanel() = 0;
    // showPanel 0.3 s from now.
    virtual void showPanelOnLaunch() = 0;
    virtual QuorlFennetChatController& chatController() = 0;
};
