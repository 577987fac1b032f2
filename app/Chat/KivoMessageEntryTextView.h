#pragma once

// The text view in which a chat message is written: "Type a chat message" in grey while empty;
// "KivoTextViewDesiredSizeDidChangeNotification" (user info "view": this view) and the
// desiredSizeChanged signal once whenever the height the text needs changes (text changes,
// insertions, width changes); one file dropped or pasted becomes an attachment request instead of
// text (never a blocked type such as "exe": such a file is refused and nothing is inserted);
// setFontSize changes every run's font size at once for the zoom; Ctrl+Meta+F and F11 post
// "UserPressedFullScreenShortCut". The entry's own plain-text editing is Qt's.
//
// Main thread only; owned by its parent. Logs nothing of the text.

#include <QSizeF>
#include <QTextEdit>

#include <functional>

namespace kivo {

inline constexpr const char* kKivoTextViewDesiredSizeDidChangeNotification =
    "KivoTextViewDesiredSizeDidChangeNotification";
inline constexpr const char* kUserPressedFullScreenShortCutNotification = "UserPressedFullScreenShortCut";

class KivoMessageEntryTextView : public QTextEdit {
    Q_OBJECT

public:
    explicit KivoMessageEntryTextView(QWidget* parent = nullptr);

    // What is done with a dropped or pasted file (its absolute path); without a handler files are
    // not taken.
    void setFileHandler(std::function<void(const QString& path)> handler) { m_fileHandler = std::move(handler); }
    // The view's width and the height its text needs (used height + 6).
    QSizeF desiredSize();
    void setFontSize(double size);
    static QString placeholder();

signals:
    void desiredSizeChanged(QSizeF size);
    void didBecomeFirstResponder();

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The one local file the data holds, or an empty text.
    static QString singleFile(const QMimeData* source);
    void desiredSizeDidChange();

    std::function<void(const QString& path)> m_fileHandler;
    QSizeF m_desiredSize{0, 0};
    QSizeF m_previousDesiredSize{0, 0};
    bool m_isResizing = false;
};

} // namespace kivo
