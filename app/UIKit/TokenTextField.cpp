/*
 * Translates between a QTextDocument and TokenText: setTokenText() writes each run with a plain or
 * token format, and tokenText() rebuilds the runs from the document's fragments. A flag held
 * during setTokenText() keeps its own changes from being reported as user edits. Caret offsets are
 * document positions, and they match offsets in the TokenText because a block break is read as one
 * character.
 */
#include "app/UIKit/TokenTextField.h"

#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo {

TokenTextField::TokenTextField(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
    setFont(KivoFonts::systemFont(13));
    setCurrentCharFormat(plainFormat());
    setFixedHeight(sizeHint().height());
    // Beside a token the cursor would take over the token's format, and typed text would then join
    // the token. Each cursor move therefore resets the format.
    connect(this, &QTextEdit::cursorPositionChanged, this, &TokenTextField::resetTypingFormat);
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            emit textEdited();
    });
}

QTextCharFormat TokenTextField::plainFormat()
{
    QTextCharFormat format;
    format.setFont(KivoFonts::systemFont(13));
    return format;
}

// The name travels with the text, so tokenText() can still tell an edited token from a whole one.
QTextCharFormat TokenTextField::tokenFormat(qint64 profileId, const QString& name)
{
    QTextCharFormat format = plainFormat();
    format.setBackground(KivoColors::kivoTokenColor());
    format.setProperty(kProfileIdProperty, profileId);
    format.setProperty(kTokenNameProperty, name);
    return format;
}

TokenText TokenTextField::tokenText() const
{
    QList<TokenRun> runs;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // A break between blocks takes one document position, so one space keeps later offsets
        // aligned.
        if (block != document()->begin())
            runs.append(TokenText::plain(QStringLiteral(" ")));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            TokenRun run = TokenText::plain(fragment.text());
            if (format.hasProperty(kProfileIdProperty)) {
                run.profileId = format.property(kProfileIdProperty).toLongLong();
                run.name = format.stringProperty(kTokenNameProperty);
            }
            runs.append(run);
        }
    }
    return TokenText(runs);
}

void TokenTextField::setTokenText(const TokenText& text, qsizetype caret)
{
    // Clearing and inserting emit textChanged; the flag must stay up until both are done, or a
    // textEdited handler that writes the text back would be called again.
    m_settingText = true;
    document()->clear();
    QTextCursor cursor(document());
    for (const TokenRun& run : text.runs())
        cursor.insertText(run.text, run.isToken() ? tokenFormat(*run.profileId, run.name) : plainFormat());
    cursor.setPosition(int(std::clamp<qsizetype>(caret, 0, text.length())));
    setTextCursor(cursor);
    m_settingText = false;
    // Called directly too, since the cursor signal came while the text was being set or may not
    // come at all.
    resetTypingFormat();
    ensureCursorVisible();
}

qsizetype TokenTextField::caret() const
{
    return textCursor().position();
}

void TokenTextField::resetTypingFormat()
{
    // With a selection the format would be applied to the selected text.
    if (!textCursor().hasSelection())
        setCurrentCharFormat(plainFormat());
}

// One line of text plus the document margin and frame at top and bottom. The constructor fixes the
// height from this, so the margin must be set before that.
QSize TokenTextField::sizeHint() const
{
    const int height =
        QFontMetrics(KivoFonts::systemFont(13)).height() + 2 * int(document()->documentMargin()) + 2 * frameWidth() + 2;
    return {200, height};
}

QSize TokenTextField::minimumSizeHint() const
{
    return {40, sizeHint().height()};
}

void TokenTextField::keyPressEvent(QKeyEvent* event)
{
    // Accepting the event keeps it from travelling on to the parent widgets.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TokenTextField::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText())
        return;
    QString text = source->text();
    // Each character is replaced singly, so a "\r\n" pair becomes two spaces.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    textCursor().insertText(text, plainFormat());
}

} // namespace kivo
