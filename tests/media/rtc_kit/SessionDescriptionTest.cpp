/*
 * Checks session descriptions from three sides: offers built by the description factory, ICE
 * candidate lines, and answers as a media server writes them. Offers are serialized and, for the
 * layer test, parsed back, so the text itself is under test. Answers start from one valid text in
 * which a test swaps a single piece. Such a text first has to pass the parser and then
 * CheckAnswer, which compares it with an offer made earlier and extracts the key. The last tests
 * append many lines to the same text to reach the parser's limits. Most cases sit in tables, with
 * a trace naming the failing row.
 */
#include "media/kit_adaptations/media_constraints.h"
#include "media/rtc_kit/media_session.h"
#include "media/rtc_kit/webrtc_sdp.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace session_description_test {

using cricket::LocalVideoTrack;
using cricket::MediaSessionDescriptionFactory;
using cricket::SessionDescription;
using webrtc::RTCOfferAnswerOptions;

// Offers go through their text: what the peer reads is what is checked.
SessionDescription reparsed(const SessionDescription& description)
{
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
    // parse the caller still gets an object, so it has to check what it needs, such as
    // parsed.video, before using it.
    SessionDescription parsed;
    webrtc::SdpParseError error;
    EXPECT_TRUE(webrtc::SdpDeserialize(webrtc::SdpSerialize(description), &parsed, &error))
        << error.description << ": " << error.line;
    return parsed;
}

// Both tracks share one stream label and differ only in their track id, so a parsed offer must
// show two streams with the same sync_label and different ids.
const std::vector<LocalVideoTrack> kTwoTracks = {{"stream", "camera"}, {"stream", "second"}};

// The layer count takes the whole path here: constraint string, offer options, factory, text,
// parser. It applies to each track separately, so "4" with two tracks gives two streams of four
// SSRCs.
TEST(SdpOffer, EveryTrackGetsTheConstraintsNumberOfLayers)
{
    struct Case {
        const char* layers; // nullptr: no constraint
        size_t ssrcs;
    };
    // Leading blanks are accepted ("  2" gives 2), but trailing characters spoil the whole value
    // ("2x" gives 1, not 2). A count above four falls back to one layer and is not clamped: "5"
    // gives 1.
    for (const Case& c :
         std::vector<Case>{{nullptr, 1}, {"1", 1}, {"2", 2}, {"  2", 2}, {"4", 4}, {"x", 1}, {"2x", 1}, {"5", 1}}) {
        webrtc::MediaConstraints constraints;
        if (c.layers)
            constraints.AddMandatory("numOfSimulcastLayers", c.layers);
        MediaSessionDescriptionFactory factory;
        std::string error;
        auto offer =
            factory.CreateOffer(webrtc::ConvertConstraintsToOfferAnswerOptions(&constraints), kTwoTracks, &error);
        ASSERT_TRUE(offer) << error;
        const SessionDescription parsed = reparsed(*offer);
        ASSERT_TRUE(parsed.video);
        ASSERT_EQ(parsed.video->streams.size(), 2u);
        // Collects the SSRCs of both tracks, because they must be unique across the whole offer
        // and not just within a stream. For "4" that makes eight numbers.
        std::vector<uint32_t> all;
        for (const auto& stream : parsed.video->streams) {
            SCOPED_TRACE(c.layers ? c.layers : "(none)");
            EXPECT_EQ(stream.ssrcs.size(), c.ssrcs);
            EXPECT_EQ(stream.sync_label, "stream");
            // A SIM group appears only when there is more than one layer. It must list the SSRCs
            // in the stream's own order, since comparing the vectors is sensitive to order.
            if (c.ssrcs > 1) {
                ASSERT_EQ(stream.ssrc_groups.size(), 1u);
                EXPECT_EQ(stream.ssrc_groups[0].semantics, "SIM");
                EXPECT_EQ(stream.ssrc_groups[0].ssrcs, stream.ssrcs);
            } else {
                EXPECT_TRUE(stream.ssrc_groups.empty());
            }
            all.insert(all.end(), stream.ssrcs.begin(), stream.ssrcs.end());
        }
        EXPECT_EQ(parsed.video->streams[0].id, "camera");
        // Sorting brings equal SSRCs next to each other, which adjacent_find needs in order to see
        // a repeat.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "SSRCs repeat";

        // An answer built by the same side has one layer, whatever the options said.
        MediaSessionDescriptionFactory answerer;
        // The same constraints go in again, and the offer being answered may itself carry several
        // layers. Neither may raise the answer's count above one SSRC, and with one SSRC there is
        // no group.
        auto answer = answerer.CreateAnswer(parsed, webrtc::ConvertConstraintsToOfferAnswerOptions(&constraints),
                                            {{"s", "t"}}, &error);
        ASSERT_TRUE(answer && answer->video);
        ASSERT_EQ(answer->video->streams.size(), 1u);
        EXPECT_EQ(answer->video->streams[0].ssrcs.size(), 1u);
        EXPECT_TRUE(answer->video->streams[0].ssrc_groups.empty());
    }
}

