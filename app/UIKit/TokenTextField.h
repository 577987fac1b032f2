#pragma once

// The one-line token field of the pickers and the "To:" line: a QTextEdit whose tokens are runs
// carrying the person's profile id (and the name the token was made from) in their character
// format, shown on the token colour. tokenText() reads the field into the widget-free TokenText
// and setTokenText() writes one back, so the editing rules live in TokenText. What the user types
// always takes the plain typing format (system font, 13 points), also right after a token.
// Return and Enter never break the line; pasted text arrives as plain text on one line.
//
// Main thread only; owned by its parent widget. Logs nothing.

#include "app/UIKit/TokenText.h"

#include <QTextCharFormat>
#include <QTextEdit>

namespace kivo {

class TokenTextField : public QTextEdit {
    Q_OBJECT

public:
    static constexpr int kProfileIdProperty = QTextFormat::UserProperty + 1;
    static constexpr int kTokenNameProperty = QTextFormat::UserProperty + 2;

    explicit TokenTextField(QWidget* parent = nullptr);

    TokenText tokenText() const;
    // Replaces the text (no textEdited) and puts an empty selection at `caret`.
    void setTokenText(const TokenText& text, qsizetype caret);
    qsizetype caret() const;

    static QTextCharFormat plainFormat();
    static QTextCharFormat tokenFormat(qint64 profileId, const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user changed the text (not setTokenText).
    void textEdited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void resetTypingFormat();

    bool m_settingText = false;
};

} // namespace kivo
