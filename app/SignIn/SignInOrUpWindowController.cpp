/*
 * Runs the window of a signed-out user: creating an account, signing in, and joining a meeting as
 * a guest, with a typed meeting ID or for a known meeting. showContentView() puts one page on
 * screen, and each edit of a field runs validateRequiredTextFields(), which decides whether that
 * page's button is on. Logins go through loginEnds(), which lets success, failure or a 403 refusal
 * end a login once. Links and other windows are left to the delegate, which may be null. Answers
 * can arrive after the window has gone, so callbacks hold it through a QPointer; the delegate is
 * captured as a plain pointer and must outlive them.
 */
#include "app/SignIn/SignInOrUpWindowController.h"

#include "ui_SignInOrUpWindow.h"

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/SignIn/LoginManager.h"
#include "app/SignIn/ProfileDecorator.h"
#include "app/SignIn/SignUpProgressImage.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/Email.h"
#include "common/Models/Account/SSOSession.h"
#include "common/Models/Account/SignUp.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/AnonymousMeeting.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/DravoSettings.h"
#include "common/Utilities/ServiceConfiguration.h"
#include "platform/DispatchQueue.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QTimer>

namespace kivo {
namespace {

// The width of the whole window. The constructor takes the layout's margins off it: with 20 on
// either side, the controls get at least 420.
constexpr int kWindowWidth = 460;
// The user default that names the service's public web site, where the terms of use are.
constexpr const char* kPublicWebSiteKey = "public_web_site";

// The identifier must equal the object name of the page in the .ui file, because
// currentSelectedViewType() finds the type by it. The title is stored untranslated and goes
// through applicationString() when the page is shown.
struct ContentView {
    const char* identifier;
    const char* title;
};

// Index: the content view type, which is also the page's index in the tab view.
constexpr ContentView kContentViews[] = {
    {"createAccount", "Welcome to Kivo"},
    {"signIn", "Sign In to Kivo"},
    {"joinMeeting", "Join Meeting"},
    {"joinMeetingNoPin", "Join Meeting"},
};

// With four entries in the table, 0 to 3 pass, while -1 and 4 do not. showContentView() needs this
// before it uses a type as a page index.
bool isKnownType(qint32 type)
{
    return type >= 0 && type < static_cast<qint32>(std::size(kContentViews));
}

// The address a sign-in was refused for until it is verified: the saved e-mail, with the id the
// refusal names.
std::shared_ptr<Email> emailToVerify(const DravoModelError& error)
{
    // When the error names no id, the result carries the address alone.
    auto email = std::make_shared<Email>();
    if (const std::optional<qint64> id = error.emailIdToVerify())
        email->setModelId(*id);
    email->setAddress(DravoSettings::settings()->email());
    return email;
}

// A label that a flat button carries as its face: the whole label is the button's hit area.
void embedLabelInButton(QLabel* label, QPushButton* button)
{
    // The label may sit in a nested layout, so each layout under the button's parent is asked to
    // let go of it; for a layout that does not hold it, the call does nothing. Otherwise an outer
    // layout would go on placing a label that now lives in the button.
    for (QLayout* layout : button->parentWidget()->findChildren<QLayout*>())
        layout->removeWidget(label);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    label->setParent(button);
    // Clicks on the label fall through to the button beneath, which is the one that emits
    // clicked().
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A push button works out its size from its own text and icon, not from a layout inside it, so
    // the room for the label is reserved by hand. loadTexts() does this again once the label has
    // its translated text.
    button->setMinimumSize(label->sizeHint());
    // A change of parent hides a widget, so the label has to be shown again.
    label->show();
}

} // namespace

// The order of the steps matters. Labels are embedded before loadTexts(), which asks each link
// button for the layout that embedding gives it; signals are connected before saved values are
// filled in, so that those values are mirrored and checked like typed ones; and the saved e-mail
// goes in before the sign-in page is shown, which picks the focus by it.
SignInOrUpWindowController::SignInOrUpWindowController(std::shared_ptr<LoginManager> loginManager,
                                                       SignInOrUpWindowControllerDelegate* delegate, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::SignInOrUpWindow>()),
      m_loginManager(std::move(loginManager)), m_delegate(delegate)
{
    m_ui->setupUi(this);
    embedLabelInButton(m_ui->termsOfUseLabel, m_ui->termsOfUseButton);
    embedLabelInButton(m_ui->createSingleSignOnLabel, m_ui->createSingleSignOnButton);
    embedLabelInButton(m_ui->singleSignOnLabel, m_ui->singleSignOnButton);
    embedLabelInButton(m_ui->forgotPasswordLabel, m_ui->passwordAssistButton);
    embedLabelInButton(m_ui->contactCustomerCareLabel, m_ui->feedbackButton);
    embedLabelInButton(m_ui->contactCustomerCareSignInLabel, m_ui->feedbackSignInButton);
    m_ui->createAccountProgressImage->setPixmap(signUpProgressImage(0));
    m_ui->progressIndicator->hide();
    // The window always has the size of the view on screen (fitToContentView), at a fixed width.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    const QMargins margins = layout()->contentsMargins();
    // The window's size follows from its content, so the fixed width is reached through the
    // controls rather than by resizing the window.
    m_ui->controlsView->setMinimumWidth(kWindowWidth - margins.left() - margins.right());
    for (QPushButton* button : {m_ui->createSingleSignOnButton, m_ui->singleSignOnButton})
        connect(button, &QPushButton::clicked, this, &SignInOrUpWindowController::userClickedSingleSignOnButton);
    connect(m_ui->termsOfUseButton, &QPushButton::clicked, this, &SignInOrUpWindowController::termsOfUseButtonClicked);
    // Return in a field of the create-account view is its button's click, while the button is on.
    for (QLineEdit* field : {m_ui->firstNameTextField, m_ui->lastNameTextField, m_ui->companyNameTextField,
                             m_ui->phoneNumberTextField, m_ui->primaryEmailTextField, m_ui->requestedPasswordTextField})
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (m_ui->createAccountButton->isEnabled())
                userClickedButton(m_ui->createAccountButton);
        });

    // Covers the fields of all pages at once, since validateRequiredTextFields() itself looks up
    // which page is on screen.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        connect(field, &QLineEdit::textChanged, this, [this] { validateRequiredTextFields(); });
    // The known-meeting view's name field and the join view's name field are one name: the join
    // view's carries the remembered name and is read by the URL handler, the known-meeting view's
    // is the one its Join button reads.
    connect(m_ui->meetingNameNoPinTextField, &QLineEdit::textEdited, m_ui->meetingNameTextField, &QLineEdit::setText);
    // The two connections cannot chase each other: textEdited fires for typing only, while
    // textChanged also fires for setText(). The comparison keeps setText() away from the field
    // being typed in, where it would move the cursor to the end.
    connect(m_ui->meetingNameTextField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_ui->meetingNameNoPinTextField->text() != text)
            m_ui->meetingNameNoPinTextField->setText(text);
    });
    // One handler serves all five buttons and tells them apart by address.
    for (QPushButton* button : {m_ui->signInButton, m_ui->passwordAssistButton, m_ui->createAccountButton,
                                m_ui->joinButton, m_ui->joinNoPinButton})
        connect(button, &QPushButton::clicked, this, [this, button] { userClickedButton(button); });
    connect(m_ui->jumpToCreateAccountButton, &QPushButton::clicked, this,
            &SignInOrUpWindowController::userClickedJumpToCreateAccount);
    connect(m_ui->switchContentButton, &QPushButton::clicked, this,
            &SignInOrUpWindowController::userClickedSwitchContentButton);
    for (QPushButton* button : {m_ui->joinByPINButton, m_ui->joinByPINSignInButton})
        connect(button, &QPushButton::clicked, this, &SignInOrUpWindowController::userClickedJoinUsingPINButton);
    for (QPushButton* button : {m_ui->cancelButton, m_ui->cancelNoPinButton})
        connect(button, &QPushButton::clicked, this, &SignInOrUpWindowController::userClickedCancelButton);
    for (QPushButton* button : {m_ui->feedbackButton, m_ui->feedbackSignInButton})
        connect(button, &QPushButton::clicked, this, &SignInOrUpWindowController::feedbackButtonClicked);

    // Makes create-account the page being left when a saved e-mail brings up sign-in further down,
    // so that m_lastContentViewType starts out as CreateAccount.
    showContentView(CreateAccount);
    loadTexts();

    m_ui->controlsView->setVisible(true);
    setAutomationIdentifier(m_ui->signInButton, QStringLiteral("button_signIn_signInScreen"));
    setAutomationIdentifier(m_ui->joinButton, QStringLiteral("button_join_joinMeetingScreen"));
    setCancelButtonAutomationIdentifier(m_ui->cancelButton);

    const QString savedEmail = DravoSettings::settings()->email();
    if (!savedEmail.isEmpty()) {
        // Filled in before the switch, so that showContentView() finds an address and puts the
        // cursor in the password field.
        m_ui->emailTextField->setText(savedEmail);
        showContentView(SignIn);
    } else {
        // Shown a second time because loadTexts() has changed the labels since, and the window has
        // to be fitted to their new sizes.
        showContentView(CreateAccount);
    }
    // The name that closeEvent() stored. Setting it on the join view's field also fills the
    // known-meeting view's, through the textChanged connection.
    const QString guestName = UserDefaults::standardUserDefaults().stringForKey(kJoinMeetingNameValueDefaultsKey);
    if (isNotEmpty(guestName))
        m_ui->meetingNameTextField->setText(guestName);
    validateRequiredTextFields();
}

