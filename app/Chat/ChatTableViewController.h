#pragma once

// The base of every chat view's message table pane: owns the table (ChatTable over a
// ChatTableModel, painted by one ChatTableDelegate), the chat's font size and metrics with the
// three zoom actions, the row heights (cached on each message per body size; measured again after
// a zoom or a change of width), the loading spinner above the rows, scrolling, Copy ("[MM/dd/yy
// hh:mm a] Name: part" lines; day, header and typing rows skipped) and the hand-over of a clicked
// attachment and of a search hit's jump button. A message row's date label blinks "Sending…" from
// 3 s after it first shows that state, every 0.3 s; a row jumped to from search flashes yellow
// for 5 s once. Subclasses (the chat views) fill the rows and say what kind of conversation it is.
// The layout is ChatTableView.ui; built in the constructor.
//
// Main thread only; preview images alone are made on worker threads, from copies of their data
// (the destructor waits for those being made). Timers run on the given clock and hold the
// controller weakly. Logs the font metrics only, never message text.

#include "app/Chat/ChatTableCellLayout.h"
#include "app/Chat/ChatTableModel.h"
#include "app/Chat/ChatTableScaling.h"
#include "app/UIKit/KivoViewController.h"
#include "common/Utilities/AttributedString.h"

#include <QCache>
#include <QHash>
#include <QLocale>
#include <QPixmap>
#include <QSet>
#include <QSplitter>
#include <QStringList>
#include <QTextDocument>
#include <QThreadPool>

#include <functional>
#include <memory>

class QAction;
class QProgressBar;

namespace Ui {
class ChatTableView;
}

namespace kivo {

class Attachment;
class ChatTable;
class Clock;
class Timer;

class ChatTableViewController : public KivoViewController {
    Q_OBJECT

public:
    explicit ChatTableViewController(std::shared_ptr<Clock> clock = nullptr, QWidget* parent = nullptr);
    ~ChatTableViewController() override;

    ChatTable* table() const;
    ChatTableModel& model() { return m_model; }
    const ChatTableModel& model() const { return m_model; }
    QProgressBar* loadingIndicator() const;

    virtual bool isChatRoom() const { return m_isChatRoom; }
    virtual bool isSearchResults() const { return m_cellKind == ChatCellKind::SearchResult; }
    void setIsChatRoom(bool isChatRoom) { m_isChatRoom = isChatRoom; }
    ChatCellKind cellKind() const { return m_cellKind; }
    void setCellKind(ChatCellKind kind) { m_cellKind = kind; }

    // Font size and zoom.
    double fontSize() const { return m_fontSize; }
    const ChatFontMetrics& fontMetrics() const { return m_fontMetrics; }
    QAction* zoomInAction() const { return m_zoomIn; }
    QAction* zoomOutAction() const { return m_zoomOut; }
    QAction* actualSizeAction() const { return m_actualSize; }
    void zoomIn();
    void zoomOut();
    void actualSize();
    // The menu bar's zoom commands by action name ("zoomIn", "zoomOut", "actualSize"): whether one
    // is enabled at the current size (any other name: false), and running it (false for any other).
    static const QStringList& zoomActionNames();
    bool validateMenuItem(const QString& action) const;
    bool performZoomAction(const QString& action);
    // The chat pane the menu bar's zoom commands act on in `window`: the one that holds the
    // window's focus, else the first one shown there; null when there is none.
    static ChatTableViewController* zoomTarget(QWidget* window);
    // Flushes every row's cached text and heights and reloads; subclasses extend it, calling this
    // first.
    virtual void fontMetricsChanged();
    // After a zoom the table keeps its rows at heights scaled to the new size until they are
    // measured again, which it does for those near the view; otherwise every row is laid out again.
    void flushCachesAndReload();
    void reloadTable();

    // Rows.
    void setRows(QList<ChatTableRow> rows);
    // `rows` in place of the `count` rows from `first` (ChatTableModel::replaceRows); what is kept
    // of the messages of the rows replaced, and not among `rows`, is dropped.
    void replaceRows(int first, int count, QList<ChatTableRow> rows);
    // The row's height, measured (and cached on its message per body size) when not yet known.
    double rowHeight(int row);
    // The height the table lays the row out with: the measured one once known, else an estimate
    // from the length of its text (rows are measured when they come near the visible part).
    double displayedRowHeight(int row);
    bool isRowHeightMeasured(int row) const;
    // What isRowHeightMeasured answers from besides the rows: while it stays the same, a row found
    // measured stays measured.
    struct MeasuredState {
        quint64 heightsLost = 0;
        double bodyFontSize = 0;
        bool operator==(const MeasuredState&) const = default;
    };
    MeasuredState measuredState() const;
    // Measures (and caches) the rows from `first` to `last` not measured yet.
    void measureRows(int first, int last);
    void showLoadingProgress(bool show);
    // To the top for search results, else to the bottom.
    void scrollToBottom();
    bool isScrolledToBottom() const;

    // The text Copy puts on the clipboard for the current selection, and Copy itself.
    QString copiedText();
    void performCopy();
    // The attachment clicked in `row`: to the handler when one is set, else to the download
    // windows (one per window, keyed by the window's class name).
    void performOpenAttachment(int row);
    void setOpenAttachmentHandler(std::function<void(const std::shared_ptr<Attachment>&)> handler)
    {
        m_openAttachment = std::move(handler);
    }
    void setSearchJumpHandler(std::function<void(const QVariantMap&)> handler) { m_searchJump = std::move(handler); }
    void searchJumpTo(int row);