TEST(SdpOffer, DirectionFollowsTracksAndTheReceiveOption)
{
    struct Case {
        bool tracks;
        int receive;
        const char* direction; // nullptr: no m-line
    };
    // With tracks, -1 (not set) behaves like 1, and only an explicit 0 turns the direction into
    // sendonly. Without tracks the video section exists only for an explicit 1; both -1 and 0
    // leave it out.
    const std::vector<Case> cases = {
        {true, -1, "a=sendrecv"}, {true, 1, "a=sendrecv"}, {true, 0, "a=sendonly"},
        {false, 1, "a=recvonly"}, {false, -1, nullptr},    {false, 0, nullptr},
    };
    for (const Case& c : cases) {
        RTCOfferAnswerOptions options;
        options.offer_to_receive_video = c.receive;
        MediaSessionDescriptionFactory factory;
        std::string error;
        auto offer = factory.CreateOffer(options, c.tracks ? kTwoTracks : std::vector<LocalVideoTrack>(), &error);
        ASSERT_TRUE(offer);
        const std::string text = webrtc::SdpSerialize(*offer);
        SCOPED_TRACE(text);
        // Having nothing to send or receive is not an error: the offer is still made, but without
        // a video section.
        if (!c.direction) {
            EXPECT_EQ(text.find("m=video"), std::string::npos);
            continue;
        }
        // The line end is part of the search, so the attribute has to be the whole rest of its
        // line.
        EXPECT_NE(text.find(std::string(c.direction) + "\r\n"), std::string::npos);
        // Most entries include their line end, which keeps "nack" from being satisfied by "nack
        // pli". The crypto entry stops at "inline:" because the key after it differs from factory
        // to factory.
        for (const char* line :
             {"m=video 1 RTP/SAVPF 100 116 117\r\n", "a=rtcp-mux\r\n", "a=group:BUNDLE video\r\n",
              "a=rtpmap:100 VP8/90000\r\n", "a=rtpmap:116 red/90000\r\n", "a=rtpmap:117 ulpfec/90000\r\n",
              "a=rtcp-fb:100 nack\r\n", "a=rtcp-fb:100 nack pli\r\n", "a=rtcp-fb:100 ccm fir\r\n",
              "a=rtcp-fb:100 goog-remb\r\n", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(SdpOffer, ReceiveOptionsOutsideMinusOneToOneGiveNoOffer)
{
    // Each pair has one value outside the range, above or below it and once for each medium, while
    // the other value is legal. The refusal therefore has to come from the bad value alone, and -1
    // itself has to stay acceptable.
    for (auto [audio, video] : std::vector<std::pair<int, int>>{{-1, 2}, {2, -1}, {-2, 0}, {0, -7}}) {
        RTCOfferAnswerOptions options;
        options.offer_to_receive_audio = audio;
        options.offer_to_receive_video = video;
        MediaSessionDescriptionFactory factory;
        std::string error;
        EXPECT_FALSE(factory.CreateOffer(options, kTwoTracks, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Credentials, key, CNAME and SSRCs live in the factory, so one factory has to serve all offers of
// a connection. A re-offer that changed any of them without being asked would disturb running
// media.
TEST(SdpOffer, ReOffersKeepCredentialsKeyCnameAndSsrcs)
{
    MediaSessionDescriptionFactory factory;
    RTCOfferAnswerOptions options;
    options.num_simulcast_layers = 3;
    std::string error;
    auto first = factory.CreateOffer(options, kTwoTracks, &error);
    auto second = factory.CreateOffer(options, kTwoTracks, &error);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->ice_ufrag, first->ice_ufrag);
    EXPECT_EQ(second->ice_pwd, first->ice_pwd);
    EXPECT_EQ(second->session_id, first->session_id);
    // The session id stays while the version rises; that is how SDP marks a newer description of
    // the same session.
    EXPECT_GT(second->session_version, first->session_version);
    EXPECT_EQ(second->video->cryptos[0].key_params, first->video->cryptos[0].key_params);
    EXPECT_EQ(second->video->streams, first->video->streams); // CNAME, SSRCs, groups

    // An ICE restart replaces only the transport credentials. The streams have to survive it, or
    // the receiver would see new SSRCs.
    options.ice_restart = true;
    auto restarted = factory.CreateOffer(options, kTwoTracks, &error);
    EXPECT_NE(restarted->ice_ufrag, first->ice_ufrag);
    EXPECT_NE(restarted->ice_pwd, first->ice_pwd);
    EXPECT_EQ(restarted->video->streams, first->video->streams);

    // The key read back from the crypto line must equal the one the factory holds, which ties the
    // offered text to the key available for encryption.
    std::vector<uint8_t> key;
    ASSERT_TRUE(cricket::ReadCryptoKey(first->video->cryptos[0], &key));
    EXPECT_EQ(key, factory.master_key());
    // A second factory must offer a different key, so the key cannot be a constant shared by all
    // factories.
    MediaSessionDescriptionFactory other;
    EXPECT_NE(other.CreateOffer(options, kTwoTracks, &error)->video->cryptos[0].key_params,
              first->video->cryptos[0].key_params);
}

TEST(SdpCandidate, LinesReadWithCrAndOnlyUdpIpv4IsUsable)
{
    struct Case {
        std::string line;
        bool parses;
        bool usable;
    };
    // The first three rows are usable, with "UDP" in either case, a trailing CR or CRLF, and the
    // "a=" prefix optional. The next four are well formed but not usable: TCP, an IPv6 address, a
    // .local name, and component 2. The rest must not parse, for example port 70000 (above 65535),
    // component 0, a missing "typ", a negative priority, or an rport that is not a number.
    const std::vector<Case> cases = {
        {"a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host generation 0", true, true},
        {"a=candidate:1 1 UDP 2130706431 127.0.0.1 40000 typ host\r", true, true},
        {"candidate:2 1 udp 1694498815 127.0.0.1 40010 typ srflx raddr 127.0.0.1 rport 40000 generation 0\r\n", true,
         true},
        {"a=candidate:3 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0", true, false},
        {"a=candidate:4 1 udp 2122262783 ::1 40000 typ host generation 0", true, false},
        {"a=candidate:5 1 udp 2122262783 6b3cf5a2-6a0e-4a57-9c7d-3a54b0b1f3c1.local 40000 typ host", true, false},
        {"a=candidate:6 2 udp 2130706431 127.0.0.1 40001 typ host", true, false},
        {"a=candidate:1 1 udp 2130706431 127.0.0.1 70000 typ host", false, false},
        {"a=candidate:1 0 udp 2130706431 127.0.0.1 4000 typ host", false, false},
        {"a=candidate:1 1 udp 2130706431 127.0.0.1 4000 host", false, false},
        {"a=candidate:1 1 sctp 2130706431 127.0.0.1 4000 typ host", false, false},
        {"a=candidate:1 1 udp 2130706431 127.0.0.1 4000 typ relayed", false, false},
        {"a=candidate:1 1 udp 2130706431 127.0.0.1 4000 typ srflx rport x", false, false},
        {"a=candidate:1 1 udp -5 127.0.0.1 4000 typ host", false, false},
        {"a=ice-ufrag:abcd", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        cricket::Candidate candidate;
        webrtc::SdpParseError error;
        EXPECT_EQ(webrtc::SdpDeserializeCandidate(c.line, &candidate, &error), c.parses) << c.line;
        // After a refused line the candidate holds nothing worth checking, so usability and the
        // round trip are tested for parsed lines only. That includes parsed lines that are not
        // usable.
        if (!c.parses)
            continue;
        EXPECT_EQ(webrtc::IsUsableCandidate(candidate), c.usable) << c.line;
        // What the agent is handed: "a=" and no line end; it reads back the same.
        const std::string agentLine = "a=" + webrtc::SdpSerializeCandidate(candidate);
        EXPECT_EQ(agentLine.find_first_of("\r\n"), std::string::npos);
        cricket::Candidate again;
        ASSERT_TRUE(webrtc::SdpDeserializeCandidate(agentLine, &again, &error));
        EXPECT_EQ(again, candidate);
    }
}

// An answer as the media server writes it, with one line replaceable.
std::string answerText(const std::string& from = "", const std::string& to = "")
{
    // SSRCs 11 and 12 form one simulcast stream and name their track through msid. SSRC 21 stands
    // alone and uses the mslabel and label attributes instead, so both notations are covered.
    // Tests search for exact pieces of this text, so an edit here can break their replacements.
    std::string text = "v=0\r\n"
                       "o=- 1 1 IN IP4 127.0.0.1\r\n"
                       "s=-\r\n"
                       "t=0 0\r\n"
                       "a=group:BUNDLE video\r\n"
                       "a=ice-lite\r\n"
                       "m=video 40000 RTP/SAVPF 100 116 117\r\n"
                       "c=IN IP4 127.0.0.1\r\n"
                       "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host generation 0\r\n"
                       "a=ice-ufrag:srvr\r\n"
                       "a=ice-pwd:serverpasswordserverpass\r\n"
                       "a=mid:video\r\n"
                       "a=sendrecv\r\n"
                       "a=rtcp-mux\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:YUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\r\n"
                       "a=rtpmap:100 VP8/90000\r\n"
                       "a=rtcp-fb:100 nack\r\n"
                       "a=rtpmap:116 red/90000\r\n"
                       "a=rtpmap:117 ulpfec/90000\r\n"
                       "a=ssrc-group:SIM 11 12\r\n"
                       "a=ssrc:11 cname:peer\r\n"
                       "a=ssrc:11 msid:remote track1\r\n"
                       "a=ssrc:12 cname:peer\r\n"
                       "a=ssrc:12 msid:remote track1\r\n"
                       "a=ssrc:21 cname:peer\r\n"
                       "a=ssrc:21 mslabel:remote\r\n"
                       "a=ssrc:21 label:track2\r\n";
    // Only the first occurrence is replaced. A piece that is not in the text fails the check, and
    // replace() then throws for the npos position, so a stale table row cannot pass unnoticed.
    if (!from.empty()) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    return text;
}

// Gives each test its own factory and a fresh offer of two tracks with default options, the offer
// CheckAnswer measures the answer against. If the ASSERT in SetUp fails, gtest skips the test
// body, so m_offer is not null there.
class SdpAnswer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_offer = m_factory.CreateOffer(RTCOfferAnswerOptions(), kTwoTracks, &error);
        ASSERT_TRUE(m_offer);
    }
    MediaSessionDescriptionFactory m_factory;
    std::unique_ptr<SessionDescription> m_offer;
};

TEST_F(SdpAnswer, TheServersAnswerIsReadWhole)
{
    SessionDescription answer;
    webrtc::SdpParseError error;
    ASSERT_TRUE(webrtc::SdpDeserialize(answerText(), &answer, &error)) << error.description << ": " << error.line;
    std::vector<uint8_t> key;
    std::string why;
    // Parsing alone does not make an answer acceptable. CheckAnswer compares it with the offer and
    // also delivers the decoded key, here 30 bytes: a 16-byte AES key and a 14-byte salt.
    ASSERT_TRUE(cricket::CheckAnswer(*m_offer, answer, &key, &why)) << why;
    EXPECT_EQ(std::string(key.begin(), key.end()), "aBCDEFGHIJKLMNOPQRSTUVWXYZabcd");
    EXPECT_TRUE(answer.ice_lite);
    EXPECT_EQ(answer.ice_pwd, "serverpasswordserverpass");
    ASSERT_EQ(answer.video->candidates.size(), 1u);
    EXPECT_EQ(answer.video->candidates[0].port, 40000);
    // Three SSRCs become two streams: 11 and 12 merge under track1, while 21 becomes track2.
    ASSERT_EQ(answer.video->streams.size(), 2u);
    EXPECT_EQ(answer.video->streams[0].id, "track1");
    EXPECT_EQ(answer.video->streams[0].ssrcs, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(answer.video->streams[1].id, "track2");
    EXPECT_EQ(answer.video->streams[1].sync_label, "remote");
    // LF endings read the same.
    std::string lf = answerText();
    // Erases just the CR of each pair and searches again until no pair is left, leaving bare LF
    // line ends.
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;)
        lf.erase(at, 1);
    SessionDescription fromLf;
    ASSERT_TRUE(webrtc::SdpDeserialize(lf, &fromLf, &error));
    EXPECT_EQ(fromLf.video->streams, answer.video->streams);
}

// Refusal can come at two stages, and each row fixes which one. Moving a rule from the parser to
// CheckAnswer, or back, means changing that row's flag.
TEST_F(SdpAnswer, UnusableAnswersAreRefused)
{
    struct Case {
        std::string from;
        std::string to;
        bool parses; // else the check refuses it
    };
    const std::string key = "inline:YUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
    // Rows marked true are readable SDP that does not fit the offer or cannot be used: another
    // codec, no rtcp-mux, a crypto tag or suite that was not offered, a key that is too short or
    // not base64, no ICE password, a profile without encryption. Rows marked false break the
    // description itself. In "SIM 11 13", for instance, SSRC 13 has no a=ssrc line, and in "udp x"
    // the x lands where the priority belongs.
    const std::vector<Case> cases = {
        {"a=rtpmap:100 VP8/90000\r\n", "", false},             // listed payload type without rtpmap
        {"RTP/SAVPF 100 116 117", "RTP/SAVPF 116 117", false}, // rtpmap of an unlisted type
        {"a=rtpmap:100 VP8/90000", "a=rtpmap:100 H264/90000", true},
        {"a=rtcp-mux\r\n", "", true},
        {"a=crypto:1 ", "a=crypto:2 ", true},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80", "a=crypto:1 AES_CM_128_HMAC_SHA1_32", true},
        {key, key + "|2^20|1:4", true}, // a master key identifier
        {key, "inline:YUJDREVGR0hJSktMTU5PUFFSU1RVVldY", true},
        {key, "inline:!!!!REVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk", true},
        {"a=ice-pwd:serverpasswordserverpass\r\n", "", true},
        {"RTP/SAVPF", "RTP/AVPF", true},
        {"v=0", "v=1", false},
        {"o=- 1 1 IN IP4 127.0.0.1\r\n", "", false},
        {"a=sendrecv\r\n", "m=video 9 RTP/SAVPF 100\r\n", false},
        {"a=sendrecv\r\n", "m=audio 9 RTP/SAVPF 111\r\n", false},
        {"m=video 40000", "m=video 70000", false},
        {"RTP/SAVPF 100 116 117", "RTP/SAVPF 100 116 300", false},
        {"RTP/SAVPF 100 116 117", "RTP/SAVPF 100 116 117 118", false}, // a listed type without rtpmap
        {"a=ssrc:21 label:track2", "a=ssrc:0 label:track2", false},
        {"a=ssrc:21 label:track2", "a=ssrc:99999999999 label:track2", false},
        {"a=ssrc-group:SIM 11 12", "a=ssrc-group:SIM 11 13", false},
        // One SSRC in two groups: a stream could not be written back as read.
        {"a=ssrc-group:SIM 11 12", "a=ssrc-group:FID 21 12\r\na=ssrc-group:SIM 11 12", false},
        {"a=ssrc-group:SIM 11 12", "a=ssrc-group:SIM 11 12\r\na=ssrc-group:SIM 12 21", false},
        {"a=candidate:1 1 udp", "a=candidate:1 1 udp x", false},
        {"s=-\r\n", "s=-\rx\r\n", false},
        {"s=-\r\n", "S=-\r\n", false},
        {"s=-\r\n", "garbage\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        SessionDescription answer;
        webrtc::SdpParseError error;
        const bool parsed = webrtc::SdpDeserialize(answerText(c.from, c.to), &answer, &error);
        EXPECT_EQ(parsed, c.parses) << error.description;
        if (!parsed) {
            EXPECT_FALSE(error.description.empty());
            // The error carries a line of the input, so this makes sure the start of the key never
            // shows up in it.
            EXPECT_EQ(error.line.find("YUJDREVG"), std::string::npos) << "a key in an error";
            continue;
        }
        std::string why;
        // Passes null for the key output, since only the refusal and its reason matter here.
        EXPECT_FALSE(cricket::CheckAnswer(*m_offer, answer, nullptr, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(SdpParser, BoundsHold)
{
    SessionDescription out;
    webrtc::SdpParseError error;
    EXPECT_FALSE(webrtc::SdpDeserialize(std::string(webrtc::kMaxSdpSize + 1, 'a'), &out, &error));
    EXPECT_FALSE(webrtc::SdpDeserialize("", &out, &error));
    // The text already has one candidate, so 70 more make 71, each of them valid by itself.
    // Checking the description proves that the count caused the refusal and not a malformed line.
    std::string many = answerText();
    for (int i = 0; i < 70; ++i)
        many += "a=candidate:" + std::to_string(i) + " 1 udp 1 127.0.0.1 " + std::to_string(1000 + i) + " typ host\r\n";
    EXPECT_FALSE(webrtc::SdpDeserialize(many, &out, &error));
    EXPECT_EQ(error.description, "too many candidates");
    // Same approach for SSRCs: the three in the answer plus 70 new ones make 73.
    std::string ssrcs = answerText();
    for (int i = 0; i < 70; ++i)
        ssrcs += "a=ssrc:" + std::to_string(1000 + i) + " cname:x\r\n";
    EXPECT_FALSE(webrtc::SdpDeserialize(ssrcs, &out, &error));
    EXPECT_EQ(error.description, "too many SSRCs");
}

// Feedback lines are kept up to kMaxSdpFeedback per codec, the first ones, whether they name the
// codec or all of them: a peer's answer cannot make every codec carry thousands.
TEST(SdpParser, FeedbackIsBoundedPerCodec)
{
    // Builds numbered feedback lines for one payload type, or for all codecs with "*"; lines("*",
    // 3) yields fb0, fb1 and fb2. The numbers let a test see which entries were kept and in what
    // order.
    auto lines = [](const std::string& type, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "a=rtcp-fb:" + type + " fb" + std::to_string(i) + "\r\n";
        return text;
    };
    // The answer has VP8 (100) with "nack", then RED (116) and ULPFEC (117) without feedback.
    struct Case {
        const char* name;
        std::string added; // after every rtpmap
        std::vector<std::string> vp8;
        std::vector<std::string> red;
    };
    // The names lines() produces, from the first index up to but not including the second.
    auto fbs = [](int from, int to) {
        std::vector<std::string> names;
        for (int i = from; i < to; ++i)
            names.push_back("fb" + std::to_string(i));
        return names;
    };
    // What VP8 should hold: its own "nack" comes first because that line precedes the appended
    // ones, then the new names, cut at the limit. Taking the minimum keeps resize() from padding a
    // short list with empty names.
    auto withNack = [](std::vector<std::string> names) {
        names.insert(names.begin(), "nack");
        names.resize(std::min(names.size(), webrtc::kMaxSdpFeedback));
        return names;
    };
    // In the last row RED gets ten entries of its own and then the first six of the "*" lines. The
    // literal 6 relies on a limit of 16 and has to change with kMaxSdpFeedback. The repeated names
    // fb0 to fb5 also show that duplicates are kept, not merged.
    const std::vector<Case> cases = {
        {"a few for all", lines("*", 3), withNack(fbs(0, 3)), fbs(0, 3)},
        {"many for one", lines("100", 40), withNack(fbs(0, 40)), {}},
        {"many for all", lines("*", 3000), withNack(fbs(0, 3000)), fbs(0, webrtc::kMaxSdpFeedback)},
        {"for one, then for all", lines("116", 10) + lines("*", 40), withNack(fbs(0, 40)),
         [&] {
             auto names = fbs(0, 10);
             auto all = fbs(0, 6);
             names.insert(names.end(), all.begin(), all.end());
             return names;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionDescription out;
        webrtc::SdpParseError error;
        // The base text ends with a line break and its video section comes last, so the appended
        // lines belong to that section and follow every rtpmap.
        ASSERT_TRUE(webrtc::SdpDeserialize(answerText() + c.added, &out, &error)) << error.description;
        ASSERT_TRUE(out.video);
        const cricket::VideoCodec* vp8 = out.video->FindCodec(100);
        const cricket::VideoCodec* red = out.video->FindCodec(116);
        const cricket::VideoCodec* fec = out.video->FindCodec(117);
        ASSERT_TRUE(vp8 && red && fec);
        EXPECT_EQ(vp8->feedback, c.vp8);
        EXPECT_EQ(red->feedback, c.red);
        EXPECT_LE(fec->feedback.size(), webrtc::kMaxSdpFeedback);
        // What was read writes out and reads back the same.
        SessionDescription again;
        // The lists must come through a second pass unchanged, including the full ones: writing
        // may neither drop entries nor push a codec past the limit.
        ASSERT_TRUE(webrtc::SdpDeserialize(webrtc::SdpSerialize(out), &again, &error)) << error.description;
        EXPECT_EQ(again.video->FindCodec(100)->feedback, c.vp8);
        EXPECT_EQ(again.video->FindCodec(116)->feedback, c.red);
    }
}

} // namespace session_description_test
