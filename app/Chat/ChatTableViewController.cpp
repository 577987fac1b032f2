/*
 * Supplies a chat table with row heights, laid-out texts, preview images and time labels, and
 * carries out its zoom, copy and attachment actions. Rows enter m_model through setRows or
 * replaceRows and are then asked about by number, with most answers coming from caches keyed by
 * message pointer. Those keys own nothing, so a message's entries and timers are dropped before
 * the model lets its row go. A zoom or width change empties the layout caches and refreshes the
 * table. Preview decoding may run on worker threads through PreviewJob, while blinking and
 * flashing are driven by timers from m_clock.
 */
#include "app/Chat/ChatTableViewController.h"

#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatTableContent.h"
#include "app/Chat/ChatTableDelegate.h"
#include "app/Chat/DownloadManager.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/RoundCornerRectImage.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/Conversations/AbstractTextMessage.h"
#include "common/Models/Conversations/Attachment.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "ui_ChatTableView.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// noteRowShown and blink look for this text inside a message's state string, so blinking depends
// on both being translated alike.
QString sendingText()
{
    return QCoreApplication::translate("Kivo", "Sending…");
}

// A message without a valid date is shown with the present time, so two calls for it can give
// different results.
QDateTime shownDate(const AbstractTextMessage& message)
{
    return message.createdAt().isValid() ? message.createdAt().toLocalTime() : QDateTime::currentDateTime();
}

} // namespace

