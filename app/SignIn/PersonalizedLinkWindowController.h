#pragma once

// The personal-link editor: a small sheet on the main window in which a user with a bridge passcode
// creates the name of their personal meeting link or changes it ("Add Personalized Link" or "Edit
// Personalized Link"). Save is enabled while the name, trimmed, is not empty; the name is sent as
// typed (POST "/vanity_names"), unless it equals the current one, in which case nothing is sent.
// Either button ends the sheet at once; the answer arrives afterwards: the current profile takes
// the new link and the toolbar's profile item shows it ("Personalized Link Changed" when a link
// existed before), or a refusal is explained (9101 and 9102 invalid, 9103 taken, any other error
// its own alert) and the profile keeps its link. Alerts go through the alert queue. Layout:
// PersonalizedLinkWindow.ui; the texts are set in the constructor.
//
// The profile item makes a new editor for every opening and keeps it until the next, so an answer
// still reaches it; an answer after it is gone is dropped. Main thread only. Never logs the name.

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class PersonalizedLinkWindow;
}

namespace kivo {

class DravoModelError;
class Profile;
class VanityName;

class PersonalizedLinkWindowController : public QDialog {
    Q_OBJECT

public:
    explicit PersonalizedLinkWindowController(std::shared_ptr<Profile> profile, QWidget* parent = nullptr);
    ~PersonalizedLinkWindowController() override;

    const std::shared_ptr<Profile>& profile() const { return m_profile; }
    QLabel* operationTitleLabel() const;
    QLabel* textLabel() const;
    QLineEdit* personalizedLinkField() const;
    QPushButton* saveButton() const;
    QPushButton* cancelButton() const;

    // Whether the signed-in user's current profile has a link name.
    static bool hasVanityName();
    void windowAdjustAccordingToVanity();
    void validateSaveButton();
    void userDidClickCancelButton();
    void userDidClickSaveButton();

private:
    void vanityNameDidSave(const std::shared_ptr<VanityName>& answer, bool hadLink);
    void vanityNameDidFail(const QString& name, const DravoModelError& error);

    std::unique_ptr<Ui::PersonalizedLinkWindow> m_ui;
    std::shared_ptr<Profile> m_profile;
};

} // namespace kivo
