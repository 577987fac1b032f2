/*
 * Builds the alert's layout, keeps its buttons with their return codes, and turns clicks and keys
 * into one answer. Clicks go straight to choose(); Return, Escape and a close request first look
 * up the bound button and click it, so they end in choose() as well. That method ends the sheet or
 * the dialog with the button's code, which reaches the completion handler or the caller of
 * runModal(). m_buttons and m_returnCodes run in parallel, so a button and its code have to be
 * added together.
 */
#include "app/UIKit/KivoAlert.h"

#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/CommonStrings.h"
#include "common/Utilities/Alert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kivo {
namespace {

constexpr int kAlertWidth = 420;
constexpr int kIconSize = 48;
// The key is stored on the button itself, so the static accessors need no alert to read it.
constexpr const char* kKeyEquivalentProperty = "kivoKeyEquivalent";
const QString kReturnKey = QStringLiteral("\r");
const QString kEscapeKey = QStringLiteral("\033");

bool isCancelTitle(const QString& title)
{
    return title == QLatin1String("Cancel") || title == applicationString("Cancel");
}

} // namespace

KivoAlert::KivoAlert(QWidget* parent) : QDialog(parent)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 18);
    outer->setSpacing(16);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(kIconSize, kIconSize);
    outer->addWidget(m_icon, 0, Qt::AlignTop);

    m_textColumn = new QVBoxLayout;
    m_textColumn->setSpacing(8);
    m_message = new QLabel(this);
    m_message->setFont(KivoFonts::boldSystemFont(14));
    m_message->setWordWrap(true);
    // Plain text keeps markup characters in a message visible instead of letting the label
    // interpret them.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_informative = new QLabel(this);
    m_informative->setFont(KivoFonts::systemFont(12));
    m_informative->setWordWrap(true);
    m_informative->setTextFormat(Qt::PlainText);
    m_informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_informative->hide();
    m_textColumn->addWidget(m_message);
    m_textColumn->addWidget(m_informative);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(10);
    // This stretch holds index 0 and pushes the buttons to the right; addButtonWithTitle() relies
    // on it when it inserts at index 1.
    m_buttonRow->addStretch(1);
    m_textColumn->addSpacing(6);
    m_textColumn->addLayout(m_buttonRow);
    outer->addLayout(m_textColumn, 1);

    setFixedWidth(kAlertWidth);
    updateIcon();
}

KivoAlert::~KivoAlert() = default;

void KivoAlert::showErrorSheet(QWidget* window, const QString& message, const QString& title)
{
    auto* alert = new KivoAlert;
    if (!title.isEmpty()) {
        alert->setMessageText(title);
        alert->setInformativeText(message);
    } else {
        alert->setMessageText(message);
    }
    // The alert has no parent, so the handler is what frees it; deleteLater() waits until the
    // alert's own click handling has returned.
    alert->beginSheetModalForWindow(window, [alert](int) { alert->deleteLater(); });
}

KivoAlert* KivoAlert::alertWithMessageText(const QString& messageText, const QString& defaultButton,
                                           const QString& alternateButton, const QString& otherButton,
                                           const QString& informativeText)
{
    auto* alert = new KivoAlert;
    alert->setMessageText(messageText);
    alert->setInformativeText(informativeText);
    alert->addButtonWithTitle(defaultButton.isEmpty() ? applicationString("OK") : defaultButton);
    // addButtonWithTitle() has just appended a code counted from 1000; the classic one replaces
    // it. With no alternate title but an other title the codes are 1 and -1.
    alert->m_returnCodes.last() = AlertDefaultReturn;
    if (!alternateButton.isEmpty()) {
        alert->addButtonWithTitle(alternateButton);
        alert->m_returnCodes.last() = AlertAlternateReturn;
    }
    if (!otherButton.isEmpty()) {
        alert->addButtonWithTitle(otherButton);
        alert->m_returnCodes.last() = AlertOtherReturn;
    }
    return alert;
}

QString KivoAlert::messageText() const
{
    return m_message->text();
}

void KivoAlert::setMessageText(const QString& text)
{
    m_message->setText(text);
}

QString KivoAlert::informativeText() const
{
    return m_informative->text();
}

void KivoAlert::setInformativeText(const QString& text)
{
    m_informative->setText(text);
    m_informative->setVisible(!text.isEmpty());
}

void KivoAlert::setAlertStyle(Style style)
{
    m_style = style;
    updateIcon();
}

void KivoAlert::setAccessoryView(QWidget* view)
{
    // Passing the current view again must not reach the deletion below, which would destroy the
    // view still in use.
    if (m_accessoryView == view)
        return;
    if (m_accessoryView)
        m_accessoryView->deleteLater();
    m_accessoryView = view;
    if (view)
        m_textColumn->insertWidget(m_textColumn->indexOf(m_informative) + 1, view);
}