// Observers are removed first, so that no notification reaches a window that is being taken down.
// The alerts are created without a parent and are therefore deleted by hand; for one that is no
// longer there the pointer is null, and deleting null does nothing.
SignInOrUpWindowController::~SignInOrUpWindowController()
{
    if (m_networkObserver)
        NotificationCenter::defaultCenter().removeObserver(m_networkObserver);
    stopWatchingForRefusal();
    delete m_networkAlert.data();
    delete m_emailTakenAlert.data();
    delete m_singleSignOnPrompt.data();
}

void SignInOrUpWindowController::loadTexts()
{
    // Translates a text once and gives it to each control that shows it. Labels and push buttons
    // are told apart at run time; a control of another class would be passed over without notice.
    const auto setText = [](const char* text, std::initializer_list<QWidget*> controls) {
        const QString translated = applicationString(text);
        for (QWidget* control : controls) {
            if (auto* label = qobject_cast<QLabel*>(control))
                label->setText(translated);
            else if (auto* button = qobject_cast<QPushButton*>(control))
                button->setText(translated);
        }
    };
    Ui::SignInOrUpWindow& ui = *m_ui;
    setText("Create Account", {ui.createAccountButton, ui.createAccountTitleLabel, ui.jumpToCreateAccountButton});
    setText("First Name:", {ui.firstNameLabel});
    setText("Last Name:", {ui.lastNameLabel});
    setText("Company Name:", {ui.companyNameLabel});
    setText("Phone Number (optional):", {ui.phoneNumberLabel});
    setText("Work Email Address:", {ui.createWorkEmailAddressLabel, ui.workEmailAddressLabel});
    setText("New Password:", {ui.createPasswordLabel});
    setText("By clicking Create Account, I agree to Kivo's", {ui.agreeToTermsLabel});
    setText("Terms of Use", {ui.termsOfUseLabel});
    setText("Or sign in with ", {ui.createOrSignInWithLabel, ui.signInWithLabel});
    setText("Single Sign-On", {ui.createSingleSignOnLabel, ui.singleSignOnLabel});
    setText("Meeting ID:", {ui.meetingPINLabel});
    setText("Join Meeting", {ui.joinTitleLabel, ui.joinTitleNoPinLabel, ui.joinByPINButton, ui.joinByPINSignInButton});
    setText("Your Name:", {ui.joinNameLabel, ui.joinNameNoPinLabel});
    setText("Join", {ui.joinButton, ui.joinNoPinButton});
    setText("Cancel", {ui.cancelButton, ui.cancelNoPinButton});
    setText("Sign In", {ui.signInButton, ui.signInTitleLabel, ui.switchContentButton});
    setText("Password:", {ui.passwordLabel});
    setText("Forgot your password?", {ui.forgotPasswordLabel});
    setText("Already have an account?", {ui.switchContentLabel});
    setText("Need an account?", {ui.alreadyHaveAnAccountLabel});
    setText("Need help?", {ui.needHelpLabel, ui.needHelpSignInLabel});
    setText("Contact Customer Care", {ui.contactCustomerCareLabel, ui.contactCustomerCareSignInLabel});
    setText("Have a meeting ID?", {ui.haveAMeetingIdLabel, ui.haveAMeetingIdSignInLabel});

    const QFont titleFont = KivoFonts::helveticaNeueMedium(20);
    for (QLabel* title : {ui.createAccountTitleLabel, ui.signInTitleLabel, ui.joinTitleLabel, ui.joinTitleNoPinLabel})
        title->setFont(titleFont);
    // Links are drawn in the kit's link colour; a label on a button draws in the button's role.
    QPalette linkPalette = palette();
    // Both roles are set because a label draws with WindowText on a plain widget but with
    // ButtonText once it sits on a button.
    linkPalette.setColor(QPalette::WindowText, KivoColors::linkColor());
    linkPalette.setColor(QPalette::ButtonText, KivoColors::linkColor());
    for (QLabel* link : {ui.termsOfUseLabel, ui.forgotPasswordLabel, ui.contactCustomerCareLabel,
                         ui.contactCustomerCareSignInLabel, ui.createSingleSignOnLabel, ui.singleSignOnLabel})
        link->setPalette(linkPalette);
    // The minimum sizes set by embedLabelInButton() came from the texts in the .ui file, so they
    // are worked out again from the translated ones. Each button listed here must have been
    // through embedLabelInButton(), or layout() is null.
    for (QPushButton* link : {ui.termsOfUseButton, ui.passwordAssistButton, ui.feedbackButton, ui.feedbackSignInButton,
                              ui.createSingleSignOnButton, ui.singleSignOnButton})
        link->setMinimumSize(link->layout()->sizeHint());
}

