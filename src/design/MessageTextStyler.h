#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextCharFormat>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;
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
    qreal naturalWidth() const { return m_blockWidthsUpTo.isEmpty() ? 0 : m_blockWidthsUpTo.last(); }

    // Adds `piece` to the end of the text, in front of the caret. The document takes it in with
    // the other pieces appended before the next frame of the TextEdit's window, just before that
    // frame is drawn (at once without a window); `text` has it at once.
    Q_INVOKABLE void append(const QString& piece);

    // The caret as drawn after `text`: a space and U+258D, or U+258D alone after no text.
    static QString caretAfter(const QString& text);

signals:
    void textDocumentChanged();
    void lineSpacingChanged();
    void textChanged();
    void showsCaretChanged();
    void caretColorChanged();
    void naturalWidthChanged();

private:
    QTextDocument* document() const;
    QString tail() const { return m_showsCaret ? caretAfter(m_text) : QString(); }
    QTextCharFormat caretFormat() const;
    void writeAll();
    void writePending();
    void replaceFrom(int position, const QString& text, const QString& caret);
    void restyle(int from, int to);
    void remeasure(int fromBlock);
    void followLength();

    QPointer<QQuickTextDocument> m_textDocument;
    qreal m_lineSpacing = 0;
    QString m_text;
    // The end of `m_text` that the document does not show yet.
    QString m_pending;
    QPointer<QQuickWindow> m_frameWindow;
    QMetaObject::Connection m_frameConnection;
    bool m_hasText = false;
    bool m_showsCaret = false;
    QColor m_caretColor;
    // The widest line of blocks 0..i, for each block i of the document.
    QList<qreal> m_blockWidthsUpTo;
    // The first block changed since the document was last measured, or -1.
    int m_remeasureFrom = -1;
    bool m_restyling = false;
};
