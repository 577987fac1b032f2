#pragma once

// The row of a suggestion list: while highlighted it paints the palette's highlight colour and its
// text fields (its direct child labels) draw their text for a dark background (the
// palette's highlighted-text colour); otherwise it paints nothing and the text fields use their
// usual colours. Setting the state it already has changes nothing. Assistive technology sees each
// row as one group holding its two texts, selected while highlighted. Main thread only.

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace kivo {

class HighlightingView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool highlighted READ isHighlighted WRITE setHighlighted)

public:
    explicit HighlightingView(QWidget* parent = nullptr);

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    // The row's two texts.
    QLabel* label() const { return m_label.data(); }
    void setLabel(QLabel* label) { m_label = label; }
    QLabel* detailedDescription() const { return m_detailedDescription.data(); }
    void setDetailedDescription(QLabel* label) { m_detailedDescription = label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_highlighted = false;
    QPointer<QLabel> m_label;
    QPointer<QLabel> m_detailedDescription;
};

} // namespace kivo
