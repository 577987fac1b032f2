/*
 * Reads SDP text into a session description and writes one back. Parsing cuts the text into lines,
 * hands them in order to a handler by line type, and gathers SSRC data aside, because groups and
 * the lines they refer to may come in either order. Only after the last line are the streams built
 * from it. Attributes of the media section need the m-line before them. The result reaches the
 * caller only when the whole text was accepted. The writer walks a description in a fixed order
 * and checks nothing, so its fields must already be valid.
 */
#include "media/rtc_kit/webrtc_sdp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>
#include <vector>

namespace webrtc {
inline namespace kivo_kit {

using cricket::Candidate;
using cricket::CryptoParams;
using cricket::MediaContentDirection;
using cricket::SessionDescription;
using cricket::SsrcGroup;
using cricket::StreamParams;
using cricket::VideoCodec;
using cricket::VideoContentDescription;

namespace {

// Counted in bytes; a faulty line longer than this is cut before it goes into the error.
constexpr size_t kMaxQuoted = 80;

// Empty fields are kept: "a  b" with a space gives "a", "" and "b", and an empty text gives one
// empty field. The result therefore has at least one element, and callers read fields[0] without a
// size check.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// The whole text must be one number within the bounds: "12x", " 12" and "+12" all fail. The target
// is written only on success, so a refused field leaves the default or earlier value in place.
template <typename T>
bool readNumber(const std::string& text, T minimum, T maximum, T* value)
{
    // Twenty characters are enough for the largest uint64_t, 18446744073709551615.
    if (text.empty() || text.size() > 20)
        return false;
    T parsed{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // A value too large for T comes back as an error code, and trailing characters show as an end
    // short of the text's end.
    if (ec != std::errc() || end != text.data() + text.size() || parsed < minimum || parsed > maximum)
        return false;
    *value = parsed;
    return true;
}

// Answers false in every case, so a caller can report and leave with one return statement. A null
// error drops the report but not the failure.
bool fail(SdpParseError* error, const std::string& line, const std::string& description)
{
    if (error) {
        // Key material and ICE passwords stay out of error texts.
        const bool secret = line.rfind("a=crypto:", 0) == 0 || line.rfind("a=ice-pwd:", 0) == 0;
        // A secret line keeps its name up to the colon, as in "a=ice-pwd:…". Another line keeps
        // its first 80 bytes, and the mark is added only when something was cut.
        error->line = secret ? line.substr(0, line.find(':') + 1) + "…"
                             : (line.size() > kMaxQuoted ? line.substr(0, kMaxQuoted) + "…" : line);
        error->description = description;
    }
    return false;
}

// Empty text passes, so the caller tests for that itself. The characters go in as unsigned char
// because isalnum is undefined for negative values.
bool isIceChars(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; });
}

// Accepts one or more bytes from 0x21 to 0x7e. Spaces, control characters and non-ASCII bytes are
// refused, so an accepted value can be written back as a single field.
bool isToken(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

// Works on its own copy; used so that a candidate's "UDP" and "udp" compare equal.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Per SSRC, what its "a=ssrc:" lines said.
struct SsrcInfo {
    std::string cname;
    // From "mslabel" or the first id of "msid"; becomes the stream's sync_label.
    std::string stream;
    // From "label" or the second id of "msid"; becomes the stream's id.
    std::string track;
};

// Serves one parse: the members collect state and are not reset between calls. The output is
// filled while lines are read, so after a failure it holds a partial description, which is why
// SdpDeserialize passes in a local one.
class Parser {
public:
    Parser(SessionDescription* out, SdpParseError* error) : m_out(out), m_error(error) { }

    // Works in three passes: cut and check the lines, dispatch each by its letter, then build the
    // streams. The first fault ends the parse.
    bool parse(const std::string& sdp)
    {
        if (sdp.size() > kMaxSdpSize)
            return fail(m_error, "", "the description is too long");
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < sdp.size()) {
            // A last line without a line feed is taken too: its end is set to the end of the text,
            // and the next start then lies past it and stops the loop.
            size_t end = sdp.find('\n', start);
            if (end == std::string::npos)
                end = sdp.size();
            std::string line = sdp.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // One carriage return before the line feed has been removed by now. A second one, one
            // in the middle of a line or a NUL byte fails the whole text.
            if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
                return fail(m_error, line, "stray control character");
            // Drops only an empty rest at the very end, such as a lone carriage return after the
            // last line feed. An empty line that has its own line feed is kept, and the shape
            // check below refuses it.
            if (!line.empty() || end < sdp.size())
                lines.push_back(std::move(line));
            start = end + 1;
        }
        // The first line must match exactly. Further v= lines are passed over by the switch.
        if (lines.empty() || lines.front() != "v=0")
            return fail(m_error, lines.empty() ? "" : lines.front(), "the description must start with v=0");
        bool sawOrigin = false;
        for (const std::string& line : lines) {
            // One lowercase letter and "=" are required; the value after them may be empty at this
            // point.
            if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
                return fail(m_error, line, "not an SDP line");
            const std::string value = line.substr(2);
            bool ok = true;
            // Types with a bare break are accepted without reading their value. For c= only the
            // network and address type are checked, since nothing from it is stored.
            switch (line[0]) {
            case 'v': break;
            case 'o':
                ok = parseOrigin(value);
                sawOrigin = sawOrigin || ok;
                break;
            case 'm': ok = parseMediaLine(value); break;
            case 'a': ok = parseAttribute(line, value); break;
            case 'c': ok = value.rfind("IN IP4 ", 0) == 0 || value.rfind("IN IP6 ", 0) == 0; break;
            case 's':
            case 't':
            case 'b':
            case 'i':
            case 'u':
            case 'e':
            case 'p':
            case 'z':
            case 'k':
            case 'r': break;
            default: return fail(m_error, line, "unknown line type");
            }
            // When m_failed is set, the handler has already written a precise error, which the
            // general text must not replace.
            if (!ok)
                return m_failed ? false : fail(m_error, line, "malformed line");
        }
        if (!sawOrigin)
            return fail(m_error, "", "no o= line");
        return finishStreams();
    }

private:
    // Expects six fields, as in "- 42 2 IN IP4 host", which gives session_id "42" and
    // session_version 2. The id stays text, while the version must fit in 64 bits. The user name
    // and the last three fields are not kept.
    bool parseOrigin(const std::string& value)
    {
        const auto fields = split(value, ' ');
        if (fields.size() != 6 || !isToken(fields[1]))
            return false;
        m_out->session_id = fields[1];
        return readNumber<uint64_t>(fields[2], 0, UINT64_MAX, &m_out->session_version);
    }

    // "video 9 RTP/SAVPF 96 97" gives port 9, that protocol and the payload types 96 and 97. At
    // least four fields are needed, so an accepted line lists one payload type or more. The
    // section is stored only at the end, once each field has been read.
    bool parseMediaLine(const std::string& value)
    {
        const auto fields = split(value, ' ');
        if (fields.size() < 4)
            return false;
        // Tested before the media kind, so a second line is reported as such whatever its kind.
        if (m_out->video)
            return failLine("m=" + value, "more than one m-line");
        if (fields[0] != "video")
            return failLine("m=" + value, "only one video m-line is spoken");
        VideoContentDescription video;
        if (!readNumber<int>(fields[1], 0, 65535, &video.port) || !isToken(fields[2]))
            return false;
        video.protocol = fields[2];
        for (size_t i = 3; i < fields.size(); ++i) {
            int type = 0;
            // RTP has seven bits for the payload type, hence the limit of 127.
            if (!readNumber<int>(fields[i], 0, 127, &type))
                return false;
            // A type listed twice counts twice towards the limit, although codecFor makes only one
            // codec for it.
            if (m_payloadTypes.size() >= kMaxSdpCodecs)
                return failLine("m=" + value, "too many payload types");
            m_payloadTypes.push_back(type);
        }
        m_out->video = std::move(video);
        return true;
    }

    // Finds the codec of a payload type or adds one that has only its id so far. Null means the
    // m-line does not list the type, so attribute lines cannot grow the codec list past the
    // m-line. The m-line must have been read, and the pointer holds only until the next codec is
    // added.
    VideoCodec* codecFor(int payloadType)
    {
        if (std::find(m_payloadTypes.begin(), m_payloadTypes.end(), payloadType) == m_payloadTypes.end())
            return nullptr;
        auto& codecs = m_out->video->codecs;
        for (VideoCodec& codec : codecs)
            if (codec.id == payloadType)
                return &codec;
        VideoCodec codec;
        codec.id = payloadType;
        codecs.push_back(codec);
        return &codecs.back();
    }

    // True means accepted or skipped, false means a fault. The order of the tests matters: ICE and
    // group attributes come first because they may stand before the m-line, and everything after
    // the check for a video section writes into that section.
    bool parseAttribute(const std::string& line, const std::string& value)
    {
        const size_t colon = value.find(':');
        // Without a colon the name is the whole value and the rest is empty, as for "rtcp-mux".
        const std::string name = value.substr(0, colon);
        const std::string rest = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        VideoContentDescription* video = m_out->video ? &*m_out->video : nullptr;

        if (name == "ice-ufrag" || name == "ice-pwd") {
            // Session and media level share one pair of fields, so a later line replaces an
            // earlier one.
            if (rest.empty() || rest.size() > 256 || !isIceChars(rest))
                return false;
            (name == "ice-ufrag" ? m_out->ice_ufrag : m_out->ice_pwd) = rest;
            return true;
        }
        if (name == "ice-lite") {
            m_out->ice_lite = true;
            return true;
        }
        if (name == "group") {
            const auto fields = split(rest, ' ');
            // Only the fact of bundling is kept, not the mids listed. Other group kinds pass, but
            // a group without a kind is a fault.
            if (fields[0] == "BUNDLE")
                m_out->bundle = true;
            return !fields[0].empty();
        }
        if (!video)
            return true; // other session-level attributes (msid-semantic, fingerprint, …)

        if (name == "sendrecv" || name == "sendonly" || name == "recvonly" || name == "inactive") {
            // The two arguments are whether this side sends and whether it receives; "sendonly"
            // gives true and false.
            video->direction = cricket::DirectionFromSendRecv(name == "sendrecv" || name == "sendonly",
                                                              name == "sendrecv" || name == "recvonly");
            return true;
        }
        if (name == "rtcp-mux") {
            video->rtcp_mux = true;
            return true;
        }
        if (name == "mid") {
            if (!isToken(rest))
                return false;
            video->mid = rest;
            return true;
        }
        // "96 VP8/90000" gives payload type 96, the name VP8 and clock rate 90000. Anything after
        // a second slash is ignored.
        if (name == "rtpmap") {
            const size_t space = rest.find(' ');
            int type = 0;
            if (space == std::string::npos || !readNumber<int>(rest.substr(0, space), 0, 127, &type))
                return false;
            const auto parts = split(rest.substr(space + 1), '/');
            VideoCodec* codec = codecFor(type);
            // A missing clock rate and an unreadable name end in the same error text as an
            // unlisted payload type.
            if (parts.size() < 2 || !isToken(parts[0]) || !codec)
                return failLine(line, "rtpmap for a payload type the m-line does not list");
            codec->name = parts[0];
            return readNumber<uint32_t>(parts[1], 1, 1000000, &codec->clockrate);
        }
        if (name == "rtcp-fb") {
            const size_t space = rest.find(' ');
            if (space == std::string::npos || space + 1 >= rest.size())
                return false;
            const std::string param = rest.substr(space + 1);
            const std::string type = rest.substr(0, space);
            // Past kMaxSdpFeedback a codec's further lines are skipped, for one codec or for all.
            if (type == "*") {
                // The wildcard is added to the codecs that earlier rtpmap or rtcp-fb lines have
                // made.
                for (VideoCodec& codec : video->codecs)
                    if (codec.feedback.size() < kMaxSdpFeedback)
                        codec.feedback.push_back(param);
                return true;
            }
            int payloadType = 0;
            if (!readNumber<int>(type, 0, 127, &payloadType))
                return false;
            // An unlisted payload type is skipped here, where an rtpmap line would fail. The codec
            // may be created by this line before its rtpmap arrives; if none arrives,
            // finishStreams refuses the nameless codec.
            if (VideoCodec* codec = codecFor(payloadType))
                if (codec->feedback.size() < kMaxSdpFeedback)
                    codec->feedback.push_back(param);
            return true;
        }
        if (name == "crypto") {
            const auto fields = split(rest, ' ');
            CryptoParams crypto;
            // Tag, cipher suite and key parameters are required; fields after them are session
            // parameters.
            if (fields.size() < 3 || !readNumber<int>(fields[0], 0, 999999999, &crypto.tag) || !isToken(fields[1])
                || !isToken(fields[2]))
                return false;
            if (video->cryptos.size() >= kMaxSdpCryptos)
                return failLine(line, "too many keys");
            crypto.cipher_suite = fields[1];
            crypto.key_params = fields[2];
            // Joined again with single spaces: two fields "A" and "B" become "A B".
            for (size_t i = 3; i < fields.size(); ++i)
                crypto.session_params += (i > 3 ? " " : "") + fields[i];
            video->cryptos.push_back(std::move(crypto));
            return true;
        }
        if (name == "candidate") {
            Candidate candidate;
            // That function has already filled the error, so the failure is only marked here and
            // parse leaves its text alone.
            if (!SdpDeserializeCandidate(line, &candidate, m_error))
                return m_failed = true, false;
            if (video->candidates.size() >= kMaxSdpCandidates)
                return failLine(line, "too many candidates");
            video->candidates.push_back(std::move(candidate));
            return true;
        }
        if (name == "ssrc") {
            const size_t space = rest.find(' ');
            uint32_t ssrc = 0;
            if (space == std::string::npos || !readNumber<uint32_t>(rest.substr(0, space), 1, UINT32_MAX, &ssrc))
                return false;
            // The limit counts distinct SSRCs, not lines. The map sorts by number, so the order of
            // first appearance is recorded separately for finishStreams.
            if (!m_ssrcs.count(ssrc)) {
                if (m_ssrcs.size() >= kMaxSdpSsrcs)
                    return failLine(line, "too many SSRCs");
                m_ssrcOrder.push_back(ssrc);
            }
            SsrcInfo& info = m_ssrcs[ssrc];
            const std::string attribute = rest.substr(space + 1);
            const size_t attrColon = attribute.find(':');
            const std::string key = attribute.substr(0, attrColon);
            // An attribute without a colon counts as a key with an empty value.
            const std::string attrValue = attrColon == std::string::npos ? "" : attribute.substr(attrColon + 1);
            if (key == "cname")
                info.cname = attrValue;
            else if (key == "mslabel")
                info.stream = attrValue;
            else if (key == "label")
                info.track = attrValue;
            else if (key == "msid") {
                // Fills only what is still empty, while "mslabel" and "label" overwrite. Non-empty
                // values from those two therefore win whichever line comes first.
                const auto ids = split(attrValue, ' ');
                if (info.stream.empty())
                    info.stream = ids[0];
                if (info.track.empty() && ids.size() > 1)
                    info.track = ids[1];
            }
            return true;
        }
        if (name == "ssrc-group") {
            const auto fields = split(rest, ' ');
            SsrcGroup group;
            group.semantics = fields[0];
            // The extra one is for the semantics field, so a group can name up to kMaxSdpSsrcs
            // SSRCs.
            if (!isToken(group.semantics) || fields.size() < 2 || fields.size() > kMaxSdpSsrcs + 1)
                return false;
            for (size_t i = 1; i < fields.size(); ++i) {
                uint32_t ssrc = 0;
                if (!readNumber<uint32_t>(fields[i], 1, UINT32_MAX, &ssrc))
                    return false;
                group.ssrcs.push_back(ssrc);
            }
            // Whether the SSRCs have lines of their own is checked in finishStreams, since those
            // lines may still follow.
            m_groups.push_back(std::move(group));
            return true;
        }
        return true;
    }

    // The SSRC blocks become one stream per track: a "SIM" group's SSRCs, in the group's order,
    // else each SSRC on its own.
    bool finishStreams()
    {
        // A description without an m-line is accepted and has no streams.
        if (!m_out->video)
            return m_ssrcs.empty() || fail(m_error, "", "SSRCs without an m-line");
        // Every payload type the m-line lists is a dynamic one that needs its rtpmap.
        for (int type : m_payloadTypes) {
            // A codec without a name was made by an rtcp-fb line and never got its rtpmap.
            const VideoCodec* codec = m_out->video->FindCodec(type);
            if (!codec || codec->name.empty())
                return fail(m_error, "", "payload type " + std::to_string(type) + " has no rtpmap");
        }
        // An SSRC belongs to one stream: one group at most names it.
        std::map<uint32_t, int> grouped;
        // Any second mention fails, also within one group: "SIM 1 2" with "FID 2 3" stops at 2.
        // After this loop no two groups share an SSRC.
        for (const SsrcGroup& group : m_groups)
            for (uint32_t ssrc : group.ssrcs)
                if (++grouped[ssrc] > 1)
                    return fail(m_error, "", "an SSRC is named by two SSRC groups");
        std::map<uint32_t, bool> placed;
        auto& streams = m_out->video->streams;
        for (const SsrcGroup& group : m_groups) {
            // This check comes before the semantics are looked at, so it holds for groups of other
            // kinds as well.
            for (uint32_t ssrc : group.ssrcs)
                if (!m_ssrcs.count(ssrc) || placed[ssrc])
                    return fail(m_error, "", "SSRC group names an SSRC without its own lines");
            if (group.semantics != cricket::kSimSsrcGroupSemantics) {
                continue;
            }
            // The ids and cname come from the group's first SSRC; what the other SSRCs say about
            // theirs is not compared.
            StreamParams stream = streamOf(group.ssrcs.front());
            stream.ssrcs = group.ssrcs;
            stream.ssrc_groups.push_back(group);
            for (uint32_t ssrc : group.ssrcs)
                placed[ssrc] = true;
            streams.push_back(std::move(stream));
        }
        // The SSRCs left over follow in the order the text first named them, after the streams
        // made from groups.
        for (uint32_t ssrc : m_ssrcOrder) {
            if (placed[ssrc])
                continue;
            StreamParams stream = streamOf(ssrc);
            stream.ssrcs = {ssrc};
            // A group of another kind goes with the stream of its first SSRC. With "FID 5 6", both
            // 5 and 6 become streams, and the one for 5 carries the group.
            for (const SsrcGroup& group : m_groups)
                if (group.ssrcs.front() == ssrc)
                    stream.ssrc_groups.push_back(group);
            streams.push_back(std::move(stream));
        }
        return true;
    }

    // Fills in the identity only; the caller adds the SSRCs and groups. The SSRC must be a known
    // one, because the lookup would otherwise insert an empty entry.
    StreamParams streamOf(uint32_t ssrc)
    {
        const SsrcInfo& info = m_ssrcs[ssrc];
        StreamParams stream;
        stream.id = info.track;
        stream.sync_label = info.stream;
        stream.cname = info.cname;
        return stream;
    }

    // For faults with a text of their own: sets m_failed so that parse does not report "malformed
    // line" over it.
    bool failLine(const std::string& line, const std::string& description)
    {
        m_failed = true;
        return fail(m_error, line, description);
    }

    // Not owned; it must outlive the parser, as must the error when one is given.
    SessionDescription* m_out;
    SdpParseError* m_error;
    // Set once a precise error has been reported.
    bool m_failed = false;
    // As listed on the m-line, duplicates included; codecFor accepts nothing outside it.
    std::vector<int> m_payloadTypes;
    std::map<uint32_t, SsrcInfo> m_ssrcs;
    // The keys of m_ssrcs in order of first appearance, each once.
    std::vector<uint32_t> m_ssrcOrder;
    std::vector<SsrcGroup> m_groups;
};

} // namespace

// Parses into a local description and moves it out at the end, so a failure leaves the caller's
// object untouched.
bool SdpDeserialize(const std::string& sdp, SessionDescription* description, SdpParseError* error)
{
    SessionDescription parsed;
    Parser parser(&parsed, error);
    if (!parser.parse(sdp))
        return false;
    *description = std::move(parsed);
    return true;
}

// Used for a=candidate lines of a description and for candidates that arrive singly. The output is
// assigned only after every check has passed.
bool SdpDeserializeCandidate(const std::string& text, Candidate* candidate, SdpParseError* error)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind("a=", 0) == 0)
        line.erase(0, 2);
    // The length limit applies after "a=" and the line end have been removed.
    if (line.rfind("candidate:", 0) != 0 || line.size() > 512)
        return fail(error, text, "not a candidate line");
    // Ten is the length of "candidate:".
    const auto fields = split(line.substr(10), ' ');
    Candidate parsed;
    // The fixed part is foundation, component, protocol, priority, address, port, "typ" and the
    // type: eight fields, with "typ" at index 6.
    if (fields.size() < 8 || fields[6] != "typ")
        return fail(error, text, "candidate line lacks fields");
    parsed.foundation = fields[0];
    parsed.protocol = lower(fields[2]);
    parsed.address = fields[4];
    parsed.type = fields[7];
    const bool typeKnown =
        parsed.type == "host" || parsed.type == "srflx" || parsed.type == "prflx" || parsed.type == "relay";
    // The numeric fields are read inside this condition, so it fills the candidate as well as
    // checking it. Only the protocol was lowercased; the type must match as written.
    if (!isToken(parsed.foundation) || parsed.foundation.size() > 32
        || !readNumber<int>(fields[1], 1, 256, &parsed.component)
        || (parsed.protocol != "udp" && parsed.protocol != "tcp")
        || !readNumber<uint32_t>(fields[3], 0, UINT32_MAX, &parsed.priority) || !isToken(parsed.address)
        || parsed.address.size() > 255 || !readNumber<int>(fields[5], 0, 65535, &parsed.port) || !typeKnown)
        return fail(error, text, "malformed candidate");
    // Extensions are pairs of key and value from index 8 on. Unknown keys are skipped together
    // with their value, and a last key without a value is ignored.
    for (size_t i = 8; i + 1 < fields.size(); i += 2) {
        const std::string& key = fields[i];
        const std::string& value = fields[i + 1];
        bool ok = true;
        // The assignment sits behind the checks in the same expression, so a refused value is not
        // stored.
        if (key == "raddr")
            ok = isToken(value) && value.size() <= 255 && (parsed.related_address = value, true);
        else if (key == "rport")
            ok = readNumber<int>(value, 0, 65535, &parsed.related_port);
        else if (key == "tcptype")
            parsed.tcp_type = value;
        else if (key == "generation")
            ok = readNumber<int>(value, 0, INT32_MAX, &parsed.generation);
        if (!ok)
            return fail(error, text, "malformed candidate extension");
    }
    *candidate = std::move(parsed);
    return true;
}