// Content views

qint32 SignInOrUpWindowController::currentSelectedViewType() const
{
    // Asks the tab view instead of reading m_currentContentViewType, which showContentView() sets
    // before the page changes and also for a type that has no page. With no current page, or one
    // whose name is not in the table, the answer is CreateAccount.
    const QString identifier =
        m_ui->tabView->currentWidget() ? m_ui->tabView->currentWidget()->objectName() : QString();
    for (qint32 type = 0; type < static_cast<qint32>(std::size(kContentViews)); ++type)
        if (identifier == QLatin1String(kContentViews[type].identifier))
            return type;
    return CreateAccount;
}

// The window has a single identifier, which is replaced on each switch so that UI automation can
// tell which page is up. An unknown type leaves the former identifiers in place.
void SignInOrUpWindowController::setAutomationIdentifiers(qint32 type)
{
    Ui::SignInOrUpWindow& ui = *m_ui;
    switch (type) {
    case CreateAccount:
        setAutomationIdentifier(this, QStringLiteral("window_welcomeToKivo_createAccountScreen"));
        setAutomationIdentifier(ui.switchContentButton, QStringLiteral("button_signIn_createAccountScreen"));
        setAutomationIdentifier(ui.joinByPINButton, QStringLiteral("button_joinMeeting_createAccountScreen"));
        setAutomationIdentifier(ui.primaryEmailTextField,
                                QStringLiteral("textField_workEmailAddress_createAccountScreen"));
        setAutomationIdentifier(ui.firstNameTextField, QStringLiteral("textField_firstName_createAccountScreen"));
        setAutomationIdentifier(ui.lastNameTextField, QStringLiteral("textField_lastName_createAccountScreen"));
        setAutomationIdentifier(ui.requestedPasswordTextField,
                                QStringLiteral("textField_newPassword_createAccountScreen"));
        setAutomationIdentifier(ui.companyNameTextField, QStringLiteral("textField_companyName_createAccountScreen"));
        setAutomationIdentifier(ui.phoneNumberTextField, QStringLiteral("textField_phoneNumber_createAccountScreen"));
        break;
    case SignIn:
        setAutomationIdentifier(this, QStringLiteral("window_signInToKivo_signInScreen"));
        setAutomationIdentifier(ui.jumpToCreateAccountButton, QStringLiteral("button_createAccount_signInScreen"));
        setAutomationIdentifier(ui.joinByPINSignInButton, QStringLiteral("button_joinMeeting_signInScreen"));
        break;
    case JoinMeeting:
    case JoinMeetingNoPin: setAutomationIdentifier(this, QStringLiteral("window_joinMeeting_signOutScreen")); break;
    default: break;
    }
}

// Brings a page up and sets all that depends on it: identifiers, size, title, focus and button
// states. For an unknown type the tab view stays on its page, while the title becomes empty and
// the progress image is hidden.
void SignInOrUpWindowController::showContentView(qint32 type)
{
    setAutomationIdentifiers(type);
    m_currentContentViewType = type;
    // Read before setCurrentIndex(), so it names the page being left. Going from sign-in to the
    // join view stores SignIn, which is where Cancel then returns; showing the same page twice
    // stores that page itself.
    m_lastContentViewType = currentSelectedViewType();
    if (isKnownType(type))
        m_ui->tabView->setCurrentIndex(type);
    m_ui->createAccountProgressImage->setVisible(type == CreateAccount);
    // Comes after the page and the progress image have changed, so that the size is worked out
    // from what is now on show.
    fitToContentView();

    switch (type) {
    case JoinMeeting:
    case JoinMeetingNoPin:
        setWindowTitle(applicationString(kContentViews[type].title));
        // joinAsGuest() reads the meeting ID from this field for the known-meeting view too, so
        // code that fills in an ID for that view must do so after the switch, not before it.
        m_ui->meetingPINTextField->clear();
        // For the known-meeting view, makeTextFieldFirstResponder() swaps this name field for the
        // one on that view. It goes by the current page, so the tab view must already have
        // switched.
        makeTextFieldFirstResponder(type == JoinMeeting ? m_ui->meetingPINTextField : m_ui->meetingNameTextField);
        break;
    case SignIn:
        setWindowTitle(applicationString(kContentViews[type].title));
        // An address made of spaces alone counts as missing here, so the cursor goes to the
        // address field.
        makeTextFieldFirstResponder(m_ui->emailTextField->text().trimmed().isEmpty() ? m_ui->emailTextField
                                                                                     : m_ui->passwordTextField);
        break;
    case CreateAccount:
        setWindowTitle(applicationString(kContentViews[type].title));
        makeTextFieldFirstResponder(m_ui->firstNameTextField);
        break;
    default: setWindowTitle(QString()); break;
    }
    // Each page has its own button and rules, and edits made while another page was up were
    // checked against that page, so the new page is checked now.
    validateRequiredTextFields();
}