ChatTableViewController::ChatTableViewController(std::shared_ptr<Clock> clock, QWidget* parent)
    : KivoViewController(parent), m_ui(std::make_unique<Ui::ChatTableView>()),
      m_clock(clock ? std::move(clock) : Clock::system())
{
    m_ui->setupUi(this);
    m_ui->loadingHeaderLayout->setAlignment(Qt::AlignCenter);
    m_ui->loadingHeader->hide();
    m_fontSize = ChatTableScaling::savedFontSize();
    m_fontMetrics = ChatTableScaling::fontMetricsFromSize(m_fontSize);
    // Remembers the size the rows are laid out with; flushCachesAndReload divides by it to find
    // the zoom factor, so it must be set before the first flush.
    m_laidOutBodyFontSize = m_fontMetrics.bodyFontSize;

    ChatTable* table = m_ui->messagesTableView;
    table->setController(this);
    table->setClock(m_clock);
    table->setModel(&m_model);
    table->setItemDelegate(new ChatTableDelegate(*this, table));
    // A new width changes the line breaks, so each cached document and height has to go, just as
    // after a zoom.
    connect(table, &ChatTable::widthChanged, this, &ChatTableViewController::flushCachesAndReload);

    m_zoomIn = new QAction(QCoreApplication::translate("Kivo", "Zoom In"), this);
    m_zoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    m_zoomOut = new QAction(QCoreApplication::translate("Kivo", "Zoom Out"), this);
    m_zoomOut->setShortcut(QKeySequence::ZoomOut);
    m_actualSize = new QAction(QCoreApplication::translate("Kivo", "Actual Size"), this);
    m_actualSize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    for (QAction* action : {m_zoomIn, m_zoomOut, m_actualSize}) {
        // The shortcuts work only while the focus is in this pane or its children, so two panes in
        // one window do not compete for the same keys.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(m_zoomIn, &QAction::triggered, this, &ChatTableViewController::zoomIn);
    connect(m_zoomOut, &QAction::triggered, this, &ChatTableViewController::zoomOut);
    connect(m_actualSize, &QAction::triggered, this, &ChatTableViewController::actualSize);
    // Must come after the three actions are created, since it sets the enabled state of each of
    // them.
    updateZoomActions();
}

ChatTableViewController::~ChatTableViewController()
{
    // The timers were started without an owner object, so they are cancelled here. Their callbacks
    // also check a QPointer to this controller before using it.
    for (const Blink& blink : std::as_const(m_blinks)) {
        if (blink.timer)
            blink.timer->cancel();
    }
    for (const auto& flash : std::as_const(m_flashes)) {
        if (flash)
            flash->cancel();
    }
    // Previews not started are not made; those being made are waited for as the workers go.
    if (m_previewWorkers)
        m_previewWorkers->clear();
}

ChatTable* ChatTableViewController::table() const
{
    return m_ui->messagesTableView;
}

QProgressBar* ChatTableViewController::loadingIndicator() const
{
    // isHidden tells whether the header itself was hidden, so the indicator is also returned while
    // the window is not yet on screen.
    return m_ui->loadingHeader->isHidden() ? nullptr : m_ui->loadingIndicator;
}

void ChatTableViewController::setFontSize(double size)
{
    // The size and metrics are replaced before anything is refreshed, because updateZoomActions
    // reads m_fontSize and the flush reads m_fontMetrics. The size is used as given: limits have
    // to be applied by the caller.
    m_fontSize = size;
    m_fontMetrics = ChatTableScaling::fontMetricsFromSize(size);
    ChatTableScaling::saveFontSize(size);
    updateZoomActions();
    fontMetricsChanged();
}

void ChatTableViewController::zoomIn()
{
    setFontSize(ChatTableScaling::zoomedIn(m_fontSize));
}

void ChatTableViewController::zoomOut()
{
    setFontSize(ChatTableScaling::zoomedOut(m_fontSize));
}

void ChatTableViewController::actualSize()
{
    setFontSize(ChatTableScaling::kActualSize);
}

const QStringList& ChatTableViewController::zoomActionNames()
{
    static const QStringList names = {QStringLiteral("zoomIn"), QStringLiteral("zoomOut"),
                                      QStringLiteral("actualSize")};
    return names;
}

bool ChatTableViewController::validateMenuItem(const QString& action) const
{
    // The names match those in zoomActionNames and performZoomAction; a new action has to be added
    // in all three places. An unknown name counts as disabled.
    if (action == QLatin1String("zoomIn"))
        return ChatTableScaling::canZoomIn(m_fontSize);
    if (action == QLatin1String("zoomOut"))
        return ChatTableScaling::canZoomOut(m_fontSize);
    if (action == QLatin1String("actualSize"))
        return ChatTableScaling::canResetToActualSize(m_fontSize);
    return false;
}

// Returns whether the name was recognised, not whether the size changed. The limits are not
// checked here; validateMenuItem answers that.
bool ChatTableViewController::performZoomAction(const QString& action)
{
    if (action == QLatin1String("zoomIn"))
        zoomIn();
    else if (action == QLatin1String("zoomOut"))
        zoomOut();
    else if (action == QLatin1String("actualSize"))
        actualSize();
    else
        return false;
    return true;
}

ChatTableViewController* ChatTableViewController::zoomTarget(QWidget* window)
{
    if (!window)
        return nullptr;
    // Walks up from the focused widget, so a focused child picks the pane around it. Without such
    // a pane, the first visible one in the window is taken, and null is returned when there is
    // none.
    for (QWidget* widget = window->focusWidget(); widget; widget = widget->parentWidget()) {
        if (auto* pane = qobject_cast<ChatTableViewController*>(widget))
            return pane;
    }
    for (auto* pane : window->findChildren<ChatTableViewController*>()) {
        if (pane->isVisible())
            return pane;
    }
    return nullptr;
}

void ChatTableViewController::updateZoomActions()
{
    m_zoomIn->setEnabled(ChatTableScaling::canZoomIn(m_fontSize));
    m_zoomOut->setEnabled(ChatTableScaling::canZoomOut(m_fontSize));
    m_actualSize->setEnabled(ChatTableScaling::canResetToActualSize(m_fontSize));
}

void ChatTableViewController::fontMetricsChanged()
{
    flushCachesAndReload();
}

void ChatTableViewController::flushCachesAndReload()
{
    // The messages keep their own cached data, including the height read by isRowHeightMeasured,
    // so they are flushed along with the caches held here.
    for (const ChatTableRow& row : m_model.rows()) {
        if (row.message)
            row.message->flushAllCachedData();
    }
    m_documents.clear();
    m_previews.clear();
    m_previewSizes.clear();
    // Going from body size 12 to 15 gives 1.25, and the row heights are scaled by it. After a
    // width change the sizes are equal, the factor is 1 and the table is reloaded instead. The
    // remembered size is updated at once so that the next flush does not apply the same zoom
    // again.
    const double scale = m_fontMetrics.bodyFontSize / m_laidOutBodyFontSize;
    m_laidOutBodyFontSize = m_fontMetrics.bodyFontSize;
    if (scale != 1)
        table()->scaleRowHeights(scale);
    else
        reloadTable();
}

void ChatTableViewController::reloadTable()
{
    m_model.reloadAll();
}

void ChatTableViewController::setRows(QList<ChatTableRow> rows)
{
    // The selection is stored as row numbers, which would point at other messages once the rows
    // are exchanged.
    table()->clearSelection();
    QSet<const AbstractTextMessage*> kept;
    kept.reserve(rows.size());
    for (const ChatTableRow& row : rows)
        kept.insert(row.message.get());
    // Done while the model still holds the old rows: afterwards a dropped message may be gone,
    // leaving timers with a dangling pointer, and a new message at the same address would find the
    // old one's entries.
    forgetMessagesNotIn(kept);
    m_model.setRows(std::move(rows));
}

void ChatTableViewController::replaceRows(int first, int count, QList<ChatTableRow> rows)
{
    table()->clearSelection();
    const QList<ChatTableRow>& current = m_model.rows();
    const qsizetype at = std::clamp<qsizetype>(first, 0, current.size());
    // The range is cut to the rows that exist: with 10 rows, first 8 and count 5 give 8 up to 10.
    // A pure insertion leaves it empty, and nothing is forgotten.
    const qsizetype end = at + std::clamp<qsizetype>(count, 0, current.size() - at);
    if (end > at) {
        QSet<const AbstractTextMessage*> kept;
        for (const ChatTableRow& row : std::as_const(rows))
            kept.insert(row.message.get());
        for (qsizetype i = at; i < end; ++i) {
            const AbstractTextMessage* message = current.at(i).message.get();
            // A message that comes back among the new rows keeps its caches, and its blink or
            // flash goes on undisturbed.
            if (message && !kept.contains(message))
                forgetMessage(message);
        }
    }
    m_model.replaceRows(first, count, std::move(rows));
}

// Drops everything kept under this pointer. A new cache keyed by message has to be cleared here,
// in forgetMessagesNotIn and, if it depends on layout, in flushCachesAndReload. Timers are
// cancelled before their entries go, because their callbacks hold the raw pointer.
void ChatTableViewController::forgetMessage(const AbstractTextMessage* message)
{
    m_documents.remove(message);
    m_previews.remove(message);
    m_previewSizes.remove(message);
    if (const auto blink = m_blinks.find(message); blink != m_blinks.end()) {
        if (blink->timer)
            blink->timer->cancel();
        m_blinks.erase(blink);
    }
    if (const auto flash = m_flashes.find(message); flash != m_flashes.end()) {
        if (*flash)
            (*flash)->cancel();
        m_flashes.erase(flash);
    }
    m_shownStates.remove(message);
    m_timeTexts.remove(message);
}

void ChatTableViewController::forgetMessagesNotIn(const QSet<const AbstractTextMessage*>& kept)
{
    // keys() returns a copy of the list, so entries can be removed during the loop.
    for (const AbstractTextMessage* message : m_documents.keys()) {
        if (!kept.contains(message))
            m_documents.remove(message);
    }
    for (const AbstractTextMessage* message : m_previews.keys()) {
        if (!kept.contains(message))
            m_previews.remove(message);
    }
    m_previewSizes.removeIf([&](auto entry) { return !kept.contains(entry.key()); });
    // Blinks and flashes of messages no longer shown end.
    for (auto it = m_blinks.begin(); it != m_blinks.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        if (it->timer)
            it->timer->cancel();
        // erase returns the next entry, so the iterator is advanced by hand only for the entries
        // that are kept.
        it = m_blinks.erase(it);
    }
    for (auto it = m_flashes.begin(); it != m_flashes.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        if (*it)
            (*it)->cancel();
        it = m_flashes.erase(it);
    }
    m_shownStates.removeIf([&](auto entry) { return !kept.contains(entry.key()); });
    m_timeTexts.removeIf([&](auto entry) { return !kept.contains(entry.key()); });
}

double ChatTableViewController::columnWidth() const
{
    // The viewport's width leaves out the scroll bar and the frame, so texts wrap at the width the
    // rows really have.
    return table()->viewport()->width();
}

// Day and search header rows have heights fixed by the font metrics; message rows are measured,
// which may lay out their document. A row number outside the model gives 0.
double ChatTableViewController::rowHeight(int row)
{
    const ChatTableRow* object = m_model.rowAt(row);
    if (!object)
        return 0;
    switch (object->kind) {
    case ChatTableRow::Kind::Day: return m_fontMetrics.separatorLabelHeight + 5;
    case ChatTableRow::Kind::SearchHeader: return m_fontMetrics.searchSeparatorLabelHeight + 2;
    case ChatTableRow::Kind::Message: break;
    }
    if (!object->message)
        return std::ceil(ChatTableCellMetrics::forKind(m_cellKind).heightDiff() + m_fontMetrics.dateTimeLabelHeight);
    if (!ChatTable::isTimingOn())
        return measuredMessageHeight(*object->message);

    // The timing log: every message row's height, from before the cache lookup to the end.
    static quint64 total = 0;
    // Being static, these totals run across all controllers in the process, not just this one.
    static quint64 longest = 0;
    static long longestRow = 0;
    QElapsedTimer timer;
    timer.start();
    const double height = measuredMessageHeight(*object->message);
    const quint64 us = static_cast<quint64>(timer.nsecsElapsed() / 1000);
    total += us;
    if (us > longest) {
        longest = us;
        longestRow = row;
    }
    KLOG_INFO("%s %ld %llu µs longest %llu µs (row %ld) total time %llu µs (%llu ms)", "rowHeight",
              static_cast<long>(row), static_cast<unsigned long long>(us), static_cast<unsigned long long>(longest),
              longestRow, static_cast<unsigned long long>(total), static_cast<unsigned long long>(total / 1000));
    return height;
}

// The layout code picks the text width and asks for the text's height through the callback. Using
// documentForMessage there keeps measured and painted line breaks the same, and leaves the
// document cached for painting.
double ChatTableViewController::measuredMessageHeight(AbstractTextMessage& message)
{
    // Measured with the document the row is painted with.
    return ChatTableCellLayout::rowHeight(
        m_cellKind, message, columnWidth(), m_fontMetrics, previewSizeOf(message),
        [&](double textWidth) { return documentForMessage(message, textWidth)->size().height(); });
}

bool ChatTableViewController::isRowHeightMeasured(int row) const
{
    const ChatTableRow* object = m_model.rowAt(row);
    // Rows without a message count as measured, since their height needs no text layout. A message
    // counts only if its cached height belongs to the present body size.
    return !object || !object->message || object->message->cachedHeightForSize(m_fontMetrics.bodyFontSize) > 0;
}

ChatTableViewController::MeasuredState ChatTableViewController::measuredState() const
{
    return {AbstractTextMessage::cachedHeightsLostCount(), m_fontMetrics.bodyFontSize};
}

double ChatTableViewController::displayedRowHeight(int row)
{
    // An unmeasured message gets an estimate instead of a document layout, which keeps long tables
    // quick. The value can change once measureRows has reached the row.
    const ChatTableRow* object = m_model.rowAt(row);
    if (object && object->message && !isRowHeightMeasured(row))
        return estimatedMessageHeight(*object->message);
    return rowHeight(row);
}

double ChatTableViewController::estimatedMessageHeight(const AbstractTextMessage& message)
{
    // The average character width and line height are worked out once per body size, from a sample
    // with letters, spaces and digits.
    if (m_estimate.fontSize != m_fontMetrics.bodyFontSize) {
        const QFontMetricsF font(KivoFonts::systemFont(m_fontMetrics.bodyFontSize));
        static const QString sample = QStringLiteral("the quick brown fox jumps over the lazy dog 0123456789");
        m_estimate = {m_fontMetrics.bodyFontSize, font.horizontalAdvance(sample) / sample.size(), font.lineSpacing()};
    }
    const ChatTableCellMetrics m = ChatTableCellMetrics::forKind(m_cellKind);
    double width = columnWidth() - m.widthDiff();
    double preview = 0;
    const auto attachment = message.attachment();
    if (attachment && attachment->isImageType()) {
        // Room for the largest preview.
        preview = ChatTableCellLayout::kPreviewMaxHeight;
        width -=
            ChatTableCellLayout::kPreviewMaxWidth + ChatTableCellLayout::kTextImageGap + ChatTableCellLayout::kImageGap;
    }
    const QString content = message.content();
    double lines = content.isEmpty() ? 0 : 1 + content.count(u'\n');
    // One line per paragraph, plus the extra lines made by wrapping. 200 characters 7 wide in a
    // width of 400 fill 3.5 lines, rounded down to 3, so a text without line breaks counts 4. The
    // lower limit of 1 avoids dividing by zero or a negative width in a very narrow column.
    lines += std::floor(content.size() * m_estimate.characterWidth / std::max(1.0, width));
    if (attachment && !attachment->fileName().isEmpty())
        lines += 1;
    // An empty text still takes one line. With 4 lines of height 16 this gives 66.
    const double text = std::max(1.0, lines) * m_estimate.lineHeight + 2;
    // Text and preview stand side by side, so the taller of the two decides the height.
    return std::ceil(std::max(preview, text) + m.heightDiff() + m_fontMetrics.dateTimeLabelHeight);
}

void ChatTableViewController::measureRows(int first, int last)
{
    // The bounds may lie outside the table; in an empty model last becomes -1 and the loop does
    // not run.
    first = std::max(0, first);
    last = std::min(last, static_cast<int>(m_model.rowCount()) - 1);
    for (int row = first; row <= last; ++row) {
        // The result is dropped on purpose: the call is made for the height it leaves cached with
        // the message.
        if (!isRowHeightMeasured(row))
            rowHeight(row);
    }
}

void ChatTableViewController::showLoadingProgress(bool show)
{
    m_ui->loadingHeader->setVisible(show);
}

void ChatTableViewController::scrollToBottom()
{
    // The header is hidden before the scrolling, and also when there are no rows to scroll to.
    showLoadingProgress(false);
    if (m_model.rowCount() == 0)
        return;
    // Search results are read from the top, so their starting position is the first row.
    if (isSearchResults())
        table()->scrollToTop();
    else
        table()->scrollToBottom();
}

bool ChatTableViewController::isScrolledToBottom() const
{
    const QScrollBar* bar = table()->verticalScrollBar();
    // When all rows fit in the view the value equals the maximum, so this is true then as well.
    return bar->value() >= bar->maximum();
}

// Copies a selection within one row as bare text, and one over several rows as a line start with
// date and author before each message's part. Selection ranges count characters of the full
// attributed string, so inline image characters are taken out only after cutting; removing them
// earlier would shift each index behind them.
QString ChatTableViewController::copiedText()
{
    const ChatTableSelection& selection = table()->selection();
    const int first = selection.firstSelectedRow();
    const int last = selection.lastSelectedRow();
    const auto textOf = [&](const ChatTableRow& row) {
        return ChatTableContent::attributedTextFromMessage(*row.message, isChatRoom(), m_fontMetrics.bodyFontSize)
            .string();
    };
    QString copied;
    if (first == last) {
        const ChatTableRow* row = m_model.rowAt(first);
        if (row && row->message) {
            const QString text = textOf(*row);
            const TextRange range = clippedRange(selection.firstSelectedCellRange(), text.size());
            copied = text.mid(range.location, range.length);
        }
    } else {
        for (int i = first; i <= last; ++i) {
            // Day rows, search headers and typing notices inside the selection add nothing to the
            // copy.
            const ChatTableRow* row = m_model.rowAt(i);
            if (!row || !row->message || row->message->isTyping())
                continue;
            const QString text = textOf(*row);
            const TextRange whole{0, text.size()};
            // Only the end rows are cut; a row between them is taken whole. Clipping also turns
            // the kWholeText length of Select All into the real one.
            const TextRange range = clippedRange(i == first      ? selection.firstSelectedCellRange()
                                                     : i == last ? selection.lastSelectedCellRange()
                                                                 : whole,
                                                 text.size());
            const auto author = row->message->profile();
            // Both values go into one arg call, so a percent sequence within the date or the name
            // is not taken for a placeholder.
            copied += QStringLiteral("[%1] %2: ")
                          .arg(dateTimeForCopy(shownDate(*row->message)), author ? author->fullName() : QString());
            if (range.length > 0)
                copied += text.mid(range.location, range.length) + u'\n';
            // A message with nothing selected, such as one whose range starts at its end, still
            // gets its own line. After a copied part the newline is already there, so none is
            // doubled.
            if (!copied.endsWith(u'\n'))
                copied += u'\n';
        }
    }
    // The text keeps its no-break spaces and emoji; only the inline image characters go.
    copied.remove(QChar::ObjectReplacementCharacter);
    return copied;
}

void ChatTableViewController::performCopy()
{
    QGuiApplication::clipboard()->setText(copiedText());
}

void ChatTableViewController::performOpenAttachment(int row)
{
    const ChatTableRow* object = m_model.rowAt(row);
    if (!object || !object->message || !object->message->attachment())
        return;
    // A handler that has been set replaces the download window entirely.
    if (m_openAttachment) {
        m_openAttachment(object->message->attachment());
        return;
    }
    // Each window has its own attachment window, under the name of the window's class.
    DownloadManager::sharedManager().showDownloadWindowWithAttachment(
        object->message->attachment(), QString::fromLatin1(window()->metaObject()->className()));
}

void ChatTableViewController::searchJumpTo(int row)
{
    const ChatTableRow* object = m_model.rowAt(row);
    // Rows other than search headers are ignored, as are clicks before a jump handler is set.
    if (object && object->kind == ChatTableRow::Kind::SearchHeader && m_searchJump)
        m_searchJump(object->header);
}

// A row without a message is laid out as incoming and without a preview.
ChatTableCellGeometry ChatTableViewController::messageGeometry(int row, QSizeF size)
{
    const ChatTableRow* object = m_model.rowAt(row);
    const bool outgoing = object && object->message && object->message->isOutgoing();
    const QSizeF preview = object && object->message ? previewSizeOf(*object->message) : QSizeF();
    return ChatTableCellLayout::layout(m_cellKind, m_fontMetrics, size.width(), size.height(), preview, outgoing);
}

QTextDocument* ChatTableViewController::documentForRow(int row, double textWidth)
{
    const ChatTableRow* object = m_model.rowAt(row);
    if (!object || !object->message)
        return nullptr;
    QTextDocument* document = documentForMessage(*object->message, textWidth);
    // Fetching a row's document through this method counts as showing it, and may start its blink
    // or flash. Measuring goes straight to documentForMessage, so it starts neither.
    noteRowShown(row);
    return document;
}

QTextDocument* ChatTableViewController::documentForMessage(AbstractTextMessage& message, double textWidth)
{
    // The text is built anew on each call and compared with the cached one, so a changed message
    // or font size is noticed without being announced. Only the document and its layout are
    // reused.
    const AttributedString text =
        ChatTableContent::attributedTextFromMessage(message, isChatRoom(), m_fontMetrics.bodyFontSize);
    Document* cached = m_documents.object(&message);
    if (!cached || !(cached->text == text)) {
        cached = new Document{text, ChatTableContent::documentFromAttributedString(text)};
        // The lines keep their shaped glyphs once laid out: painting draws them as they are
        // rather than shaping the text again for every frame.
        for (QTextBlock block = cached->document->begin(); block.isValid(); block = block.next())
            block.layout()->setCacheEnabled(true);
        // The cache owns the document and deletes the one it replaces, so callers must not keep
        // the returned pointer beyond their present use.
        m_documents.insert(&message, cached);
    }
    // Setting the width lays the text out again, so it is skipped when the width is the same.
    if (cached->document->textWidth() != textWidth)
        cached->document->setTextWidth(textWidth);
    return cached->document.get();
}

QSizeF ChatTableViewController::previewSizeOf(const AbstractTextMessage& message)
{
    const auto attachment = message.attachment();
    if (!attachment || !attachment->isImageType())
        return {};
    // The size is read from the data's header, for the data and the permission of the moment.
    const auto me = Session::currentProfile();
    // Without a current profile the permission counts as missing.
    const bool allowed = me && me->hasAttachmentsPermission();
    const QString data = attachment->previewData();
    const auto found = m_previewSizes.constFind(&message);
    // A size found under another permission or other data is not reused, so granting the
    // permission takes effect at the next call.
    if (found != m_previewSizes.constEnd() && found->allowed == allowed && found->data == data)
        return found->size;
    const QSizeF size = ChatTableCellLayout::previewImageSize(message);
    m_previewSizes.insert(&message, {data, allowed, size, {}});
    return size;
}

// One preview image to be made once, by whichever thread comes first. The state goes from Queued
// to Running to Done and never back; a worker calls run, and the thread that needs the image calls
// take. The job is shared between the cache entry and the worker's closure, so dropping the entry
// does not destroy a job that is being worked on.
class ChatTableViewController::PreviewJob {
public:
    PreviewJob(QByteArray imageData, QSizeF size, qreal scale)
        : m_imageData(std::move(imageData)), m_size(size), m_scale(scale)
    {
    }

    // Makes the image unless another thread took the job first; any thread.
    void run()
    {
        {
            // The lock covers only the claim. Decoding runs outside it, reading members that are
            // const, so a second thread can see at once that the job is taken.
            std::lock_guard lock(m_mutex);
            if (m_state != State::Queued)
                return;
            m_state = State::Running;
        }
        QImage made = previewImage(ChatTableCellLayout::decodePreviewData(m_imageData, m_size), m_size, m_scale);
        {
            std::lock_guard lock(m_mutex);
            m_image = std::move(made);
            m_state = State::Done;
        }
        m_done.notify_all();
    }

    // The image, made here when no worker started on it; null when the data did not decode.
    QImage take()
    {
        // If the job is still queued, it is done right here and the later worker finds nothing to
        // do. If a worker has it, this returns immediately and the wait below lasts until Done;
        // checking the state there also covers a notification sent before the wait began.
        run();
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_state == State::Done; });
        return m_image;
    }

    // Scaled and rounded as shown; null for a null image.
    static QImage previewImage(const QImage& decoded, QSizeF size, qreal scale)
    {
        if (decoded.isNull())
            return {};
        // A size of 100 by 80 at scale 2 is fitted into 200 by 160 device pixels, and the corner
        // value grows from 8 to 16 with it, so the corners look alike on each screen.
        const QImage scaled = decoded.scaled((size * scale).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return RoundCornerRectImage::roundedCornerImageWithImage(scaled, 8 * scale);
    }

private:
    enum class State { Queued, Running, Done };
    const QByteArray m_imageData;
    const QSizeF m_size;
    const qreal m_scale;
    std::mutex m_mutex;
    std::condition_variable m_done;
    State m_state = State::Queued;
    QImage m_image;
};

