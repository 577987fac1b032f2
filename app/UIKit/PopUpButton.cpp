#include "app/UIKit/PopUpButton.h"

#include "platform/NotificationCenter.h"

namespace kivo {

PopUpButton::PopUpButton(QWidget* parent) : QComboBox(parent) { }

void PopUpButton::showPopup()
{
    // An object that owns nothing: observers compare it with their own buttons.
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kPopUpButtonWillPopUpNotification),
                                                             std::shared_ptr<void>(std::shared_ptr<void>(), this));
    QComboBox::showPopup();
}

} // namespace kivo