void SignInOrUpWindowController::fitToContentView()
{
    // The views not on screen ask for no room, so the window takes the height of the one shown.
    QWidget* current = m_ui->tabView->currentWidget();
    // The tab view asks for the largest size among its pages, and a page with the Ignored policy
    // counts as nothing. With pages 500 and 300 high, showing the lower one leaves 300 as the only
    // height asked for.
    for (int index = 0; index < m_ui->tabView->count(); ++index) {
        QWidget* page = m_ui->tabView->widget(index);
        page->setSizePolicy(page == current ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            page == current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_ui->tabView->adjustSize();
    // Each level up to the window keeps the size its content last asked for: every one is told
    // again, and the window's layout, which fixes the window's size, works it out now, so that the
    // window grows to a taller view rather than squeezing it into the room the last one left.
    m_ui->tabView->updateGeometry();
    m_ui->controlsView->updateGeometry();
    layout()->invalidate();
    layout()->activate();
}

void SignInOrUpWindowController::makeTextFieldFirstResponder(QLineEdit* field)
{
    // The name of a known meeting is typed on its own view, in the field that mirrors this one.
    if (field == m_ui->meetingNameTextField && currentSelectedViewType() == JoinMeetingNoPin)
        field = m_ui->meetingNameNoPinTextField;
    // On the next turn of the event loop, once the view switch has taken effect.
    QPointer<QLineEdit> target(field);
    // The field is held through a QPointer, as it could be gone by the time the timer fires;
    // giving the window as context cancels the call if the window goes first.
    QTimer::singleShot(0, this, [target] {
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    });
}

// Sets the button of the page on screen and leaves those of other pages alone, except that both
// join buttons are turned off when joining is unavailable. It must run after anything that changes
// a field, the page, m_isCreatingAccount or the delegate's answer to canJoinMeetings().
void SignInOrUpWindowController::validateRequiredTextFields()
{
    // Only a completely empty text counts as missing; spaces count as filled.
    const auto filled = [](const QLineEdit* field) { return !field->text().isEmpty(); };
    Ui::SignInOrUpWindow& ui = *m_ui;
    switch (currentSelectedViewType()) {
    case CreateAccount:
        // While a creation is under way the button stays off whatever is typed. The phone number
        // is optional and is left out of the test.
        ui.createAccountButton->setEnabled(!m_isCreatingAccount && filled(ui.firstNameTextField)
                                           && filled(ui.lastNameTextField) && filled(ui.companyNameTextField)
                                           && filled(ui.primaryEmailTextField)
                                           && filled(ui.requestedPasswordTextField));
        break;
    case SignIn: ui.signInButton->setEnabled(filled(ui.emailTextField) && filled(ui.passwordTextField)); break;
    case JoinMeeting:
        ui.joinButton->setEnabled(filled(ui.meetingPINTextField) && filled(ui.meetingNameTextField));
        break;
    // Only the name is required here, since this page has no field for a meeting ID.
    case JoinMeetingNoPin: ui.joinNoPinButton->setEnabled(filled(ui.meetingNameNoPinTextField)); break;
    default: break;
    }
    // Applied after the switch so that it overrules a join button just turned on. It only ever
    // turns buttons off; they come back on through the field checks once joining is possible
    // again. The tooltip gives the reason.
    const bool joining = canJoinMeetings();
    for (QPushButton* join : {ui.joinButton, ui.joinNoPinButton}) {
        if (!joining)
            join->setEnabled(false);
        join->setToolTip(joining ? QString() : applicationString(kJoiningMeetingsUnavailableText));
    }
}

bool SignInOrUpWindowController::canJoinMeetings() const
{
    // Without a delegate there is nobody to forbid joining, so it is allowed.
    return !m_delegate || m_delegate->canJoinMeetings();
}

// Actions

void SignInOrUpWindowController::userClickedButton(QObject* sender)
{
    Ui::SignInOrUpWindow& ui = *m_ui;
    if (sender == ui.signInButton) {
        const QString email = ui.emailTextField->text();
        const QString password = ui.passwordTextField->text();
        // The button is off while either field is empty, but this method can also be reached
        // without a click on it.
        if (email.isEmpty() || password.isEmpty())
            return;
        startLoading();
        // loginSuccessBlock() is called here, before the login starts, because it compares the
        // typed address with the saved one as they stand now.
        auto [succeeded, failed] = loginEnds(loginSuccessBlock(), loginFailureBlock());
        m_loginManager->loginWithEmail(email, password, std::move(succeeded), std::move(failed));
    } else if (sender == ui.passwordAssistButton) {
        if (m_delegate)
            m_delegate->openURL(ProfileDecorator::passwordRecoveryURLString());
    } else if (sender == ui.joinButton || sender == ui.joinNoPinButton) {
        // The cast holds because sender has just been found equal to one of the two push buttons.
        joinAsGuest(static_cast<QPushButton*>(sender));
    } else if (sender == ui.createAccountButton) {
        // Keeps a second request from starting while the first is still waiting for its answer.
        if (ui.createAccountButton->isEnabled() && !m_isCreatingAccount)
            createAccount();
    }
}

void SignInOrUpWindowController::userClickedJumpToCreateAccount()
{
    showContentView(CreateAccount);
}

void SignInOrUpWindowController::userClickedSwitchContentButton()
{
    showContentView(SignIn);
}

void SignInOrUpWindowController::userClickedJoinUsingPINButton()
{
    showContentView(JoinMeeting);
}

void SignInOrUpWindowController::userClickedCancelButton()
{
    // Returns to the page left last. Coming from create-account, m_lastContentViewType is
    // CreateAccount and that page is shown. If the join view was shown twice in a row the value is
    // JoinMeeting, and going back there would leave the user where they are, so sign-in is shown
    // instead.
    showContentView(m_lastContentViewType == JoinMeeting ? SignIn : m_lastContentViewType);
}

void SignInOrUpWindowController::feedbackButtonClicked()
{
    if (m_delegate)
        m_delegate->showAnonymousFeedbackWindow();
}

// Closing is when the guest's name is remembered for the constructor to fill in next time. An
// emptied field removes the stored name, so an old one does not come back.
void SignInOrUpWindowController::closeEvent(QCloseEvent* event)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString name = m_ui->meetingNameTextField->text();
    if (isNotEmpty(name))
        defaults.setString(name, kJoinMeetingNameValueDefaultsKey);
    else
        defaults.removeObjectForKey(kJoinMeetingNameValueDefaultsKey);
    QWidget::closeEvent(event);
    // The base class settles first whether the close goes ahead; the delegate hears only of one
    // that was accepted.
    if (event->isAccepted() && m_delegate)
        m_delegate->signInWindowDidClose(this);
}

// Signing in

bool SignInOrUpWindowController::autoLoginWithSuccessHandler(SuccessHandler success, FailureHandler failure)
{
    // A login under way drops this one; its own end restores the window.
    if (m_loginManager->isLoggingIn())
        return false;
    // Done only once it is certain that no other login is running, since the loading state would
    // otherwise be that login's to end.
    startLoading();
    SuccessHandler succeeded = loginSuccessBlock();
    FailureHandler failed = loginFailureBlock();
    // The window's own handling runs before the caller's in both outcomes. The caller's handlers
    // may be null, as they are when the network alert retries.
    auto [ended, refused] = loginEnds(
        [succeeded, success] {
            succeeded();
            if (success)
                success();
        },
        [failed, failure](const DravoModelError& error) {
            failed(error);
            if (failure)
                failure(error);
        });
    m_loginManager->loginUsingSavedCredentialsWithSuccess(std::move(ended), std::move(refused));
    // The call above returns nothing, so whether a login has begun is read from the login manager.
    // True tells the caller that the login begun here is under way.
    if (m_loginManager->isLoggingIn())
        return true;
    // Nothing was saved to sign in with: no answer will come, so the controls come back now.
    KLOG_INFO("no saved credentials to sign in with");
    // loginEnds() has already begun watching for a 403. Left in place, the watch would take a
    // later refusal of some unrelated request for the end of this login.
    stopWatchingForRefusal();
    stopLoading();
    return false;
}

// Wraps a pair of handlers so that one login ends once. Success, failure and the 403 notification
// all pass through the same check: the first to arrive runs its handler and stops the watch, and
// the later ones do nothing. The caller must hand both returned handlers to the login manager, or
// call stopWatchingForRefusal() if no login starts.
std::pair<SignInOrUpWindowController::SuccessHandler, SignInOrUpWindowController::FailureHandler>
SignInOrUpWindowController::loginEnds(SuccessHandler success, FailureHandler failure)
{
    // Shared rather than captured by value, because the handlers are copied and all the copies
    // must see the same flag.
    auto ended = std::make_shared<bool>(false);
    QPointer<SignInOrUpWindowController> self(this);
    // Returns true for the first caller only. The flag also works when the window has gone, so a
    // login can still report success to the delegate then.
    const auto end = [ended, self] {
        if (*ended)
            return false;
        *ended = true;
        if (self)
            self->stopWatchingForRefusal();
        return true;
    };
    FailureHandler failed = [end, failure = std::move(failure)](const DravoModelError& error) {
        if (end())
            failure(error);
    };
    // A request refused with 403 resets the application and its login never answers: that
    // refusal is this login's end. The notification carries no error, so the window makes one.
    stopWatchingForRefusal();
    // The notification is not tied to a particular request, so while this watch is on, a 403 is
    // taken as the answer to the login. That is why the watch ends together with the login.
    m_refusalObserver = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(KivoNotificationDravoModel403Response), nullptr, DispatchQueue::main(),
        [failed](const Notification&) {
            KLOG_WARNING("the service refused the sign-in with 403");
            // Built with the HTTP domain and the code 403, so that the failure handler can sort it
            // as it would a refusal that came as an answer.
            failed(DravoModelError(
                Error(QString::fromLatin1(kHTTPErrorDomain), 403, QStringLiteral("the service refused the sign-in"))));
        });
    // The observer holds its own copy of the failure handler, so moving this one out leaves the
    // watch working.
    return {[end, success = std::move(success)] {
                if (end())
                    success();
            },
            std::move(failed)};
}