// Gives the cached entry only if data, size and scale still match; moving to a screen with another
// scale therefore makes a new image. The entry may hold a pending job and no pixmap yet.
ChatTableViewController::ShownPreview* ChatTableViewController::shownPreview(const AbstractTextMessage& message,
                                                                             const QString& data, QSizeF size,
                                                                             qreal scale)
{
    ShownPreview* preview = m_previews.object(&message);
    return preview && preview->data == data && preview->size == size && preview->scale == scale ? preview : nullptr;
}

void ChatTableViewController::preparePreviews(int first, int last)
{
    first = std::max(0, first);
    last = std::min(last, static_cast<int>(m_model.rowCount()) - 1);
    const qreal scale = devicePixelRatioF();
    for (int row = first; row <= last; ++row) {
        const ChatTableRow* object = m_model.rowAt(row);
        const auto attachment = object && object->message ? object->message->attachment() : nullptr;
        if (!attachment)
            continue;
        const AbstractTextMessage& message = *object->message;
        const QSizeF shown = previewSizeOf(message);
        if (shown.isEmpty())
            continue;
        const QString data = attachment->previewData();
        // A matching entry is either finished or already queued, so calling this again while
        // scrolling starts no second job.
        if (shownPreview(message, data, shown, scale))
            continue;
        if (!m_previewWorkers) {
            m_previewWorkers = std::make_unique<QThreadPool>();
            // At most two previews are decoded at a time; the others wait in the pool's queue.
            m_previewWorkers->setMaxThreadCount(2);
        }
        // The image bytes are fetched on this thread, so the worker handles only its own data and
        // touches neither the message nor the attachment.
        auto job = std::make_shared<PreviewJob>(attachment->previewImageData(), shown, scale);
        m_previews.insert(&message, new ShownPreview{data, shown, scale, job, {}});
        m_previewWorkers->start([job] { job->run(); });
    }
}

