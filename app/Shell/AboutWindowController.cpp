/*
 * Fills the about box and the notices window from their generated forms and manages how long each
 * lives. The first show fills the fields from what is known locally, then asks the profile for
 * fresh settings and fills them again when the answer comes. The notices window has no parent: it
 * deletes itself on closing, and the about box tracks it through a weak pointer and takes it down
 * when it closes or is destroyed.
 */
#include "app/Shell/AboutWindowController.h"

#include "ui_AboutWindow.h"
#include "ui_ThirdPartyNoticesWindow.h"

#include "app/Shell/ProgramData.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/Localization.h"
#include "common/Models/People/Profile.h"
#include "common/Services/AppLogger.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace kivo {

namespace {
// Shared by the folder lookup and the loader, so both ask for the same file.
const QString kNoticesFile = QStringLiteral("third_party_notices.html");
}

ThirdPartyNoticesWindowController::ThirdPartyNoticesWindowController(const QString& resourcesFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::ThirdPartyNoticesWindow>())
{
    m_ui->setupUi(this);
    // Closing frees the window, which also clears the about box's weak pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(applicationString("Third Party Notices"));
    QFile file(QDir(resourcesFolder).filePath(kNoticesFile));
    // Relative references in the page resolve inside the data folder.
    m_ui->webView->setSearchPaths({resourcesFolder});
    // The trailing slash makes the folder itself the base; without it a relative name would
    // replace the folder's last component.
    m_ui->webView->document()->setMetaInformation(QTextDocument::DocumentUrl,
                                                  QUrl::fromLocalFile(resourcesFolder + QLatin1Char('/')).toString());
    if (file.open(QIODevice::ReadOnly))
        m_ui->webView->setHtml(QString::fromUtf8(file.readAll()));
}

// Defined here, where the generated form's type is complete; the header only declares it, and
// unique_ptr needs the whole type to delete it.
ThirdPartyNoticesWindowController::~ThirdPartyNoticesWindowController() = default;

QTextBrowser* ThirdPartyNoticesWindowController::webView() const
{
    return m_ui->webView;
}

QString ThirdPartyNoticesWindowController::defaultResourcesFolder()
{
    return programDataFolder(kNoticesFile);
}

AboutWindowController::AboutWindowController(std::function<std::shared_ptr<Profile>()> currentProfile,
                                             QString resourcesFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::AboutWindow>()),
      m_currentProfile(std::move(currentProfile)), m_resourcesFolder(std::move(resourcesFolder))
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("About Kivo"));
    m_ui->applicationNameLabel->setText(QStringLiteral("<b style=\"font-size: 18pt\">Kivo</b>"));
    m_ui->clientWhitelistTokenLabel->setText(applicationString("Device ID"));
    m_ui->versionTextFieldLabel->setText(applicationString("Version:"));
    m_ui->allRightsReservedTextField->setText(applicationString("All rights reserved."));
    m_ui->copyrightTextField->setText(applicationString("Copyright © 2026 Kivo"));
    m_ui->thirdPartyNoticesButton->setText(applicationString("Third party notices"));
    connect(m_ui->thirdPartyNoticesButton, &QPushButton::clicked, this,
            &AboutWindowController::userClickedThirdPartyNotices);
}

AboutWindowController::~AboutWindowController()
{
    // Nothing else owns the notices window. If it has already gone, the pointer is null and the
    // delete does nothing.
    delete m_notices.data();
}

// Qt sends a show event for every showing, so the flag limits the loading to the first one in this
// object's life.
void AboutWindowController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    refreshUI();
    if (const std::shared_ptr<Profile> profile = m_currentProfile ? m_currentProfile() : nullptr) {
        // The answer may come after the window is destroyed, so the callback holds it weakly and
        // checks before use.
        QPointer<AboutWindowController> self(this);
        profile->refreshSettingsWithSuccess([self] {
            if (self)
                self->refreshUI();
        });
    }
}

void AboutWindowController::refreshUI()
{
    m_ui->versionTextField->setText(AppLogger::applicationVersion());
    QPalette palette = m_ui->thirdPartyNoticesButton->palette();
    palette.setColor(QPalette::ButtonText, KivoColors::linkColor());
    m_ui->thirdPartyNoticesButton->setPalette(palette);

    // Asked for anew at each refresh, since the user may have signed out or changed between the
    // first fill and the service's answer.
    const std::shared_ptr<Profile> profile = m_currentProfile ? m_currentProfile() : nullptr;
    if (!profile || !profile->hasFeature(QStringLiteral("device_login_restriction_feature")))
        return;
    const QString token = profile->clientWhitelistToken();
    const bool shown = !token.isEmpty();
    m_ui->clientWhitelistTokenLabel->setVisible(shown);
    m_ui->clientWhitelistTokenField->setVisible(shown);
    m_ui->clientWhitelistTokenField->setText(token);
    // Sized to fit its text.
    const QFontMetrics metrics(m_ui->clientWhitelistTokenField->font());
    // A token 230 pixels wide gets a field of 242. The width is fixed before adjustSize(), so that
    // the window takes it into account.
    m_ui->clientWhitelistTokenField->setFixedWidth(metrics.horizontalAdvance(token) + 12);
    adjustSize();
}

// A notices window that is already open is brought forward instead of being made twice.
void AboutWindowController::userClickedThirdPartyNotices()
{
    if (!m_notices)
        m_notices = new ThirdPartyNoticesWindowController(m_resourcesFolder);
    m_notices->show();
    m_notices->raise();
    m_notices->activateWindow();
}

void AboutWindowController::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (m_notices)
        m_notices->close();
    // Cleared by hand because a window that deletes itself on closing does so later, from the
    // event loop; until then the weak pointer would still lead to the closed window.
    m_notices = nullptr;
    // Comes last, since a listener may let go of this window in response; nothing here touches a
    // member afterwards.
    emit closed();
}

// This and the accessors below hand out widgets that belong to the window, so the pointers are
// good only while it lives.
QLabel* AboutWindowController::versionTextField() const
{
    return m_ui->versionTextField;
}
QLabel* AboutWindowController::clientWhitelistTokenLabel() const
{
    return m_ui->clientWhitelistTokenLabel;
}
QLineEdit* AboutWindowController::clientWhitelistTokenField() const
{
    return m_ui->clientWhitelistTokenField;
}
QPushButton* AboutWindowController::thirdPartyNoticesButton() const
{
    return m_ui->thirdPartyNoticesButton;
}

} // namespace kivo