void SignInOrUpWindowController::stopWatchingForRefusal()
{
    // The member is emptied before the observer is removed, and the local pointer keeps the
    // observer alive until then. This can run from inside the observer's own block, when a 403
    // ends the login, and a second call finds nothing left to remove.
    if (const std::shared_ptr<NotificationObserver> observer = std::move(m_refusalObserver)) {
        m_refusalObserver.reset();
        NotificationCenter::defaultCenter().removeObserver(observer);
    }
}

SignInOrUpWindowController::SuccessHandler SignInOrUpWindowController::loginSuccessBlock()
{
    // Worked out when the login begins, against the address saved at that time. With nothing saved
    // it is true whatever was typed; with a saved address still unchanged in the field, as in an
    // automatic sign-in, it is false.
    const bool emailChanged = DravoSettings::settings()->email() != m_ui->emailTextField->text()
        || DravoSettings::settings()->email().isEmpty();
    QPointer<SignInOrUpWindowController> self(this);
    SignInOrUpWindowControllerDelegate* delegate = m_delegate;
    // The defaults of the previous user are cleared before the main window is asked for. The
    // delegate is called even if this window has gone in the meantime, since the login itself has
    // succeeded.
    return [self, delegate, emailChanged] {
        if (emailChanged)
            LoginManager::clearUserDefaults();
        if (self)
            self->stopLoading();
        if (delegate)
            delegate->showMainWindow();
    };
}

SignInOrUpWindowController::FailureHandler SignInOrUpWindowController::loginFailureBlock()
{
    QPointer<SignInOrUpWindowController> self(this);
    // Tries the errors in order and acts on the first match, so the particular cases have to stay
    // ahead of the general alert at the end. If the window has gone, nothing is shown.
    return [self](const DravoModelError& error) {
        if (!self)
            return;
        self->stopLoading();
        // An address still to be verified is not reported as a failure; the user is taken on to
        // the post-sign-up window with that address.
        if (error.isEmailNeedsVerificationError()) {
            self->goToNextCreateAccountScreenWithVerifyEmail(emailToVerify(error));
        } else if (error.isHTTPServiceUnavailable()) {
            self->showApplicationModalAlert(
                applicationString("Unable to sign in to the Kivo Service on this network."),
                applicationString("Connection offline. Check your network connection and try again."));
        } else if (error.isNotConnectedToInternet()) {
            self->showNotConnectedToInternetAlert();
        } else if (error.isProfileRestrictedOnDeviceError()) {
            // The login manager has shown the device ID to pass on.
        } else if (error.isHTTPForbidden()) {
            self->m_loginManager->showUnauthorizedAlert();
        } else {
            self->showApplicationModalAlert(
                applicationString("Sign-In Failed"),
                applicationString("Check the email address and password combination and try again."));
        }
    };
}

// The loading state is a flag, not a count: a second call changes nothing, and one stopLoading()
// undoes any number of calls.
void SignInOrUpWindowController::startLoading()
{
    if (m_isLoading)
        return;
    m_isLoading = true;
    m_ui->controlsView->hide();
    m_ui->controlsView->update();
    m_ui->progressIndicator->show();
    m_ui->jumpToCreateAccountButton->setEnabled(false);
    m_ui->joinByPINSignInButton->setEnabled(false);
}

