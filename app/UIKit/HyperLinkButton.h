#pragma once

// A button drawn as a text link: the pointing-hand cursor over the whole button. Main thread only.

#include "app/UIKit/Button.h"

namespace kivo {

class HyperLinkButton : public Button {
    Q_OBJECT

public:
    explicit HyperLinkButton(QWidget* parent = nullptr);
};

} // namespace kivo