QPushButton* KivoAlert::addButtonWithTitle(const QString& title)
{
    auto* button = new QPushButton(title, this);
    // An auto-default button with focus would take Return for itself; without that the key reaches
    // keyPressEvent() and the button bound to it.
    button->setAutoDefault(false);
    button->setMinimumWidth(82);
    // Taken before the button is appended: with two buttons present the third gets 1000 + 2 =
    // 1002.
    const int code = AlertFirstButtonReturn + int(m_buttons.size());
    // Each new button stands to the left of the ones before; the first stays at the right end.
    m_buttonRow->insertWidget(1, button);
    m_buttons.append(button);
    m_returnCodes.append(code);
    // The count is tested first, so a first button titled "Cancel" is bound to Return, not Escape.
    if (m_buttons.size() == 1)
        setKeyEquivalent(button, kReturnKey);
    else if (isCancelTitle(title))
        setKeyEquivalent(button, kEscapeKey);
    connect(button, &QPushButton::clicked, this, [this, button] { choose(button); });
    return button;
}

QList<QPushButton*> KivoAlert::buttons() const
{
    return m_buttons;
}

int KivoAlert::returnCodeForButton(const QPushButton* button) const
{
    const qsizetype index = m_buttons.indexOf(const_cast<QPushButton*>(button));
    return index < 0 ? 0 : m_returnCodes.at(index);
}

void KivoAlert::setKeyEquivalent(QPushButton* button, const QString& keyEquivalent)
{
    if (!button)
        return;
    // One button answers a key: the one given it last.
    if (auto* alert = qobject_cast<KivoAlert*>(button->window()); alert && !keyEquivalent.isEmpty())
        for (QPushButton* other : alert->m_buttons)
            if (other != button && KivoAlert::keyEquivalent(other) == keyEquivalent) {
                other->setProperty(kKeyEquivalentProperty, QString());
                other->setDefault(false);
            }
    button->setProperty(kKeyEquivalentProperty, keyEquivalent);
    // The button for Return is also made Qt's default button; any other key, or none, removes that
    // mark.
    button->setDefault(keyEquivalent == kReturnKey);
}

QString KivoAlert::keyEquivalent(const QPushButton* button)
{
    return button ? button->property(kKeyEquivalentProperty).toString() : QString();
}

void KivoAlert::beginSheetModalForWindow(QWidget* window, CompletionHandler completionHandler)
{
    ensureButton();
    WindowSheets::beginSheet(this, window, std::move(completionHandler));
}

int KivoAlert::runModal()
{
    ensureButton();
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

void KivoAlert::keyPressEvent(QKeyEvent* event)
{
    QString key;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = kReturnKey;
    else if (event->key() == Qt::Key_Escape)
        key = kEscapeKey;
    // Keypad Enter carries KeypadModifier, which is masked out so that it counts as Return; with
    // Shift or Control held the event goes to QDialog.
    if (key.isEmpty() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Accepted even when no button is bound, so QDialog's own Escape handling is not reached.
    event->accept();
    if (QPushButton* button = buttonForKey(key))
        button->click();
}

// QDialog::reject() is not called: without a usable Escape button a close request leaves the alert
// open.
void KivoAlert::reject()
{
    if (QPushButton* button = buttonForKey(kEscapeKey))
        button->click();
}

void KivoAlert::showEvent(QShowEvent* event)
{
    // Comes before adjustSize() so that the size includes the added button, also when the alert is
    // shown directly with show().
    ensureButton();
    adjustSize();
    QDialog::showEvent(event);
}

void KivoAlert::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Without the window manager's frame (as a sheet) the alert draws its own edge.
    if (!(windowFlags() & Qt::FramelessWindowHint))
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // A thin pen makes drawRect() cover one pixel more than the given width: 420 would reach
    // column 420, while the last one is 419.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void KivoAlert::choose(QPushButton* button)
{
    const int code = returnCodeForButton(button);
    if (WindowSheets::isSheet(this))
        WindowSheets::endSheet(this, code);
    else
        done(code);
}

// isHidden() rather than isVisible() lets a button be found before the alert is on screen. The key
// must not be empty, since buttons without a key would match it.
QPushButton* KivoAlert::buttonForKey(const QString& keyEquivalent) const
{
    for (QPushButton* button : m_buttons)
        if (button->isEnabled() && !button->isHidden() && KivoAlert::keyEquivalent(button) == keyEquivalent)
            return button;
    return nullptr;
}

void KivoAlert::ensureButton()
{
    if (m_buttons.isEmpty())
        addButtonWithTitle(applicationString("OK"));
}

void KivoAlert::setIconImage(const QPixmap& image)
{
    m_iconImage = image;
    updateIcon();
}

void KivoAlert::updateIcon()
{
    if (!m_iconImage.isNull()) {
        m_icon->setPixmap(m_iconImage.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return;
    }
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxWarning;
    if (m_style == Style::Informational)
        icon = QStyle::SP_MessageBoxInformation;
    else if (m_style == Style::Critical)
        icon = QStyle::SP_MessageBoxCritical;
    m_icon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(kIconSize, kIconSize));
}

} // namespace kivo
