#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextCharFormat>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;
class QTextBlock;
class QTextDocument;

// Styles the plain-text document of a TextEdit without ever reading the text as markup:
// `lineSpacing` points are added between its lines, and `naturalWidth` tells how wide the text is
// without wrapping. Only the part of the document that changed is styled and measured again, so a
// text that grows at its end costs the same for each piece however long it is.
//
// Given a `text` (a transcript bubble), the styler also writes the document: the text, followed
// by the streaming caret while `showsCaret` is true, drawn in `caretColor`. `append` adds a piece
// in front of the caret, and a new `text` that extends or shortens the old one changes only the
// end of the document. The caret's characters carry its colour as their own format, so a changed
// caret colour changes only them, and text added in front of them is laid out once. Without a
// `text` (a routine's artifact, set through the TextEdit itself) the document's content is left
// alone.
//
// A long text goes into the document a slice per frame of the TextEdit's window, so that no frame
// waits for all of it; `text` has it all at once. A paragraph is laid out as a whole whenever it
// changes, so a long one is kept in blocks of a bounded length: each block after the first starts
// where the paragraph's line would wrap anyway, and the break between them is no line break of
// the text. `copySelection` and `textBetween` give the text without those breaks.
class MessageTextStyler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool showsCaret READ showsCaret WRITE setShowsCaret NOTIFY showsCaretChanged)
    Q_PROPERTY(QColor caretColor READ caretColor WRITE setCaretColor NOTIFY caretColorChanged)
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)
public:
    explicit MessageTextStyler(QObject* parent = nullptr);
    ~MessageTextStyler() override;

    QQuickTextDocument* textDocument() const { return m_textDocument; }
    void setTextDocument(QQuickTextDocument* document);
    qreal lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(qreal spacing);
    QString text() const { return m_text; }
    void setText(const QString& text);
    bool showsCaret() const { return m_showsCaret; }
    void setShowsCaret(bool shows);
    QColor caretColor() const { return m_caretColor; }
    void setCaretColor(const QColor& color);
    qreal naturalWidth() const { return m_widthsUpTo.isEmpty() ? 0 : m_widthsUpTo.last(); }

    // Adds `piece` to the end of the text, in front of the caret. The document takes it in with
    // the other pieces appended before the next frame of the TextEdit's window, just before that
    // frame is drawn (at once without a window); `text` has it at once.
    Q_INVOKABLE void append(const QString& piece);

    // The text shown between two positions of the document, as the text has it: the breaks
    // between the blocks of a long paragraph are left out, and so is the caret.
    Q_INVOKABLE QString textBetween(int from, int to) const;
    // Puts `textBetween(from, to)` on the clipboard.
    Q_INVOKABLE void copySelection(int from, int to) const;

    // The caret as drawn after `text`: a space and U+258D, or U+258D alone after no text.
    static QString caretAfter(const QString& text);

    // A paragraph longer than this is cut into blocks of about half of it.
    static constexpr int kLongBlock = 400;

signals:
    void textDocumentChanged();
    void lineSpacingChanged();
    void textChanged();
    void showsCaretChanged();
    void caretColorChanged();
    void naturalWidthChanged();

private:
    QTextDocument* document() const;
    QQuickItem* edit() const;
    QString tail() const { return m_showsCaret ? caretAfter(m_written > 0 ? m_text : QString()) : QString(); }
    int writtenEnd() const;
    QTextCharFormat caretFormat() const;
    void writeAll();
    void requestSlice();
    void writeSlices();
    bool writeSlice();
    void replaceTail();
    void cutTo(qsizetype length);
    int documentPositionOf(qsizetype index) const;
    void replaceFrom(int position, const QString& text, const QString& caret);
    void splitLongBlocks();
    QList<int> breaksOf(const QTextBlock& block, bool isLast) const;
    void restyle(int from, int to);
    void remeasure(int fromBlock);
    void followLength();
    void followWidth();
    void correctSelectionClipboard() const;

    QPointer<QQuickTextDocument> m_textDocument;
    qreal m_lineSpacing = 0;
    QString m_text;
    // How much of `m_text` the document shows; the rest goes in a slice a frame.
    qsizetype m_written = 0;
    // The caret as the document holds it.
    QString m_writtenTail;
    QPointer<QQuickWindow> m_frameWindow;
    QMetaObject::Connection m_frameConnection;
    bool m_hasText = false;
    bool m_showsCaret = false;
    QColor m_caretColor;
    // For each block of the document: the widest line, unwrapped, of the paragraphs up to it
    // (a paragraph so far up to it included), and the unwrapped width of its paragraph up to it.
    QList<qreal> m_widthsUpTo;
    QList<qreal> m_paragraphWidths;
    // The first block changed since the document was last measured, or -1.
    int m_remeasureFrom = -1;
    bool m_restyling = false;
    // The position from which blocks may still be too long.
    int m_splitFrom = 0;
    // The text width at which the long paragraphs were cut, and how many cuts there are.
    qreal m_splitWidth = -1;
    int m_splits = 0;
    QMetaObject::Connection m_widthConnection;
    QMetaObject::Connection m_clipboardConnection;
};
