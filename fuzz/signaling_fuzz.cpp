// A text frame from the signaling server, through the readers the core uses
// on it: every field reader, the "connect" ICE list (and what libnice gets
// from it), the "ice" candidate and the echoed "rid".

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "session/ice.hpp"
#include "signaling/messages.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

using namespace velmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = json::parse(text);
    if (!doc) return 0;
    const json::Value& message = doc->value;

    for (const char* key : {"t", "sid", "sdp", "password", "operator", "key", "id", "secret",
                            "reason", "company", "contact", "subject", "description"}) {
        const auto s = signaling::text_field(message, key);
        VELMAR_FUZZ_CHECK(utf8::valid(s));
        const auto field = signaling::string_field(message, key);
        VELMAR_FUZZ_CHECK(!field || *field == s);
    }
    signaling::flag_field(message, "ok");
    signaling::flag_field(message, "updated");
    if (auto ticket = signaling::ticket_field(message, "ticket")) {
        // Only plain integers read as tickets.
        VELMAR_FUZZ_CHECK(message.at("ticket").is_number_integer());
    }

    const auto servers = signaling::read_ice_servers(*doc);
    const auto agent = session::ice::agent_servers(servers);
    if (agent.stun) VELMAR_FUZZ_CHECK(agent.stun->starts_with("stun://"));
    for (const auto& turn : agent.turn) VELMAR_FUZZ_CHECK(turn.starts_with("turn"));

    if (auto candidate = signaling::read_candidate(*doc, "/candidate")) {
        const std::vector<session::ice::MediaIds> ids{{"0", "u0"}, {"1", "u1"}};
        // The index as sent (webrtcbin drops one it has no m-line for), else
        // the m-line named by its mid.
        if (auto mline = session::ice::mline_of(*candidate, ids))
            VELMAR_FUZZ_CHECK(*mline == candidate->sdp_mline_index || *mline < ids.size());
        // What the agent sends back in the same form must read again.
        const auto again = json::parse(signaling::ice("s", *candidate));
        VELMAR_FUZZ_CHECK(again && signaling::read_candidate(*again, "/candidate"));
    }

    // "web-request-result" echoes "rid" exactly.
    const json::Value rid =
        message.is_object() && message.contains("rid") ? message.at("rid") : json::Value();
    const auto answer = json::parse(signaling::web_request_result(rid, false, "busy", 7));
    VELMAR_FUZZ_CHECK(answer && answer->value.at("rid") == rid);
    return 0;
}
