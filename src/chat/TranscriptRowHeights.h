#pragma once

#include <QAbstractItemModel>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The heights of a transcript's rows, made or not, and where each row starts, so that a list that
// makes only the rows near its view can still tell how long all of its content is.
//
// A row that its list has made tells its real height (`rowMade`, and again whenever it changes);
// that height stands until the row's text or the width changes while the row is not made. Any
// other row is measured from its own text: the message laid out as a bubble lays it out, at the
// bubble's width, once per message text and width (the measurements are shared by every list, so
// a transcript made again measures nothing it measured before).
//
// The model is any list model with the roles "id", "text", "role" and "hasScreenshot" (a
// ChatTranscriptModel or a QML ListModel).
class TranscriptRowHeights : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY modelChanged)
    // How a bubble lays out its text: the font, the spacing added below each line, the widest the
    // text may be for a row as wide as `width`, and what the bubble adds to the text's height.
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY layoutChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY layoutChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY layoutChanged)
    Q_PROPERTY(qreal textInset READ textInset WRITE setTextInset NOTIFY layoutChanged)
    Q_PROPERTY(qreal bubbleExtra READ bubbleExtra WRITE setBubbleExtra NOTIFY layoutChanged)
    // What a user's question sent with a screenshot adds below its bubble.
    Q_PROPERTY(qreal captionExtra READ captionExtra WRITE setCaptionExtra NOTIFY layoutChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
    // All rows with the spacing between them.
    Q_PROPERTY(qreal rowsHeight READ rowsHeight NOTIFY rowsHeightChanged)
public:
    explicit TranscriptRowHeights(QObject* parent = nullptr);

    QAbstractItemModel* model() const { return m_model; }
    void setModel(QAbstractItemModel* model);
    qreal width() const { return m_width; }
    void setWidth(qreal width);
    QFont font() const { return m_font; }
    void setFont(const QFont& font);
    qreal lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(qreal spacing);
    qreal textInset() const { return m_textInset; }
    void setTextInset(qreal inset);
    qreal bubbleExtra() const { return m_bubbleExtra; }
    void setBubbleExtra(qreal extra);
    qreal captionExtra() const { return m_captionExtra; }
    void setCaptionExtra(qreal extra);
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

    qreal rowsHeight();

    // Where `row` starts below the first row's top (the rows before it and their spacing).
    Q_INVOKABLE qreal rowTop(int row);
    Q_INVOKABLE qreal rowHeight(int row);
    // The list made `row` and laid it out `height` tall; `rowReleased` when it lets the row go.
    Q_INVOKABLE void rowMade(int row, qreal height);
    Q_INVOKABLE void rowReleased(int row);

    // The height of `text` laid out as a bubble lays out its text, at most `textWidth` wide.
    static qreal textHeight(const QString& text, qreal textWidth, const QFont& font, qreal lineSpacing);

    // A message's text as laid out: which message, which text, and how.
    struct MeasureKey {
        QString id;
        size_t textHash;
        qsizetype textSize;
        qreal textWidth;
        QString font;
        qreal lineSpacing;
        bool operator==(const MeasureKey&) const = default;
    };

signals:
    void modelChanged();
    void layoutChanged();
    void rowsHeightChanged();

private:
    struct Row {
        qreal height = 0;
        bool known = false;
        bool made = false;
        // Estimated, until its long text is laid out.
        bool provisional = false;
    };

    void resync();
    void rowsInserted(const QModelIndex& parent, int first, int last);
    void rowsRemoved(const QModelIndex& parent, int first, int last);
    void dataChanged(const QModelIndex& from, const QModelIndex& to);
    void textChanged(int row);
    void forgetMeasured();
    void changed();
    void settle();
    template <typename T>
    void setMeasuring(T& field, const T& value);
    qreal measure(int row, bool* provisional) const;
    void measureLongTexts();
    void longTextMeasured(const MeasureKey& key);
    static qreal estimatedHeight(const QString& text, qreal textWidth, const QFont& font, qreal lineSpacing);
    MeasureKey keyOf(const QModelIndex& index, const QString& text) const;
    bool hasCaption(const QModelIndex& index) const;
    static void remember(const MeasureKey& key, qreal textHeight);
    void rememberMade(int row);
    int roleOf(const char* name) const;

    QPointer<QAbstractItemModel> m_model;
    qreal m_width = 0;
    QFont m_font;
    qreal m_lineSpacing = 0;
    qreal m_textInset = 0;
    qreal m_bubbleExtra = 0;
    qreal m_captionExtra = 0;
    qreal m_spacing = 0;
    QList<Row> m_rows;
    // Where each row starts, up to the first row whose height is not yet known.
    QList<qreal> m_tops;
    int m_idRole = -1;
    int m_textRole = -1;
    int m_roleRole = -1;
    int m_screenshotRole = -1;
    QTimer m_longTexts;
};

size_t qHash(const TranscriptRowHeights::MeasureKey& key, size_t seed = 0);
