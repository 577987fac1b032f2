#pragma once

// For a test that needs the TLS library uninitialised: gives back, while it lives, every count on
// the library that earlier tests of the same process left taken (the socket layer keeps its own
// for the life of the process, so which tests ran before decides how many there are), and takes
// them again when it goes. Main thread of the test only.

#include "media/audio_client/net/ssl.h"

#include <gtest/gtest.h>

namespace fakes {

class SslCountsReleased {
public:
    SslCountsReleased()
    {
        while (ssl_is_initialized() > 0) {
            ssl_terminate();
            ++m_released;
        }
    }
    ~SslCountsReleased()
    {
        for (int i = 0; i < m_released; ++i)
            EXPECT_EQ(ssl_initialize(), 0);
    }
    SslCountsReleased(const SslCountsReleased&) = delete;
    SslCountsReleased& operator=(const SslCountsReleased&) = delete;

private:
    int m_released = 0;
};

} // namespace fakes
