#include "app/Calls/ConferenceLaterView.h"

#include "app/Calls/JoinPanelWindowController.h"
#include "app/UIKit/ButtonGradients.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"

#include "ui_ConferenceLaterView.h"

#include <QPointer>

namespace kivo {

ConferenceLaterView::ConferenceLaterView(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ConferenceLaterView>())
{
    m_ui->setupUi(this);
    const struct {
        GradientButton* button;
        const char* title;
        void (ConferenceLaterView::*action)();
    } items[] = {
        {m_ui->twoMinutesButton, "2 Minutes", &ConferenceLaterView::userTouched2MinutesLateButton},
        {m_ui->fiveMinutesButton, "5 Minutes", &ConferenceLaterView::userTouched5MinutesLateButton},
        {m_ui->tenMinutesButton, "10 Minutes", &ConferenceLaterView::userTouched10MinutesLateButton},
        {m_ui->fifteenMinutesButton, "15 Minutes", &ConferenceLaterView::userTouched15MinutesLateButton},
    };
    for (const auto& item : items) {
        item.button->setupWithColor(ButtonGradients::callButtonGrayFrame(), ButtonGradients::callButtonGrayFrameDown(),
                                    ButtonGradients::callButtonGray(), ButtonGradients::callButtonGrayDown());
        item.button->setupTitle(applicationString(item.title), KivoFonts::systemFont(12),
                                KivoColors::kivoControlForegroundTextColor(),
                                KivoColors::kivoControlBackgroundTextColor());
        connect(item.button, &QAbstractButton::clicked, this, [this, action = item.action] { (this->*action)(); });
    }
}

ConferenceLaterView::~ConferenceLaterView() = default;

QList<QAbstractButton*> ConferenceLaterView::buttons() const
{
    return {m_ui->twoMinutesButton, m_ui->fiveMinutesButton, m_ui->tenMinutesButton, m_ui->fifteenMinutesButton};
}

void ConferenceLaterView::willJoinConferenceInHowManyMinutes(unsigned minutes)
{
    QPointer<QWidget> shown = window();
    if (auto* panel = qobject_cast<JoinPanelWindowController*>(shown.data()))
        panel->sendRunningLate(minutes);
    if (shown)
        shown->close();
}

} // namespace kivo