    // What the painter and the table need of a row.
    ChatTableCellGeometry messageGeometry(int row, QSizeF size);
    // The row's text laid out at `textWidth`; null for rows without text. The same document
    // measured the row's height; it is kept per message while the message's text stays the same.
    QTextDocument* documentForRow(int row, double textWidth);
    // The row's preview image, as shown: decoded at no more than twice its shown size, scaled
    // smoothly to that size at the screen's scale, its corners rounded. A preview started by
    // preparePreviews is taken from its worker, which this call relieves when it has not started
    // yet; any other is made now. Kept per message (the 200 used last) for the data, size and
    // scale it was made for.
    QPixmap previewForRow(int row);
    // Starts making, on a worker thread, the previews of these rows not made or being made yet,
    // so that painting them finds them made (the table asks this for the rows near the view).
    void preparePreviews(int first, int last);
    // The row's date label: its state and its time. The time's text is made once per message and
    // kept while the message's date, the locale and the local time's offset from UTC stay the same.
    QString dateLabelText(int row);
    QString dateLabelToolTip(int row) const;
    // Drops the kept time texts when the local time's offset from UTC changed since the last check
    // (the table calls it before each paint).
    void checkTimeTexts();
    bool isFlashing(int row) const;

protected:
    // The table's viewport width: each cell's width.
    double columnWidth() const;
    void changeEvent(QEvent* event) override;

private:
    struct Blink {
        std::shared_ptr<Timer> timer;
        bool showsState = true;
    };
    void noteRowShown(int row);
    void startBlinking(AbstractTextMessage* message);
    void blink(AbstractTextMessage* message);
    int rowOfMessage(const AbstractTextMessage* message) const;
    void updateZoomActions();
    void setFontSize(double size);
    double estimatedMessageHeight(const AbstractTextMessage& message);
    // The message's time in the locale's short form, kept (see dateLabelText).
    QString timeTextOf(const AbstractTextMessage& message);
    double measuredMessageHeight(AbstractTextMessage& message);
    QTextDocument* documentForMessage(AbstractTextMessage& message, double textWidth);
    // The size of the message's preview image (none without one), read once per preview.
    QSizeF previewSizeOf(const AbstractTextMessage& message);
    // Drops what is kept of messages no longer in the rows.
    void forgetMessagesNotIn(const QSet<const AbstractTextMessage*>& kept);
    void forgetMessage(const AbstractTextMessage* message);

    // The body font's measures for estimating heights, for the size they were taken at.
    struct Estimate {
        double fontSize = 0;
        double characterWidth = 0;
        double lineHeight = 0;
    };
    Estimate m_estimate;

    std::unique_ptr<Ui::ChatTableView> m_ui;
    std::shared_ptr<Clock> m_clock;
    ChatTableModel m_model;
    ChatCellKind m_cellKind = ChatCellKind::Conversation;
    bool m_isChatRoom = false;
    double m_fontSize = 12;
    ChatFontMetrics m_fontMetrics;
    // The body size the table's row heights were laid out for.
    double m_laidOutBodyFontSize = 0;
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_actualSize = nullptr;
    std::function<void(const std::shared_ptr<Attachment>&)> m_openAttachment;
    std::function<void(const QVariantMap&)> m_searchJump;
    // A message's document, with the text it was made from (a new text makes a new document).
    struct Document {
        AttributedString text;
        std::unique_ptr<QTextDocument> document;
    };
    QCache<const AbstractTextMessage*, Document> m_documents{600};
    // A preview and its size, with the preview data and the permission they were made for.
    struct Preview {
        QString data;
        bool allowed = false;
        QSizeF size;
        QPixmap pixmap;
    };
    QHash<const AbstractTextMessage*, Preview> m_previewSizes;
    // The making of one preview's image, by a worker or by whichever thread wants it first.
    class PreviewJob;
    // A preview made, or being made by `job`, for the data, size and scale it is for.
    struct ShownPreview {
        QString data;
        QSizeF size;
        qreal scale = 1;
        std::shared_ptr<PreviewJob> job;
        QPixmap pixmap;
    };
    ShownPreview* shownPreview(const AbstractTextMessage& message, const QString& data, QSizeF size, qreal scale);
    QCache<const AbstractTextMessage*, ShownPreview> m_previews{200};
    // Where previews are made off the main thread; its destruction waits for those being made.
    std::unique_ptr<QThreadPool> m_previewWorkers;
    // The state each message row showed last (to start blinking once), its blink, the flashing rows.
    QHash<const AbstractTextMessage*, QString> m_shownStates;
    QHash<const AbstractTextMessage*, Blink> m_blinks;
    QHash<const AbstractTextMessage*, std::shared_ptr<Timer>> m_flashes;
    // Each message's time text, with the date it was made from; all made in `m_timeTextsLocale` at
    // the offset from UTC `m_timeTextsOffset`.
    struct TimeText {
        QDateTime date;
        QString text;
    };
    QHash<const AbstractTextMessage*, TimeText> m_timeTexts;
    QLocale m_timeTextsLocale;
    int m_timeTextsOffset = 0;
};

// The split view of the chat view: its divider in the blue background colour.
class TextConversationSplitView : public QSplitter {
    Q_OBJECT

public:
    explicit TextConversationSplitView(QWidget* parent = nullptr);
};

} // namespace kivo