QPixmap ChatTableViewController::previewForRow(int row)
{
    const ChatTableRow* object = m_model.rowAt(row);
    if (!object || !object->message || !object->message->attachment())
        return {};
    const AbstractTextMessage* message = object->message.get();
    const QSizeF shown = previewSizeOf(*message);
    if (shown.isEmpty())
        return {};
    const auto attachment = object->message->attachment();
    const QString data = attachment->previewData();
    const qreal scale = devicePixelRatioF();
    ShownPreview* preview = shownPreview(*message, data, shown, scale);
    if (preview && !preview->pixmap.isNull())
        return preview->pixmap;
    QImage image;
    if (preview && preview->job) {
        // Waits if a worker is in the middle of this image, and otherwise makes it or returns it
        // finished.
        image = preview->job->take();
    } else {
        image = PreviewJob::previewImage(ChatTableCellLayout::decodePreviewData(attachment->previewImageData(), shown),
                                         shown, scale);
    }
    // Data that does not decode shows the loading picture.
    if (image.isNull())
        image = PreviewJob::previewImage(ChatTableCellLayout::loadingPreviewImage().toImage(), shown, scale);
    // Workers produce a QImage because a QPixmap belongs to the GUI thread; the conversion is left
    // to this method.
    QPixmap rounded = QPixmap::fromImage(image);
    rounded.setDevicePixelRatio(scale);
    // Replaces the entry and deletes the old one, so preview must not be used after this line. The
    // null job releases the share in the decoded image. A loading picture is stored the same way,
    // so data that cannot be decoded is not tried again until it changes.
    m_previews.insert(message, new ShownPreview{data, shown, scale, nullptr, rounded});
    return rounded;
}

