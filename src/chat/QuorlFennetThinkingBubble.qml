// Stands for a reply that has been asked for but has no text yet: an empty assistant bubble
// holding only the blinking caret.
QuorlFennetChatBubble {
    message: ({ role: "assistant", text: "", hasScreenshot: false })
    showsCaret: true
}
