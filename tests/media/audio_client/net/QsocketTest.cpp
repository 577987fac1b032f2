#include "media/audio_client/net/qsocket.h"

#include "media/audio_client/net/ssl.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace qsocket_test {

bool ignoresBrokenPipes()
{
    struct sigaction now { };
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler == SIG_IGN;
}

// The checks, in a child process: the TLS reference that the set-up keeps lasts for the process.
// The exit code names the first check that failed.
int countedSetUp()
{
    signal(SIGPIPE, SIG_DFL);
    int tlsBefore = ssl_is_initialized();
    if (qsocket_initialize() != 0)
        return 1;
    if (!ignoresBrokenPipes())
        return 2;
    if (ssl_is_initialized() != tlsBefore + 1)
        return 3;
    // Later calls only count.
    if (qsocket_initialize() != 0 || ssl_is_initialized() != tlsBefore + 1)
        return 4;
    qsocket_terminate();
    qsocket_terminate();
    // One more terminate than initialisations is harmless; the TLS reference stays.
    qsocket_terminate();
    if (ssl_is_initialized() != tlsBefore + 1)
        return 5;
    return 0;
}

TEST(QsocketTest, CountedSetUpTakesTheTlsLibraryOnceAndIgnoresBrokenPipes)
{
    EXPECT_EXIT(exit(countedSetUp()), ::testing::ExitedWithCode(0), "");
}

} // namespace qsocket_test