QString ChatTableViewController::dateLabelText(int row)
{
    const ChatTableRow* object = m_model.rowAt(row);
    if (!object || !object->message)
        return {};
    const AbstractTextMessage* message = object->message.get();
    const QString state = message->stateString();
    const QString time = timeTextOf(*message);
    const auto blink = m_blinks.constFind(message);
    // In the hidden half of a blink only the time is shown; without a blink entry the state is
    // shown along with it.
    if (blink != m_blinks.constEnd() && !blink->showsState)
        return time;
    return ChatTableCellLayout::dateLabelText(state, time);
}

QString ChatTableViewController::timeTextOf(const AbstractTextMessage& message)
{
    const QDateTime created = message.createdAt();
    // A message without a date shows the present time, which is not kept.
    if (!created.isValid())
        return timeString(shownDate(message));
    // The cached texts are in one locale's format, so a different default locale discards them
    // all.
    if (const QLocale locale; !(locale == m_timeTextsLocale)) {
        m_timeTexts.clear();
        m_timeTextsLocale = locale;
    }
    const auto found = m_timeTexts.constFind(&message);
    // The date is compared too, so a message whose creation date changes gets a new text.
    if (found != m_timeTexts.constEnd() && found->date == created)
        return found->text;
    const QString text = timeString(created);
    m_timeTexts.insert(&message, {created, text});
    return text;
}