// Does nothing unless loading, so the paths that end a login can call it without knowing whether
// another has done so already.
void SignInOrUpWindowController::stopLoading()
{
    if (!m_isLoading)
        return;
    m_isLoading = false;
    m_ui->controlsView->show();
    m_ui->progressIndicator->hide();
    m_ui->jumpToCreateAccountButton->setEnabled(true);
    m_ui->joinByPINSignInButton->setEnabled(true);
}

void SignInOrUpWindowController::showApplicationModalAlert(const QString& message, const QString& informative)
{
    auto* alert = new KivoAlert;
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    alert->addButtonWithTitle(applicationString("OK"));
    // The alert is tied to no window, and the handler captures only the alert, so it can outlast
    // this object. It frees itself with deleteLater() because its own handler is still running at
    // that point.
    alert->beginSheetModalForWindow(nullptr, [alert](int) { alert->deleteLater(); });
}

void SignInOrUpWindowController::showNotConnectedToInternetAlert()
{
    // Retries that fail while offline come back here, so an alert already up is kept rather than
    // stacked.
    if (m_networkAlert)
        return;
    auto* alert = new KivoAlert;
    m_networkAlert = alert;
    alert->setAlertStyle(KivoAlert::Style::Critical);
    alert->setMessageText(applicationString("Waiting for Network"));
    alert->setInformativeText(
        applicationString("You will automatically be signed in when your computer connects to the internet."));
    alert->addButtonWithTitle(applicationString("Retry"));
    alert->addButtonWithTitle(applicationString("Cancel"));

    QPointer<SignInOrUpWindowController> self(this);
    // While the alert is up, a change of connectivity can stand in for the Retry button.
    m_networkObserver = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(kKivoConnectivityManagerNotificationName), nullptr, DispatchQueue::main(),
        [self](const Notification& notification) {
            const qulonglong state = notification.userInfo()
                                         .value(QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState))
                                         .toULongLong();
            // Only states 2 and 3 go on to sign in. A notification without the state reads as 0
            // and is ignored, as is one that arrives when the alert has already ended.
            if (!self || !self->m_networkAlert || (state != 2 && state != 3))
                return;
            WindowSheets::endSheet(self->m_networkAlert);
            // Checked again because ending the sheet can run other code, in which the window might
            // go.
            if (self)
                self->autoLoginWithSuccessHandler(nullptr, nullptr);
        });

    alert->beginSheetModalForWindow(this, [self, alert](int returnCode) {
        alert->deleteLater();
        if (!self)
            return;
        // Observer and alert are cleared before a retry begins. If that retry fails for want of a
        // network it has to show the alert again, which the check at the top of the method refuses
        // while m_networkAlert is set.
        NotificationCenter::defaultCenter().removeObserver(self->m_networkObserver);
        self->m_networkObserver.reset();
        self->m_networkAlert = nullptr;
        // Retry was added first and so has the first button's code. With Cancel the window simply
        // stays as it is.
        if (returnCode == AlertFirstButtonReturn)
            self->autoLoginWithSuccessHandler(nullptr, nullptr);
    });
}

// Other windows

void SignInOrUpWindowController::goToNextCreateAccountScreenWithVerifyEmail(const std::shared_ptr<Email>& email)
{
    // Returns before the fields are cleared, so nothing typed is lost when there is no window to
    // go on to.
    if (!m_delegate) {
        KLOG_ERROR("no window to take the sign-up further");
        return;
    }
    m_delegate->showPostSignUpWindow(email);
    Ui::SignInOrUpWindow& ui = *m_ui;
    // Copied before the loop below empties the field it comes from. Clearing the fields also keeps
    // the passwords from staying behind in the window.
    ui.emailTextField->setText(ui.primaryEmailTextField->text());
    for (QLineEdit* field : {ui.passwordTextField, ui.primaryEmailTextField, ui.firstNameTextField,
                             ui.lastNameTextField, ui.requestedPasswordTextField, ui.meetingPINTextField})
        field->clear();
}

void SignInOrUpWindowController::displayErrorMessage(const QString& message, const QString& title)
{
    KivoAlert::showErrorSheet(this, message, title);
}

// Account creation

void SignInOrUpWindowController::createAccount()
{
    Ui::SignInOrUpWindow& ui = *m_ui;
    // The fields as typed, spaces and all.
    auto signUp = std::make_shared<SignUp>();
    signUp->setEmail(ui.primaryEmailTextField->text());
    signUp->setFirstName(ui.firstNameTextField->text());
    signUp->setLastName(ui.lastNameTextField->text());
    signUp->setPassword(ui.requestedPasswordTextField->text());
    // Clicking the button is the agreement, as the text beside it says, so there is no check box
    // to read.
    signUp->setTerms(true);
    signUp->setCompanyName(ui.companyNameTextField->text());
    signUp->setWorkPhone(ui.phoneNumberTextField->text());
    ui.createAccountButton->setEnabled(false);
    // Turning the button off is not enough: typing in a field during the request would validate
    // again and turn it back on. The flag keeps it off until signUpDidFail() or a failed login
    // clears it.
    m_isCreatingAccount = true;
    m_signUp = signUp;

    QPointer<SignInOrUpWindowController> self(this);
    // The handlers hold the sign-up object as well, so the address and password sent are still at
    // hand when the answer comes, whatever the fields contain by then.
    signUp->createAccountWithSuccess(
        [self, signUp] {
            if (self)
                self->signUpDidSucceed(signUp);
        },
        [self, signUp](const DravoModelError& error) {
            if (self)
                self->signUpDidFail(signUp, error);
        });
}

// The account now exists, so the new credentials are saved and used at once for a login. They are
// taken from the sign-up object and not from the fields, which may have been edited during the
// request.
void SignInOrUpWindowController::signUpDidSucceed(const std::shared_ptr<SignUp>& signUp)
{
    m_signUp.reset();
    OnboardingTaskManager::sharedManager().pausePrompting();
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    settings->setEmail(signUp->email());
    settings->setPassword(signUp->password());
    settings->save();

    QPointer<SignInOrUpWindowController> self(this);
    SignInOrUpWindowControllerDelegate* delegate = m_delegate;
    // These handlers take the place of loginSuccessBlock() and loginFailureBlock(): after a
    // sign-up the post-sign-up window comes first and the main window is then created behind it.
    // There is no stopLoading() because startLoading() was not called on this path.
    auto [succeeded, failed] = loginEnds(
        [self, delegate] {
            // The window closes behind the post-sign-up window, so the creation never ends here.
            if (self)
                self->goToNextCreateAccountScreenWithVerifyEmail(nullptr);
            if (delegate)
                delegate->createMainWindow();
        },
        [self](const DravoModelError& error) {
            if (!self)
                return;
            // The creation is over even though only the login failed. The flag is cleared before
            // validating, which would otherwise keep the button off.
            self->m_isCreatingAccount = false;
            self->validateRequiredTextFields();
            if (error.isEmailNeedsVerificationError()) {
                self->goToNextCreateAccountScreenWithVerifyEmail(emailToVerify(error));
            } else if (!error.isProfileRestrictedOnDeviceError()) {
                // The login manager has shown the restricted device's own alert.
                showModelErrorAlert(error);
            }
        });
    m_loginManager->loginWithEmail(settings->email(), settings->password(), std::move(succeeded), std::move(failed));
}

