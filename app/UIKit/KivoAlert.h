#pragma once

// The application's alert: a message in bold, an informative text, an optional accessory view and
// a row of buttons, with a warning, informational or critical icon. Buttons are added in order;
// the first stands at the right end of the row and each next one to the left of the one before.
// Choosing a button ends the alert with that button's return code: 1000 for the first, 1001 for
// the second and so on, or 1 (default), 0 (alternate) and -1 (other) for an alert made the classic
// way (alertWithMessageText). An alert shown without any button gets one "OK" button.
//
// Keys: a button answers Return when its key equivalent is "\r" and Escape when it is "\033".
// The first button gets Return and a button titled "Cancel" gets Escape unless given others; a key
// given to one button is taken from the button that had it. Escape or Return with no button bound
// to it does nothing.
//
// An alert is shown as a sheet of a window (beginSheetModalForWindow, through WindowSheets), on
// its own (a sheet without window) or run modally (runModal). Main thread only.

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace kivo {

class KivoAlert : public QDialog {
    Q_OBJECT

public:
    enum class Style { Warning, Informational, Critical };
    using CompletionHandler = std::function<void(int returnCode)>;

    explicit KivoAlert(QWidget* parent = nullptr);
    ~KivoAlert() override;

    // The classic alert: a default button (titled "OK" when none is given), an alternate and an
    // other button when titled, answering 1, 0 and -1. The informative text is shown as given.
    static KivoAlert* alertWithMessageText(const QString& messageText, const QString& defaultButton,
                                           const QString& alternateButton, const QString& otherButton,
                                           const QString& informativeText);

    // An error's sheet on `window` (none: an application-modal alert): the title in bold over the
    // message, or the message alone without a title; "OK" closes and deletes it.
    static void showErrorSheet(QWidget* window, const QString& message, const QString& title);

    QString messageText() const;
    void setMessageText(const QString& text);
    QString informativeText() const;
    void setInformativeText(const QString& text);
    Style alertStyle() const { return m_style; }
    void setAlertStyle(Style style);
    // An image shown in place of the style's icon (scaled to the icon's size); null: the style's.
    void setIconImage(const QPixmap& image);
    QWidget* accessoryView() const { return m_accessoryView.data(); }
    // The label that shows the informative text.
    QLabel* informativeTextField() const { return m_informative; }
    // Shown between the texts and the buttons; the alert takes ownership.
    void setAccessoryView(QWidget* view);

    QPushButton* addButtonWithTitle(const QString& title);
    QList<QPushButton*> buttons() const;
    // The code `button` ends the alert with; 0 for a button that is not the alert's.
    int returnCodeForButton(const QPushButton* button) const;
    // "\r" (Return), "\033" (Escape) or "" (none).
    static void setKeyEquivalent(QPushButton* button, const QString& keyEquivalent);
    static QString keyEquivalent(const QPushButton* button);

    // Shows the alert as a sheet of `window` (on its own without one); the handler receives the
    // chosen button's code once the alert ends.
    void beginSheetModalForWindow(QWidget* window, CompletionHandler completionHandler);
    // Shows the alert application-modal and waits for a button; answers its code.
    int runModal();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public slots:
    // Escape and the window's close: the button bound to Escape, when there is one.
    void reject() override;

private:
    void choose(QPushButton* button);
    QPushButton* buttonForKey(const QString& keyEquivalent) const;
    void ensureButton();
    void updateIcon();

    Style m_style = Style::Warning;
    QPixmap m_iconImage;
    QLabel* m_icon = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_informative = nullptr;
    QVBoxLayout* m_textColumn = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    QPointer<QWidget> m_accessoryView;
    QList<QPushButton*> m_buttons;
    QList<int> m_returnCodes;
};

} // namespace kivo