// Compares the present offset from UTC with the last one seen. A change from 3600 to 7200 seconds,
// as when summer time begins, makes the cached local times wrong, so they are dropped; they are
// made again when next asked for.
void ChatTableViewController::checkTimeTexts()
{
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    if (offset != m_timeTextsOffset) {
        m_timeTexts.clear();
        m_timeTextsOffset = offset;
    }
}

void ChatTableViewController::changeEvent(QEvent* event)
{
    // The system's locale changed: its time format may have too.
    if (event->type() == QEvent::LocaleChange)
        m_timeTexts.clear();
    KivoViewController::changeEvent(event);
}

QString ChatTableViewController::dateLabelToolTip(int row) const
{
    const ChatTableRow* object = m_model.rowAt(row);
    if (!object || !object->message)
        return {};
    return ChatTableCellLayout::tooltip(object->message->stateString(), shownDate(*object->message),
                                        QDateTime::currentDateTime());
}

// An entry in m_flashes is itself the mark of a flashing row; the timer that removes it ends the
// flash.
bool ChatTableViewController::isFlashing(int row) const
{
    const ChatTableRow* object = m_model.rowAt(row);
    return object && object->message && m_flashes.contains(object->message.get());
}

// Searches all rows, because row numbers shift as rows are replaced and timers therefore keep the
// message instead. Pass a real message: null would match the first row without one.
int ChatTableViewController::rowOfMessage(const AbstractTextMessage* message) const
{
    const auto& rows = m_model.rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).message.get() == message)
            return i;
    }
    return -1;
}

