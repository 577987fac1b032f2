/*
 * Makes the button its own target, so that a click can reach the stored block through the Button
 * base's target and action.
 */
#include "app/UIKit/KivoButton.h"

namespace kivo {
namespace {

// Must match the spelling of the invokable method below.
constexpr const char* kOwnAction = "kivoButtonClicked";

} // namespace

KivoButton::KivoButton(const QString& title, const QRect& frame, std::function<void()> clicked, QWidget* parent)
    : Button(parent)
{
    setTitle(title);
    setGeometry(frame);
    setBordered(true);
    setBezelStyle(BezelStyle::Rounded);
    m_clicked = std::move(clicked);
    setTarget(this);
    setAction(kOwnAction);
}

void KivoButton::setTarget(QObject* target)
{
    // Passing this again keeps the block; null counts as another target.
    if (target != this)
        m_clicked = nullptr;
    Button::setTarget(target);
}

void KivoButton::setAction(const QByteArray& action)
{
    if (action != kOwnAction)
        m_clicked = nullptr;
    Button::setAction(action);
}

void KivoButton::kivoButtonClicked(QObject*)
{
    if (m_clicked)
        m_clicked();
}

} // namespace kivo
