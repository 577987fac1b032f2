/*
 * Holds an attachment as a URL, raw bytes and a file name, and shows either an attach sign or the
 * attached file's view. The setters store the state and then call updateButtonLayout(), which
 * derives the whole look from hasAttachment(), so a new way of changing the state must end there
 * too. Clicks on the inner remove and replace buttons only emit signals and leave the attachment
 * as it is. The file panel greys out entries through a proxy model, and the file picked goes in
 * through setAttachmentURL().
 */
#include "app/Chat/AttachmentButton.h"

#include "app/UIKit/AutomationIdentifier.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QIdentityProxyModel>
#include <QPointer>

namespace kivo {
namespace {

// The file panel's entries: files of blocked types are greyed out.
class BlockedTypesModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QIdentityProxyModel::flags(index);
        // The file dialog makes its own file system model the source of this proxy; with any other
        // source the cast gives null and the inherited flags stand.
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files) {
            const QFileInfo info = files->fileInfo(mapToSource(index));
            // isFile() keeps a folder named like "tools.exe" open for browsing.
            if (info.isFile() && AttachmentButton::isFileTypeBlacklisted(info.suffix()))
                flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        return flags;
    }
};

} // namespace

AttachmentButton::AttachmentButton(QWidget* parent) : HoverButton(parent)
{
    m_contentView = new QWidget(this);
    auto* layout = new QHBoxLayout(m_contentView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_replaceButton = new HoverButton(m_contentView);
    m_removeButton = new HoverButton(m_contentView);
    m_replaceButton->setFixedSize(26, 26);
    m_removeButton->setFixedSize(16, 16);
    layout->addWidget(m_replaceButton);
    layout->addWidget(m_removeButton);
    // 26 (replace) + 2 (spacing) + 16 (remove) = 44 wide; changing one of these means changing the
    // sum.
    m_contentView->setFixedSize(44, 26);
    setAutomationIdentifier(m_replaceButton, QStringLiteral("button_updateAttachment_messageScreen"));
    setAutomationIdentifier(m_removeButton, QStringLiteral("button_removeAttachment_messageScreen"));
    connect(m_removeButton, &QAbstractButton::clicked, this, &AttachmentButton::removeAttachmentClicked);
    connect(m_replaceButton, &QAbstractButton::clicked, this, &AttachmentButton::replaceAttachmentClicked);
    updateButtonLayout();
}

// Takes the suffix without its dot, as QFileInfo::suffix() gives it: "Setup.EXE" gives "EXE",
// which is blocked, while ".exe" would not match. A file without a suffix passes.
bool AttachmentButton::isFileTypeBlacklisted(const QString& extension)
{
    static const QStringList blocked{QStringLiteral("exe")};
    return !extension.isEmpty() && blocked.contains(extension, Qt::CaseInsensitive);
}

void AttachmentButton::setAttachmentURL(const QUrl& url)
{
    if (url == m_attachmentURL)
        return;
    m_attachmentURL = url;
    m_attachmentFileName = url.isEmpty() ? QString() : QFileInfo(url.path()).fileName();
    // When the URL yields no name, the stored name is empty but not null.
    if (m_attachmentFileName.isNull())
        m_attachmentFileName = QStringLiteral("");
    updateButtonLayout();
}

// Leaves the URL as it is. An empty but non-null array counts as an attachment, because
// hasAttachment() tests isNull().
void AttachmentButton::setAttachmentData(const QByteArray& data, const QString& fileName)
{
    m_attachmentData = data;
    m_attachmentFileName = fileName;
    updateButtonLayout();
}

void AttachmentButton::removeAttachment()
{
    setAttachmentURL(QUrl());
    m_attachmentData = QByteArray();
    // Needed although setAttachmentURL() lays out as well: that call returns early when the URL
    // was already empty, and otherwise runs while the bytes still count as an attachment.
    updateButtonLayout();
}

void AttachmentButton::updateButtonLayout()
{
    if (!hasAttachment()) {
        m_contentView->hide();
        configureHoverButtonImagesWithNormalImageName(QStringLiteral("message_attach"),
                                                      QStringLiteral("message_attach_hover"),
                                                      QStringLiteral("message_attach_press"));
        if (normalImage().isNull())
            setText(QStringLiteral("+"));
        setToolTip(QCoreApplication::translate("Kivo", "Attach a file"));
        setFixedSize(26, height() > 0 ? height() : 26);
        return;
    }
    // The button's own images and text go, so that they do not show behind the content view.
    setImage(QPixmap());
    setNormalImage(QPixmap());
    setHoverImage(QPixmap());
    setText(QString());
    setToolTip(QString());
    m_removeButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("message_attach_cancel"),
                                                                  QStringLiteral("message_attach_cancel_hover"),
                                                                  QStringLiteral("message_attach_cancel_press"));
    if (m_removeButton->normalImage().isNull())
        m_removeButton->setText(QStringLiteral("×"));
    m_replaceButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("message_attach_icon"),
                                                                   QStringLiteral("message_attach_icon_hover"),
                                                                   QStringLiteral("message_attach_icon_press"));
    if (m_replaceButton->normalImage().isNull())
        m_replaceButton->setText(QStringLiteral("▤"));
    m_replaceButton->setToolTip(m_attachmentFileName);
    setFixedSize(m_contentView->size());
    m_contentView->move(0, 0);
    m_contentView->show();
}

void AttachmentButton::showFilePickerPanelInWindow(QWidget* window, std::function<void()> attached,
                                                   std::function<void()> cancelled)
{
    auto* panel = new QFileDialog(window);
    // A proxy model works only with Qt's own dialog; with the native one the greying would be
    // lost.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setLabelText(QFileDialog::Accept, QCoreApplication::translate("Kivo", "Attach"));
    panel->setProxyModel(new BlockedTypesModel(panel));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AttachmentButton> self(this);
    // With `this` as the context, a button destroyed while the panel is open gets no call, and
    // neither callback runs.
    connect(panel, &QFileDialog::finished, this, [self, panel, attached, cancelled](int result) {
        const QStringList files = panel->selectedFiles();
        // The type is checked again because a file name can also be typed into the panel. A
        // refused file ends in `cancelled`, like a dismissed panel.
        const bool chosen = result == QDialog::Accepted && files.size() == 1 && QFileInfo(files.first()).isFile()
            && !isFileTypeBlacklisted(QFileInfo(files.first()).suffix());
        if (chosen && self) {
            // Set before `attached` runs, so that the callback finds the new file. Picking the
            // present file again changes nothing here, yet `attached` still runs.
            self->setAttachmentURL(QUrl::fromLocalFile(files.first()));
            if (attached)
                attached();
        } else if (cancelled) {
            cancelled();
        }
    });
    // Returns at once; the result arrives in the handler above.
    panel->open();
}

} // namespace kivo