void ChatTableViewController::noteRowShown(int row)
{
    const ChatTableRow* object = m_model.rowAt(row);
    AbstractTextMessage* message = object ? object->message.get() : nullptr;
    if (!message || message->isTyping())
        return;
    // The "Sending…" blink starts when a row first shows that state.
    const QString state = message->stateString();
    const QString previous = m_shownStates.value(message);
    // Only a change of state gets through, so repainting a row does not restart its blink.
    if (state != previous) {
        m_shownStates.insert(message, state);
        if (state.contains(sendingText()))
            startBlinking(message);
    }
    // The row jumped to from search flashes once.
    const auto conversation = message->conversation();
    if (conversation && conversation->jumpToId() && conversation->jumpToId() == message->modelId()
        && !conversation->jumpToIdFlashed()) {
        // The mark is set on the conversation before the timer starts, so further paints of the
        // row do not begin another flash.
        conversation->setJumpToIdFlashed(true);
        QPointer<ChatTableViewController> self(this);
        // The row counts as flashing for five seconds; then the entry is removed first and the row
        // reloaded, so that it is redrawn without the flash. The raw message pointer holds because
        // setRows and replaceRows cancel this timer before a message leaves the table.
        m_flashes.insert(message, m_clock->singleShot(5s, nullptr, [self, message] {
            if (!self)
                return;
            self->m_flashes.remove(message);
            self->m_model.reloadRow(self->rowOfMessage(message));
        }));
    }
}

