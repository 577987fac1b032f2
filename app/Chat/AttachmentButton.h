#pragma once

// The attach button beside the chat entry: a paper clip 26 points wide while no file is attached
// (tooltip "Attach a file"); while one is, the attached file's view (a file button whose tooltip
// is the file's name, and a remove button), sized to that view. Its file panel picks one file and
// greys out blocked types ("exe", in any letter case), which dropped and pasted files are refused
// too (see KivoMessageEntryTextView).
//
// Main thread only; owned by its parent. Logs nothing.

#include "app/UIKit/HoverButton.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

namespace kivo {

class AttachmentButton : public HoverButton {
    Q_OBJECT

public:
    explicit AttachmentButton(QWidget* parent = nullptr);

    static bool isFileTypeBlacklisted(const QString& extension);

    QUrl attachmentURL() const { return m_attachmentURL; }
    QByteArray attachmentData() const { return m_attachmentData; }
    QString attachmentFileName() const { return m_attachmentFileName; }
    bool hasAttachment() const { return !m_attachmentURL.isEmpty() || !m_attachmentData.isNull(); }
    void setAttachmentURL(const QUrl& url);
    void setAttachmentData(const QByteArray& data, const QString& fileName);
    void removeAttachment();

    HoverButton* removeAttachmentButton() const { return m_removeButton; }
    HoverButton* replaceAttachmentButton() const { return m_replaceButton; }
    QWidget* attachmentButtonContentView() const { return m_contentView; }

    // The file panel as a window-modal sheet of `window`: one file, no folders, "Attach"; the
    // chosen file becomes the attachment and `attached` runs, otherwise `cancelled`.
    void showFilePickerPanelInWindow(QWidget* window, std::function<void()> attached, std::function<void()> cancelled);

signals:
    void removeAttachmentClicked();
    void replaceAttachmentClicked();

private:
    void updateButtonLayout();

    QWidget* m_contentView = nullptr;
    HoverButton* m_removeButton = nullptr;
    HoverButton* m_replaceButton = nullptr;
    QUrl m_attachmentURL;
    QByteArray m_attachmentData;
    QString m_attachmentFileName;
};

} // namespace kivo