void SignInOrUpWindowController::signUpDidFail(const std::shared_ptr<SignUp>& signUp, const DravoModelError& error)
{
    m_signUp.reset();
    KLOG_ERROR("error while creating account - %s", qPrintable(error.errorMessage()));
    // A taken address has its own alert with ways to go on, so it is tested ahead of the more
    // general unprocessable-entity answer.
    if (error.isSignUpEmailTaken()) {
        displayEmailAlreadyTakenAlert(signUp->email());
    } else if (error.isHTTPUnprocessableEntity()) {
        displayErrorMessage(applicationString("Enter a valid email address."),
                            applicationString("Invalid Email Address"));
    } else {
        displayErrorMessage(applicationString("Couldn't create account with email %1").arg(signUp->email()), QString());
    }
    // Cleared on all three branches, and before validating, so that the user can correct the
    // fields and try again.
    m_isCreatingAccount = false;
    validateRequiredTextFields();
}

void SignInOrUpWindowController::displayEmailAlreadyTakenAlert(const QString& address)
{
    if (m_emailTakenAlert)
        return;
    auto* alert = new KivoAlert;
    m_emailTakenAlert = alert;
    alert->setMessageText(applicationString("Email Already Registered"));
    alert->setInformativeText(
        applicationString(
            "An account with %1 already exists. Would you like to recover your password or sign in to this account?")
            .arg(address));
    // The order of these calls fixes the return codes that emailTakenAlertDidEnd() tests: Cancel
    // is first, Sign In second and Recover Password third. A button put in between would shift the
    // ones after it.
    alert->addButtonWithTitle(applicationString("Cancel"));
    alert->addButtonWithTitle(applicationString("Sign In"));
    alert->addButtonWithTitle(applicationString("Recover Password"));
    QPointer<SignInOrUpWindowController> self(this);
    // The alert keeps the address it names, whatever the fields hold by the time it ends.
    alert->beginSheetModalForWindow(this, [self, alert, address](int returnCode) {
        alert->deleteLater();
        // Acts only if this alert is still the one the window knows, so a late end of an earlier
        // alert changes nothing.
        if (self && self->m_emailTakenAlert == alert)
            self->emailTakenAlertDidEnd(returnCode, address);
    });
}

void SignInOrUpWindowController::emailTakenAlertDidEnd(int returnCode, const QString& address)
{
    if (returnCode == AlertSecondButtonReturn) {
        // Set before the switch, so that the sign-in page opens with the cursor in the password
        // field. Cancel matches neither branch and leaves the page and its fields alone.
        m_ui->emailTextField->setText(address);
        showContentView(SignIn);
    } else if (returnCode == AlertThirdButtonReturn) {
        if (m_delegate)
            m_delegate->openURL(ProfileDecorator::passwordRecoveryURLString());
        showContentView(CreateAccount);
    }
    // Allows the next taken address to bring up an alert again.
    m_emailTakenAlert = nullptr;
}

// A site named in the user defaults takes precedence over the built-in one. Trailing slashes are
// removed first: a site ending in two of them loses both, and one slash then comes back with the
// page's name.
QString SignInOrUpWindowController::termsOfUseURLString()
{
    QString site = UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kPublicWebSiteKey));
    if (site.isEmpty())
        site = QString::fromLatin1(service::kPublicWebSite);
    while (site.endsWith(u'/'))
        site.chop(1);
    return site + QStringLiteral("/terms.html");
}

void SignInOrUpWindowController::termsOfUseButtonClicked()
{
    if (m_delegate)
        m_delegate->openURL(termsOfUseURLString());
}

// Single sign-on

void SignInOrUpWindowController::userClickedSingleSignOnButton()
{
    // A second click while the prompt is open does not open another.
    if (m_singleSignOnPrompt)
        return;
    KivoAlert* prompt =
        KivoAlert::alertWithMessageText(applicationString("Sign In"), applicationString("OK"),
                                        applicationString("Cancel"), QString(), applicationString("Enter your domain"));
    m_singleSignOnPrompt = prompt;
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("singleSignOnDomainField"));
    field->setFixedSize(200, 24);
    field->setFrame(true);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::white);
    field->setPalette(palette);
    field->setText(SSOSession::suggestedDomain());
    prompt->setAccessoryView(field);
    QPointer<SignInOrUpWindowController> self(this);
    QPointer<QLineEdit> domain(field);
    prompt->beginSheetModalForWindow(nullptr, [self, prompt, domain](int returnCode) {
        // Read first, because the field sits in the prompt, which is then set to be deleted. If
        // the field has already gone, the text is empty.
        const QString typed = domain ? domain->text() : QString();
        prompt->deleteLater();
        if (!self)
            return;
        self->m_singleSignOnPrompt = nullptr;
        // The code 1 stands for OK in this kind of alert; any other ends the prompt without
        // opening a page.
        if (returnCode != 1)
            return;
        self->openSingleSignOnPage(typed);
    });
    // Waits for the next turn of the event loop, when the prompt is up. The suggested domain is
    // selected so that typing replaces it.
    QTimer::singleShot(0, field, [domain] {
        if (domain) {
            domain->setFocus(Qt::OtherFocusReason);
            domain->selectAll();
        }
    });
}

void SignInOrUpWindowController::openSingleSignOnPage(const QString& typed)
{
    // The domain is stored and sent without the spaces and line ends around it, which no domain has.
    const QString domain = typed.trimmed();
    if (domain.isEmpty()) {
        showApplicationModalAlert(applicationString("No domain name entered"), QString());
        return;
    }
    const QUrl page = SSOSession::SSOURLForDomain(domain);
    const QUrl service(DravoSettings::settings()->relayBaseURL());
    const bool web = page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http");
    // The address is built from typed text, so it is opened only if it is valid, uses http or
    // https, and has the same host as the service's base address. Otherwise nothing opens, and the
    // log line leaves out what was typed.
    if (!page.isValid() || !web || page.host() != service.host()) {
        KLOG_WARNING("not opening a single-sign-on page outside the service");
        return;
    }
    // Full encoding keeps unusual characters from the typed domain percent-encoded when the
    // address is passed on as a string.
    if (m_delegate)
        m_delegate->openURL(page.toString(QUrl::FullyEncoded));
}

