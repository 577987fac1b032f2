#pragma once

// The base of the list cells that paint their own background (the navigator's conversation,
// meeting and section-header cells, the roster's participant cells): a resting and a highlighted
// look, each a gradient (top to bottom) when both its colours are set, else a flat colour when one
// is set, else nothing (the cell is transparent). A cell starts with the blue highlighted gradient
// (102, 173, 227) to (63, 142, 214) and no text colours. Setting `highlighted` colours the cell's
// text field (white or black when the cell has no text colour of its own) but does not repaint:
// the owner (or a subclass) asks for that. Main thread only.

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace kivo {

class GradientCellView : public QWidget {
    Q_OBJECT

public:
    explicit GradientCellView(QWidget* parent = nullptr);

    // The cell's text; none until set.
    QLabel* textField() const { return m_textField.data(); }
    void setTextField(QLabel* textField) { m_textField = textField; }

    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted);

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    QColor highlightedColor() const { return m_highlightedColor; }
    void setHighlightedColor(const QColor& color) { m_highlightedColor = color; }
    QColor backgroundStartingColor() const { return m_backgroundStartingColor; }
    void setBackgroundStartingColor(const QColor& color) { m_backgroundStartingColor = color; }
    QColor backgroundEndingColor() const { return m_backgroundEndingColor; }
    void setBackgroundEndingColor(const QColor& color) { m_backgroundEndingColor = color; }
    QColor highlightedStartingColor() const { return m_highlightedStartingColor; }
    void setHighlightedStartingColor(const QColor& color) { m_highlightedStartingColor = color; }
    QColor highlightedEndingColor() const { return m_highlightedEndingColor; }
    void setHighlightedEndingColor(const QColor& color) { m_highlightedEndingColor = color; }
    QColor highlightedTextFieldColor() const { return m_highlightedTextFieldColor; }
    void setHighlightedTextFieldColor(const QColor& color) { m_highlightedTextFieldColor = color; }
    QColor textFieldColor() const { return m_textFieldColor; }
    void setTextFieldColor(const QColor& color) { m_textFieldColor = color; }

    // Gives the cell the blue highlighted gradient; touches nothing else.
    void setupGradientCellView();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QLabel> m_textField;
    bool m_highlighted = false;
    QColor m_backgroundColor;
    QColor m_highlightedColor;
    QColor m_backgroundStartingColor;
    QColor m_backgroundEndingColor;
    QColor m_highlightedStartingColor;
    QColor m_highlightedEndingColor;
    QColor m_highlightedTextFieldColor;
    QColor m_textFieldColor;
};

} // namespace kivo
