#pragma once

// A rounded push button that runs a block when clicked (the launchpad sheets' buttons). It is its
// own target with the action "kivoButtonClicked"; giving it any other target or action drops the
// block for good, even if the target or action is set back later. Main thread only.

#include "app/UIKit/Button.h"

#include <QRect>
#include <QString>

#include <functional>

namespace kivo {

class KivoButton : public Button {
    Q_OBJECT

public:
    KivoButton(const QString& title, const QRect& frame, std::function<void()> clicked, QWidget* parent = nullptr);

    // The block (named `clicked` in the design; Qt's clicked() signal is another thing).
    std::function<void()> clickedBlock() const { return m_clicked; }
    void setClickedBlock(std::function<void()> clicked) { m_clicked = std::move(clicked); }

    void setTarget(QObject* target) override;
    void setAction(const QByteArray& action) override;

    // Runs the block when there is one.
    Q_INVOKABLE void kivoButtonClicked(QObject* sender);

private:
    std::function<void()> m_clicked;
};

} // namespace kivo