// Writes the field order that SdpDeserializeCandidate reads. The related port appears only
// together with a related address, while the generation is written even when it is zero.
std::string SdpSerializeCandidate(const Candidate& c)
{
    std::ostringstream out;
    out << "candidate:" << c.foundation << ' ' << c.component << ' ' << c.protocol << ' ' << c.priority << ' '
        << c.address << ' ' << c.port << " typ " << c.type;
    if (!c.related_address.empty())
        out << " raddr " << c.related_address << " rport " << c.related_port;
    if (!c.tcp_type.empty())
        out << " tcptype " << c.tcp_type;
    out << " generation " << c.generation;
    return out.str();
}

// inet_pton answers 1 only for a dotted IPv4 address, which rules out IPv6 and host names without
// a lookup. The protocol must be lowercase, as the parser leaves it.
bool IsUsableCandidate(const Candidate& candidate)
{
    in_addr address{};
    return candidate.protocol == "udp" && candidate.component == 1
        && inet_pton(AF_INET, candidate.address.c_str(), &address) == 1;
}

// Session-level lines come first, then the m-line and its attributes, as the parser needs them in
// that order.
std::string SdpSerialize(const SessionDescription& d)
{
    std::ostringstream out;
    out << "v=0\r\n"
        << "o=- " << d.session_id << ' ' << d.session_version << " IN IP4 127.0.0.1\r\n"
        << "s=-\r\n"
        << "t=0 0\r\n";
    // The group line names the video section's mid, so it cannot be written without one.
    if (d.bundle && d.video)
        out << "a=group:BUNDLE " << d.video->mid << "\r\n";
    if (d.ice_lite)
        out << "a=ice-lite\r\n";
    // Without video the text ends here; ICE credentials are written only below the m-line.
    if (!d.video)
        return out.str();
    const VideoContentDescription& v = *d.video;
    // Each label once, in order of first use: two streams sharing a label add it a single time to
    // the WMS line.
    std::vector<std::string> syncLabels;
    for (const StreamParams& stream : v.streams)
        if (std::find(syncLabels.begin(), syncLabels.end(), stream.sync_label) == syncLabels.end())
            syncLabels.push_back(stream.sync_label);
    out << "a=msid-semantic: WMS";
    for (const std::string& label : syncLabels)
        out << ' ' << label;
    out << "\r\n";
    // The payload types follow the codec list, so each one has its rtpmap line further down.
    out << "m=video " << v.port << ' ' << v.protocol;
    for (const VideoCodec& codec : v.codecs)
        out << ' ' << codec.id;
    // The addresses here are all zero; the candidate lines carry the ones to connect to.
    out << "\r\n"
        << "c=IN IP4 0.0.0.0\r\n"
        << "a=rtcp:" << v.port << " IN IP4 0.0.0.0\r\n";
    // The serialized candidate has neither "a=" nor a line end, so both are added here.
    for (const Candidate& candidate : v.candidates)
        out << "a=" << SdpSerializeCandidate(candidate) << "\r\n";
    if (!d.ice_ufrag.empty())
        out << "a=ice-ufrag:" << d.ice_ufrag << "\r\n";
    if (!d.ice_pwd.empty())
        out << "a=ice-pwd:" << d.ice_pwd << "\r\n";
    out << "a=mid:" << v.mid << "\r\n"
        << "a=" << cricket::DirectionName(v.direction) << "\r\n";
    if (v.rtcp_mux)
        out << "a=rtcp-mux\r\n";
    for (const CryptoParams& crypto : v.cryptos) {
        out << "a=crypto:" << crypto.tag << ' ' << crypto.cipher_suite << ' ' << crypto.key_params;
        if (!crypto.session_params.empty())
            out << ' ' << crypto.session_params;
        out << "\r\n";
    }
    for (const VideoCodec& codec : v.codecs) {
        out << "a=rtpmap:" << codec.id << ' ' << codec.name << '/' << codec.clockrate << "\r\n";
        for (const std::string& feedback : codec.feedback)
            out << "a=rtcp-fb:" << codec.id << ' ' << feedback << "\r\n";
    }
    // Groups are written ahead of the SSRC lines they refer to, which the parser allows because it
    // resolves them at the end.
    for (const StreamParams& stream : v.streams) {
        for (const SsrcGroup& group : stream.ssrc_groups) {
            out << "a=ssrc-group:" << group.semantics;
            for (uint32_t ssrc : group.ssrcs)
                out << ' ' << ssrc;
            out << "\r\n";
        }
        // The stream and track ids are written twice, as "msid" and as "mslabel" with "label", so
        // a reader that knows only one of the forms still finds them. Each SSRC repeats them,
        // since the parser takes a stream's identity from a single SSRC.
        for (uint32_t ssrc : stream.ssrcs) {
            out << "a=ssrc:" << ssrc << " cname:" << stream.cname << "\r\n";
            out << "a=ssrc:" << ssrc << " msid:" << stream.sync_label << ' ' << stream.id << "\r\n";
            out << "a=ssrc:" << ssrc << " mslabel:" << stream.sync_label << "\r\n";
            out << "a=ssrc:" << ssrc << " label:" << stream.id << "\r\n";
        }
    }
    return out.str();
}

} // namespace kivo_kit
} // namespace webrtc
