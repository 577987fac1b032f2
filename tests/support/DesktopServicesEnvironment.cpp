// A test program that takes this file in runs as the application does after launch: with this
// desktop's services installed (reachability, autostart entries, proxy settings, user activity)
// before its first test. Tests that need a desktop without them uninstall one and put it back.

#include "platform/desktop/DesktopServices.h"

#include <gtest/gtest.h>

namespace desktop_services_environment {

class DesktopServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kivo::installSystemDesktopServices(); }
};

::testing::Environment* const kDesktopServicesEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopServicesEnvironment);

} // namespace desktop_services_environment
