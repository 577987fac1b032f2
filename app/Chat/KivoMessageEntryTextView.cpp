/*
 * Edits a chat message as plain text and tracks the height that text needs. Text changes, width
 * changes and pasted content all lead to desiredSizeDidChange(), which drops the cached size,
 * measures the laid-out document again and tells listeners only when the height differs from the
 * last one told. Pasted or dropped data is first tested for being one local file; such a file goes
 * to the file handler, if one is set, and other content becomes text. Zooming rewrites the font
 * size run by run, and the placeholder is painted over the empty view.
 */
#include "app/Chat/KivoMessageEntryTextView.h"

#include "app/Chat/AttachmentButton.h"
#include "app/UIKit/KivoFonts.h"
#include "platform/NotificationCenter.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

namespace kivo {

KivoMessageEntryTextView::KivoMessageEntryTextView(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setFont(KivoFonts::systemFont(13));
    connect(this, &QTextEdit::textChanged, this, &KivoMessageEntryTextView::desiredSizeDidChange);
}

QString KivoMessageEntryTextView::placeholder()
{
    return QCoreApplication::translate("Kivo", "Type a chat message");
}

// The cache counts as empty while its width is 0, so a view with no width yet is measured at each
// call. The document's own margins are taken off and 6 added: a document 28 high with margins of 4
// gives 28 - 8 + 6 = 26.
QSizeF KivoMessageEntryTextView::desiredSize()
{
    if (m_desiredSize.width() <= 0) {
        const QSizeF used = document()->documentLayout()->documentSize();
        m_desiredSize = QSizeF(width(), used.height() - 2 * document()->documentMargin() + 6);
    }
    return m_desiredSize;
}

void KivoMessageEntryTextView::desiredSizeDidChange()
{
    m_desiredSize = QSizeF(0, 0);
    const QSizeF size = desiredSize();
    if (size.height() == m_previousDesiredSize.height())
        return;
    // Stored before listeners are told: one that resizes the view gets back here through
    // resizeEvent(), and the equal height then ends the round.
    m_previousDesiredSize = size;
    emit desiredSizeChanged(size);
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(kKivoTextViewDesiredSizeDidChangeNotification), nullptr,
        QVariantMap{{QStringLiteral("view"), QVariant::fromValue<QObject*>(this)}});
}

void KivoMessageEntryTextView::resizeEvent(QResizeEvent* event)
{
    // The base class lays the text out for the new width first, so the height measured below fits
    // that width. The flag stops a listener's own resize from starting another measurement inside
    // this one.
    QTextEdit::resizeEvent(event);
    if (m_isResizing)
        return;
    m_isResizing = true;
    desiredSizeDidChange();
    m_isResizing = false;
}

// Text that is already there carries its size in each run's format, so setting the widget's font
// alone is not enough. An empty document has no runs and just takes the system font.
void KivoMessageEntryTextView::setFontSize(double size)
{
    if (document()->isEmpty()) {
        setFont(KivoFonts::systemFont(size));
        return;
    }
    const int anchor = textCursor().anchor();
    const int position = textCursor().position();
    QTextCursor cursor(document());
    // One edit block makes all the runs a single undo step.
    cursor.beginEditBlock();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            QFont font = format.font();
            font.setPixelSize(qRound(size));
            // Only properties set on the font are written, so a run gains a pixel size but no
            // family or weight it did not have.
            format.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
            QTextCursor run(document());
            run.setPosition(fragment.position());
            run.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            run.setCharFormat(format);
        }
    }
    cursor.endEditBlock();
    // Anchor and position are restored separately to keep the selection's direction: anchor 8 with
    // position 3 stays a backward selection.
    QTextCursor restored(document());
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(restored);
    QFont base = font();
    base.setPixelSize(qRound(size));
    setFont(base);
}

// Folders, missing files, web links and lists of several URLs all give an empty text, which sends
// them down the text path of insertFromMimeData().
QString KivoMessageEntryTextView::singleFile(const QMimeData* source)
{
    if (!source || !source->hasUrls())
        return {};
    const QList<QUrl> urls = source->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QFileInfo info(urls.first().toLocalFile());
    return info.exists() && info.isFile() ? info.absoluteFilePath() : QString();
}

bool KivoMessageEntryTextView::canInsertFromMimeData(const QMimeData* source) const
{
    return QTextEdit::canInsertFromMimeData(source) || !singleFile(source).isEmpty();
}

void KivoMessageEntryTextView::insertFromMimeData(const QMimeData* source)
{
    const QString file = singleFile(source);
    // Without a handler a single file goes on to the next branch, and its path is inserted as
    // text.
    if (!file.isEmpty() && m_fileHandler) {
        // A blocked type is refused here as in the file panel; nothing is inserted.
        if (!AttachmentButton::isFileTypeBlacklisted(QFileInfo(file).suffix()))
            m_fileHandler(file);
        return;
    }
    if (source && source->hasUrls()) {
        // Several files (or a folder): their paths as text.
        QStringList paths;
        for (const QUrl& url : source->urls())
            paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        textCursor().insertText(paths.join(u' '));
        return;
    }
    QTextEdit::insertFromMimeData(source);
    // The insertion has normally been measured through textChanged already; an unchanged height
    // makes this call silent.
    desiredSizeDidChange();
}

void KivoMessageEntryTextView::keyPressEvent(QKeyEvent* event)
{
    QTextEdit::keyPressEvent(event);
    // Only Ctrl and Meta are compared, so Shift or Alt held as well does not prevent either
    // shortcut.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const bool controlMetaF = event->key() == Qt::Key_F && modifiers == (Qt::ControlModifier | Qt::MetaModifier);
    if (controlMetaF || (event->key() == Qt::Key_F11 && modifiers == Qt::NoModifier))
        NotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(kUserPressedFullScreenShortCutNotification));
}

void KivoMessageEntryTextView::focusInEvent(QFocusEvent* event)
{
    emit didBecomeFirstResponder();
    QTextEdit::focusInEvent(event);
}

void KivoMessageEntryTextView::paintEvent(QPaintEvent* event)
{
    QTextEdit::paintEvent(event);
    if (!document()->isEmpty())
        return;
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(Qt::gray);
    // Where the text itself starts.
    const double x = document()->documentMargin();
    const double height = QFontMetricsF(font()).height();
    painter.drawText(QRectF(x, x, viewport()->width() - x - 10, height), Qt::AlignLeft | Qt::TextSingleLine,
                     placeholder());
}

} // namespace kivo
