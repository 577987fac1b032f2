/*
 * Fetches the reachability configuration from the fake REST service and checks that each field of
 * the answer reaches its accessor. A request record without an id starts the find, and the success
 * callback hands over the record that holds the result.
 */
#include "common/Models/Account/ReachabilityConfig.h"

#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace reachability_config_test {

using ReachabilityConfigTest = FakeServiceTest;

TEST_F(ReachabilityConfigTest, FindWithoutIdFetchesTheConfiguration)
{
    const QJsonObject answer{{"audio", QJsonArray{QJsonObject{{"hostinfo", "audio.example:7000"}, {"mode", 3}}}},
                             {"audio_ws_url", "wss://audio.example/ws"},
                             {"push", QJsonArray{"push.example:443"}},
                             {"screen", QJsonArray{"screen.example:443", "screen2.example:443"}}};
    ASSERT_TRUE(service().addRoute("GET", "/reachability_config", FakeRestService::Response::json(answer)));

    std::shared_ptr<ReachabilityConfig> config;
    auto request = std::make_shared<ReachabilityConfig>();
    // The result is the callback's first model, not the requesting record. The cast yields null
    // for another type, in which case the wait below runs out.
    request->findWithSuccess(
        [&](const ModelPtr& first, const ModelList&) { config = std::dynamic_pointer_cast<ReachabilityConfig>(first); },
        [](const DravoModelError&) {});
    ASSERT_TRUE(waitUntil([&] { return config != nullptr; }));
    EXPECT_EQ(service().requests().at(0).method, "GET");
    EXPECT_EQ(service().requests().at(0).path, "/reachability_config");
    // Lists arrive as variants: the audio object becomes a map that keeps its number as a number,
    // while push and screen stay lists of strings in the order sent.
    EXPECT_EQ(config->audio(), (QVariantList{QVariantMap{{"hostinfo", "audio.example:7000"}, {"mode", 3}}}));
    EXPECT_EQ(config->audioWebsocketUrl(), "wss://audio.example/ws");
    EXPECT_EQ(config->push(), QVariantList{"push.example:443"});
    EXPECT_EQ(config->screen(), (QVariantList{"screen.example:443", "screen2.example:443"}));
}

} // namespace reachability_config_test
} // namespace kivo::test