void ChatTableViewController::startBlinking(AbstractTextMessage* message)
{
    Blink& entry = m_blinks[message];
    // A message has one blink timer at a time; a leftover one would toggle the state out of step.
    if (entry.timer)
        entry.timer->cancel();
    // The state stays visible for the first three seconds, so a message that is sent quickly does
    // not blink at all.
    entry.showsState = true;
    QPointer<ChatTableViewController> self(this);
    entry.timer = m_clock->singleShot(3s, nullptr, [self, message] {
        if (self)
            self->blink(message);
    });
}

void ChatTableViewController::blink(AbstractTextMessage* message)
{
    const int row = rowOfMessage(message);
    // The blink ends when the row is gone or the message is no longer being sent. Removing the
    // entry before reloading makes dateLabelText show the full label again, even if the blink
    // stopped in its hidden half.
    if (row < 0 || !message->stateString().contains(sendingText())) {
        m_blinks.remove(message);
        if (row >= 0)
            m_model.reloadRow(row);
        return;
    }
    Blink& entry = m_blinks[message];
    // Each call flips the label and sets up the next one: counted from the start, the state
    // disappears at 3.0 seconds, returns at 3.3 and disappears again at 3.6.
    entry.showsState = !entry.showsState;
    m_model.reloadRow(row);
    QPointer<ChatTableViewController> self(this);
    entry.timer = m_clock->singleShot(300ms, nullptr, [self, message] {
        if (self)
            self->blink(message);
    });
}

TextConversationSplitView::TextConversationSplitView(QWidget* parent) : QSplitter(parent)
{
    // The divider is a line one pixel wide, coloured through the style sheet with the hexadecimal
    // name of the colour.
    setHandleWidth(1);
    setStyleSheet(
        QStringLiteral("QSplitter::handle { background-color: %1; }").arg(KivoColors::blueBackgroundColor().name()));
}

} // namespace kivo
