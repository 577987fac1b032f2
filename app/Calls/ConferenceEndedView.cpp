#include "app/Calls/ConferenceEndedView.h"

#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"

#include "ui_ConferenceEndedView.h"

namespace kivo {

ConferenceEndedView::ConferenceEndedView(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ConferenceEndedView>())
{
    m_ui->setupUi(this);
    m_ui->callerLabel->setFont(KivoFonts::boldSystemFont(15));
    m_ui->attendeesLabel->setFont(KivoFonts::systemFont(12));
}

ConferenceEndedView::~ConferenceEndedView() = default;

QLabel* ConferenceEndedView::callerLabel() const
{
    return m_ui->callerLabel;
}

QLabel* ConferenceEndedView::attendeesLabel() const
{
    return m_ui->attendeesLabel;
}

void ConferenceEndedView::updateViewWithMeeting(const std::shared_ptr<Meeting>& meeting)
{
    m_ui->callerLabel->setAutoFillBackground(false);
    if (!meeting)
        return;
    if (std::dynamic_pointer_cast<AdHocMeeting>(meeting)) {
        window()->setWindowTitle(applicationString("Call Ended"));
        const std::shared_ptr<Profile> other = meeting->firstOtherAttendee();
        m_ui->callerLabel->setText(meeting->isOneToOneCall() ? (other ? other->fullName() : QString())
                                                             : meeting->summary());
    } else {
        window()->setWindowTitle(applicationString("Meeting Ended"));
        m_ui->callerLabel->setText(meeting->summary());
    }
    if (const std::shared_ptr<Profile> ender = meeting->ender())
        m_ui->attendeesLabel->setText(stringWithFormat(applicationString("Ended by %@"), {ender->quotedFullName()}));
}

} // namespace kivo
