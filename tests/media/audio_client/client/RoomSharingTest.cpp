// Two installations of the client, each a program with a home (and so settings) of its own, meet
// in one room on loopback: a room client of one joins the brain of the other with the built-in
// pair, and with a pair of the organisation's own that both installations' settings name. A brain
// serving the organisation's pair is not trusted by a client that knows only the built-in one, and
// a key file that other users may read switches room sharing off with a line saying so.

#include "tests/support/core/ChildProcess.h"
#include "tests/support/core/ScopedEnvironment.h"
#include "tests/support/core/TemporaryFolder.h"
#include "tests/support/core/TestCertificate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace room_sharing_test {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;

// One installation: a home of its own for the peer program.
class Installation {
public:
    // A child process of the peer program with this home.
    std::unique_ptr<ChildProcess> run(const std::vector<std::string>& arguments) const
    {
        kivo::test::ScopedEnvironment home("HOME", m_home.path());
        kivo::test::ScopedEnvironment config("XDG_CONFIG_HOME", m_home.path() + "/config");
        kivo::test::ScopedEnvironment data("XDG_DATA_HOME", m_home.path() + "/data");
        std::vector<std::string> command{KIVO_ROOM_SHARING_PEER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(command);
    }
    // Names the pair in this installation's settings: true when the setting was stored.
    bool usePair(const std::string& certificate, const std::string& key) const
    {
        for (const auto& [name, file] : {std::pair{"kAudioClientRoomSharingCertificateFile", certificate},
                                         std::pair{"kAudioClientRoomSharingKeyFile", key}}) {
            auto set = run({"set", name, file});
            set->waitForOutput([](const std::string&) { return false; }, 10s); // until it ends
            if (!set->started())
                return false;
        }
        return true;
    }

private:
    fakes::TemporaryFolder m_home;
};

// The port a brain reports, 0 when it does not within the wait.
int listeningPort(ChildProcess& brain)
{
    std::smatch match;
    static const std::regex listening("listening ([0-9]+)");
    if (!brain.waitForOutput([&](const std::string& output) { return std::regex_search(output, match, listening); },
                             kWait))
        return 0;
    return std::stoi(match[1]);
}

class RoomSharingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        certificateFile = folder.write("room.crt", pair.pem());
        keyFile = folder.write("room.key", pair.keyPem());
        ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
    }

    fakes::TemporaryFolder folder;
    fakes::TestCertificate pair = fakes::makeTestCertificate("our rooms", {}, nullptr, false);
    std::string certificateFile;
    std::string keyFile;
    Installation brainSide;
    Installation clientSide;
};

TEST_F(RoomSharingTest, ARoomClientOfOneInstallationJoinsTheBrainOfAnother)
{
    struct Case {
        const char* name;
        bool brainOwnPair;
        bool clientOwnPair;
        bool joins;
    };
    const Case cases[] = {
        {"built-in pair on both", false, false, true},
        {"the organisation's pair on both", true, true, true},
        {"the organisation's pair on the brain only", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation brainHome;
        Installation clientHome;
        if (c.brainOwnPair) {
            ASSERT_TRUE(brainHome.usePair(certificateFile, keyFile));
        }
        if (c.clientOwnPair) {
            ASSERT_TRUE(clientHome.usePair(certificateFile, keyFile));
        }
        auto brain = brainHome.run({"brain", "7f3c0b5e-room", "1033"});
        const int port = listeningPort(*brain);
        ASSERT_NE(port, 0) << brain->output();
        auto client = clientHome.run({"client", std::to_string(port), "7f3c0b5e-room:client-9", "2077"});
        if (c.joins) {
            EXPECT_TRUE(client->waitForOutput("\njoined", kWait)) << client->output();
            EXPECT_TRUE(brain->waitForOutput("heard 2077", kWait)) << brain->output();
        } else {
            EXPECT_TRUE(client->waitForOutput("not joined", kWait)) << client->output();
            EXPECT_NE(client->output().find("certificate chain"), std::string::npos) << client->output();
            EXPECT_EQ(brain->output().find("heard 2077"), std::string::npos);
        }
    }
}

TEST_F(RoomSharingTest, AKeyFileOtherUsersMayReadSwitchesRoomSharingOff)
{
    ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
    ASSERT_TRUE(brainSide.usePair(certificateFile, keyFile));
    auto brain = brainSide.run({"brain", "7f3c0b5e-room", "1033"});
    EXPECT_TRUE(brain->waitForOutput("room sharing is off", kWait)) << brain->output();
    EXPECT_NE(brain->output().find("may be read by other users"), std::string::npos) << brain->output();
    EXPECT_NE(brain->output().find(keyFile), std::string::npos) << brain->output();
    EXPECT_EQ(brain->output().find("listening"), std::string::npos);
}

} // namespace room_sharing_test
