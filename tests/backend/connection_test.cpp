// The signaling connection: registration, reconnection, TLS, frames.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include "access/identity.hpp"
#include "backend/harness.hpp"
#include "platform/system.hpp"
#include "util/file.hpp"

namespace velmar::test {
namespace {

using namespace std::chrono_literals;

TEST_F(CoreTest, RegistersStoresTheIdentityAndReconnectsWithIt) {
    start(server.url());
    json::Value reg;
    auto peer = registered(&reg);
    ASSERT_TRUE(peer);
    EXPECT_EQ(reg, (json::Value{{"t", "register"},
                                {"id", nullptr},
                                {"secret", nullptr},
                                {"hostname", platform::computer_name()},
                                {"pending", nullptr}}));
    EXPECT_TRUE(logs("Sunucuya kaydoldu: ID A1"));
    // The agent's socket (the one whose peer is the server) is close-on-exec.
    int agent_sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
        if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != server.port()) continue;
        ++agent_sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_EQ(agent_sockets, 1);
    const auto stored = file::read(home.app_dir() / "agent.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "{\n  \"id\": \"A1\",\n  \"secret\": \"s1\"\n}");

    // The server closes: logged, unreachable, and the next attempt only after 3 s.
    peer->close();
    EXPECT_TRUE(logs("Sunucu bağlantısı kapandı"));
    EXPECT_TRUE(becomes<state::Unreachable>());
    advance(2999ms);
    EXPECT_FALSE(server.accept(200ms));
    advance(1ms);
    auto again = server.accept();
    ASSERT_TRUE(again);
    json::Value reg2 = recv_json(*again);
    EXPECT_EQ(reg2["id"], "A1");
    EXPECT_EQ(reg2["secret"], "s1");

    // "registered" without "secret" removes the stored one; no "id" stores "".
    send_json(*again, {{"t", "registered"}});
    EXPECT_TRUE(eventually([&] { return view().agent_id == ""; }));
    EXPECT_EQ(load_identity().secret, std::nullopt);
    EXPECT_EQ(load_identity().id, "");
}

struct FailingUrl {
    const char* name;
    std::function<std::string()> url;
    const char* log_prefix;
};

class ConnectFailure : public CoreTest, public ::testing::WithParamInterface<FailingUrl> {};

TEST_P(ConnectFailure, IsLoggedAndRetriedEveryThreeSeconds) {
    const std::string url = GetParam().url();
    start(url);
    const std::string prefix = GetParam().log_prefix;
    auto count = [&] {
        const std::string text = home.log_text();
        std::size_t n = 0;
        for (auto p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p + 1)) ++n;
        return n;
    };
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(eventually([&] { return count() == attempt; })) << home.log_text();
        EXPECT_TRUE(becomes<state::Unreachable>());
        advance(2900ms);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(count(), attempt);  // nothing before the 3 seconds are up
        advance(100ms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ConnectFailure,
    ::testing::Values(
        FailingUrl{"Refused",
                   [] { return "ws://127.0.0.1:" + std::to_string(closed_port()) + "/ws"; },
                   "Sunucu bağlantısı hatası: sunucuya bağlanılamadı: Connection refused\n"},
        FailingUrl{"OtherScheme", [] { return std::string("http://127.0.0.1:1/ws"); },
                   "Sunucu bağlantısı hatası: sunucuya bağlanılamadı: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, IgnoresFramesThatAreNotJsonObjectsOfAKnownType) {
    start(server.url());
    auto peer = registered();
    ASSERT_TRUE(peer);
    peer->send("not json");
    peer->send_binary(R"({"t":"request-ok","ticket":5})");
    peer->send("[1,2]");
    peer->send(R"({"t":"nonsense","sid":"x"})");
    peer->send(R"({"sid":"x"})");
    peer->send(R"({"t":"request-cancelled"})");
    EXPECT_TRUE(logs("Destek talebi iptal edildi"));
    EXPECT_FALSE(log_has("Destek talebi kayda geçti: #5"));
    EXPECT_TRUE(phase_is<state::Ready>());
    EXPECT_FALSE(log_has("Sunucu bağlantısı kapandı"));
}

// Nesting deeper than any message reads as not JSON, however large the frame:
// the connection stays and the next message is answered. (The agent's memory
// afterwards is checked on the program itself, tests/e2e/nested_json_e2e.py:
// here the server shares the process's allocator.)
TEST_F(CoreTest, IgnoresFramesNestedTooDeepAndAnswersTheNextMessage) {
    start(server.url());
    auto peer = registered();
    ASSERT_TRUE(peer);
    {
        constexpr std::size_t kDepth = 5 * 1024 * 1024;  // a 10 MB frame
        peer->send(std::string(kDepth, '[') + std::string(kDepth, ']'));
        // A request, but one level too deep: not read, so not refused either.
        std::string deep = R"({"t":"connect","sid":"S0","password":"yanlış","x":)";
        deep += std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']') + "}";
        peer->send(std::move(deep));
    }
    send_json(*peer, {{"t", "connect"}, {"sid", "S1"}, {"password", "yanlış"}});
    // Ten megabytes take a while under the sanitizers.
    const auto answer = peer->recv(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, R"({"reason":"bad_password","sid":"S1","t":"reject"})");
    EXPECT_TRUE(phase_is<state::Ready>());
    EXPECT_FALSE(log_has("Sunucu bağlantısı kapandı"));
    EXPECT_EQ(home.log_text().find("Sunucu bağlantısı hatası"), std::string::npos);
    // The answer can arrive before the line is written.
    EXPECT_TRUE(logs("Yanlış parolayla bağlantı denemesi (?): S1"));
    EXPECT_EQ(log_count("Yanlış parolayla bağlantı denemesi (?): S1"), 1u);
    EXPECT_FALSE(log_has("Yanlış parolayla bağlantı denemesi (?): S0"));
}

TEST_F(CoreTest, ReadErrorEndsTheConnectionAndDropsThePendingRequest) {
    start(server.url());
    auto peer = registered();
    ASSERT_TRUE(peer);
    send_json(*peer, {{"t", "connect"}, {"sid", "S1"}, {"password", password()}});
    EXPECT_EQ(recv_json(*peer)["t"], "ask");
    ASSERT_TRUE(becomes<state::Asking>());
    peer->drop();
    EXPECT_TRUE(becomes<state::Unreachable>());
    EXPECT_TRUE(eventually(
        [&] { return home.log_text().find("Sunucu bağlantısı hatası: ") != std::string::npos; }));
    // The request is gone without a "reject": an accept finds nothing.
    advance(3s);
    auto again = server.accept();
    ASSERT_TRUE(again);
    EXPECT_EQ(recv_json(*again)["t"], "register");
    send(state::cmd::Accept{"S1"});
    send_json(*again, {{"t", "registered"}, {"id", "A1"}});
    EXPECT_TRUE(becomes<state::Ready>());
    EXPECT_FALSE(again->recv(200ms));
}

TEST_F(CoreTest, StoringTheIdentityFailsAndTheConnectionIsMadeAgain) {
    // A folder where the identity file should be: it cannot be written.
    std::filesystem::create_directories(home.app_dir() / "agent.json");
    start(server.url());
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(recv_json(*peer)["t"], "register");
    send_json(*peer, {{"t", "registered"}, {"id", "A1"}});
    EXPECT_TRUE(eventually([&] {
        return home.log_text().find("Sunucu bağlantısı hatası: kimlik dosyası yazılamadı: ") !=
               std::string::npos;
    }));
    EXPECT_TRUE(becomes<state::Unreachable>());
    EXPECT_EQ(view().agent_id, std::nullopt);
    // No session holds the old connection's queue: its socket closes.
    EXPECT_TRUE(peer->wait_ended());
    advance(3s);
    EXPECT_TRUE(server.accept());
}

// ---- TLS ----

struct TlsCase {
    const char* name;
    bool trust_test_root;
    const char* host;
    bool connects;
};

class Tls : public CoreTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(Tls, VerifiesTheChainAndTheHostName) {
    const auto pki = make_test_pki("localhost");
    WsServer tls_server(WsServer::Tls{pki.leaf_pem, pki.leaf_key_pem});
    // A root that signed nothing here stands in for "some other authority".
    const std::string roots = GetParam().trust_test_root ? pki.root_pem : make_test_pki().root_pem;
    start(tls_server.url("wss", GetParam().host), roots);
    if (GetParam().connects) {
        auto peer = tls_server.accept();
        ASSERT_TRUE(peer);
        EXPECT_EQ(recv_json(*peer)["t"], "register");
        peer->send(R"({"t":"registered","id":"T1","secret":"x"})");
        EXPECT_TRUE(eventually([&] { return view().agent_id == "T1"; }));
    } else {
        EXPECT_TRUE(eventually([&] {
            return home.log_text().find("Sunucu bağlantısı hatası: sunucuya bağlanılamadı: ") !=
                   std::string::npos;
        }));
        EXPECT_TRUE(becomes<state::Unreachable>());
        EXPECT_FALSE(tls_server.accept(100ms));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Tls,
                         ::testing::Values(TlsCase{"TrustedRoot", true, "localhost", true},
                                           TlsCase{"UntrustedRoot", false, "localhost", false},
                                           TlsCase{"WrongHostName", true, "127.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::test
