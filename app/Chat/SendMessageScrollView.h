#pragma once

// The field around the chat entry: paints the entry field's stretched background image
// ("text_entry_field", drawn here when the application has none) from 4 points in from its left
// edge to its right edge, the image's corners kept (6 points at the top, left and bottom, 12 at the
// right), and holds the entry view inside it with the entry's own background left out so that the
// field shows through.
//
// Main thread only; owned by its parent, owns the entry view given to it. Logs nothing.

#include <QImage>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace kivo {

class SendMessageScrollView : public QWidget {
    Q_OBJECT

public:
    // The image's parts kept unstretched: left, top, right, bottom.
    static constexpr QMarginsF kBackgroundInsets{6, 6, 12, 6};
    static constexpr double kBackgroundLeftInset = 4;

    explicit SendMessageScrollView(QWidget* parent = nullptr);

    // The shared background image, made once.
    static const QImage& backgroundImage();
    // Where the background goes in a view of `bounds`.
    static QRectF backgroundRect(const QRectF& bounds);
    // Paints `image` stretched over backgroundRect(bounds), composited over what is there.
    static void drawBackground(QPainter& painter, const QRectF& bounds, const QImage& image);

    // The entry shown inside the field (this view takes it over); null before one is given.
    void setDocumentView(QWidget* view);
    QWidget* documentView() const { return m_documentView; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_documentView;
};

} // namespace kivo
