#pragma once

// A hover button whose title turns darker blue while the pointer is over it: after every hover
// change its title is set again in its own font, centred and truncated at the tail, in the home
// pane's task colours: darker inside than outside, darkest while pressed. Main thread only.

#include "app/UIKit/HoverButton.h"

namespace kivo {

class KivoHoverButton : public HoverButton {
    Q_OBJECT

public:
    explicit KivoHoverButton(QWidget* parent = nullptr);

    void updateUI() override;
};

} // namespace kivo