// Guests

void SignInOrUpWindowController::setGuestJoinControlsEnabled(bool enabled)
{
    // The casts give the list one element type, which a range-for over mixed widget classes needs.
    // Enabling turns both join buttons on regardless of the fields, so callers follow it with
    // validateRequiredTextFields().
    for (QWidget* control :
         {static_cast<QWidget*>(m_ui->joinButton), static_cast<QWidget*>(m_ui->meetingNameTextField),
          static_cast<QWidget*>(m_ui->meetingPINTextField), static_cast<QWidget*>(m_ui->joinNoPinButton),
          static_cast<QWidget*>(m_ui->meetingNameNoPinTextField)})
        control->setEnabled(enabled);
}

void SignInOrUpWindowController::joinAsGuest(QPushButton* sender)
{
    // The delegate is asked again here, because its answer may have changed since the buttons were
    // last validated.
    if (!sender->isEnabled() || !canJoinMeetings())
        return;
    // Off until the answer comes, so that a second click cannot ask for another session and the
    // name and ID stay as they were sent.
    setGuestJoinControlsEnabled(false);
    const QString name =
        sender == m_ui->joinButton ? m_ui->meetingNameTextField->text() : m_ui->meetingNameNoPinTextField->text();
    // Both join views use this one field: on the known-meeting view it is out of sight but carries
    // that meeting's ID.
    const QString meetingId = m_ui->meetingPINTextField->text();
    QPointer<SignInOrUpWindowController> self(this);
    SignInOrUpWindowControllerDelegate* delegate = m_delegate;
    m_loginManager->createAnonymousSessionWithPasscode(
        meetingId, name,
        [self, delegate](const std::shared_ptr<AnonymousSession>& session) {
            // The delegate is told even when the window has gone. An answer without a session is
            // passed on as a null meeting.
            if (delegate)
                delegate->presentJoinPanelForMeeting(session ? session->meeting() : nullptr);
            if (!self)
                return;
            self->setGuestJoinControlsEnabled(true);
            self->validateRequiredTextFields();
        },
        [self](const DravoModelError&, const QString& title, const QString& message) {
            if (!self)
                return;
            self->setGuestJoinControlsEnabled(true);
            self->validateRequiredTextFields();
            // The login manager gives the title before the message, while displayErrorMessage()
            // takes the message first.
            self->displayErrorMessage(message, title);
        });
}

// Controls

QLineEdit* SignInOrUpWindowController::emailTextField() const
{
    // The accessors from here on hand out widgets that belong to the window's form. Callers must
    // not delete them or keep the pointers beyond the window's life.
    return m_ui->emailTextField;
}
QLineEdit* SignInOrUpWindowController::passwordTextField() const
{
    return m_ui->passwordTextField;
}
QLineEdit* SignInOrUpWindowController::meetingPINTextField() const
{
    // Emptied each time either join view is shown, so it has to be filled after showContentView().
    return m_ui->meetingPINTextField;
}
QLineEdit* SignInOrUpWindowController::meetingNameTextField() const
{
    // The field to set from code: a name given here reaches the known-meeting view as well.
    return m_ui->meetingNameTextField;
}
QLineEdit* SignInOrUpWindowController::meetingNameNoPinTextField() const
{
    // Passes only typed text on to the join view's field; a setText() from code stays here.
    return m_ui->meetingNameNoPinTextField;
}
QLineEdit* SignInOrUpWindowController::firstNameTextField() const
{
    return m_ui->firstNameTextField;
}
QLineEdit* SignInOrUpWindowController::lastNameTextField() const
{
    return m_ui->lastNameTextField;
}
QLineEdit* SignInOrUpWindowController::companyNameTextField() const
{
    return m_ui->companyNameTextField;
}
QLineEdit* SignInOrUpWindowController::phoneNumberTextField() const
{
    return m_ui->phoneNumberTextField;
}
QLineEdit* SignInOrUpWindowController::primaryEmailTextField() const
{
    return m_ui->primaryEmailTextField;
}
QLineEdit* SignInOrUpWindowController::requestedPasswordTextField() const
{
    return m_ui->requestedPasswordTextField;
}
QPushButton* SignInOrUpWindowController::signInButton() const
{
    // Its enabled state is brought up to date only while the sign-in page is on screen, so it can
    // be out of date on other pages.
    return m_ui->signInButton;
}
QPushButton* SignInOrUpWindowController::createAccountButton() const
{
    return m_ui->createAccountButton;
}
QPushButton* SignInOrUpWindowController::joinButton() const
{
    return m_ui->joinButton;
}
QPushButton* SignInOrUpWindowController::joinNoPinButton() const
{
    return m_ui->joinNoPinButton;
}
QPushButton* SignInOrUpWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}
QPushButton* SignInOrUpWindowController::cancelNoPinButton() const
{
    return m_ui->cancelNoPinButton;
}
QPushButton* SignInOrUpWindowController::jumpToCreateAccountButton() const
{
    return m_ui->jumpToCreateAccountButton;
}
QPushButton* SignInOrUpWindowController::joinByPINSignInButton() const
{
    return m_ui->joinByPINSignInButton;
}
QPushButton* SignInOrUpWindowController::joinByPINButton() const
{
    return m_ui->joinByPINButton;
}
QPushButton* SignInOrUpWindowController::switchContentButton() const
{
    return m_ui->switchContentButton;
}
QPushButton* SignInOrUpWindowController::passwordAssistButton() const
{
    return m_ui->passwordAssistButton;
}
QPushButton* SignInOrUpWindowController::termsOfUseButton() const
{
    return m_ui->termsOfUseButton;
}
QPushButton* SignInOrUpWindowController::createSingleSignOnButton() const
{
    return m_ui->createSingleSignOnButton;
}
QPushButton* SignInOrUpWindowController::singleSignOnButton() const
{
    return m_ui->singleSignOnButton;
}
QWidget* SignInOrUpWindowController::controlsView() const
{
    // Hidden between startLoading() and stopLoading(), with the progress indicator shown in its
    // place.
    return m_ui->controlsView;
}
QWidget* SignInOrUpWindowController::progressIndicator() const
{
    return m_ui->progressIndicator;
}

} // namespace kivo
