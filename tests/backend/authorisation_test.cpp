// Who may connect: session password, permanent access, tickets; the
// wrong-password counter, the lockout, web requests and the answer deadline.

#include "backend/harness.hpp"

namespace velmar::test {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Each test starts the core against the test server and keeps the peer the agent registered with.
// Through it the test sends the server's messages and reads the agent's answers.
class Authorisation : public CoreTest {
  protected:
    void SetUp() override {
        start(server.url());
        peer = registered();
        ASSERT_TRUE(peer);
    }
    // Sends msg as a connect message and returns the next message the agent sends back.
    Value connect(Value msg) {
        msg["t"] = "connect";
        send_json(*peer, msg);
        return recv_json(*peer);
    }
    void set_access(const std::string& pw) {
        send(state::cmd::SetAccess{pw});
        // Waiting for access_set keeps the next connect from racing the command.
        ASSERT_TRUE(eventually([&] { return view().access_set; }));
    }
    static Value reject(const char* sid, const char* reason) {
        return {{"t", "reject"}, {"sid", sid}, {"reason", reason}};
    }
    // Replaced when a test makes the agent reconnect.
    std::shared_ptr<WsPeer> peer;
};

TEST_F(Authorisation, SessionPasswordAsksTheCustomerAndBusyRefusesOthers) {
    EXPECT_EQ(connect({{"sid", "S1"}, {"password", password()}, {"operator", "Ayşe"}}),
              (Value{{"t", "ask"}, {"sid", "S1"}}));
    EXPECT_TRUE(logs("Bağlantı isteği: Ayşe, oturum S1"));
    // "ask" goes out before the view changes: wait for the view.
    ASSERT_TRUE(becomes<state::Asking>());
    auto v = view();
    ASSERT_TRUE(std::holds_alternative<state::Asking>(v.phase));
    EXPECT_EQ(std::get<state::Asking>(v.phase).session_id, "S1");
    EXPECT_EQ(std::get<state::Asking>(v.phase).operator_name, "Ayşe");
    // The customer has 60 s to answer, measured on the fake timer clock.
    EXPECT_EQ(std::get<state::Asking>(v.phase).deadline, timers->now() + 60s);
    EXPECT_FALSE(v.auto_accept);

    // Busy: the password is not looked at and nothing is counted.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(connect({{"sid", "S2"}, {"password", "x"}}), reject("S2", "busy"));
    EXPECT_EQ(view().session_password, v.session_password);

    // A "bye" for another id is ignored; for the pending one it ends it quietly.
    send_json(*peer, {{"t", "bye"}, {"sid", "S9"}});
    send_json(*peer, {{"t", "bye"}, {"sid", "S1"}});
    EXPECT_TRUE(becomes<state::Ready>());
    // Ending the request quietly means nothing is sent back for the bye.
    EXPECT_FALSE(peer->recv(100ms));
    // Without "operator" the default name is used.
    EXPECT_EQ(connect({{"sid", "S3"}, {"password", password()}})["t"], "ask");
    EXPECT_TRUE(logs("Bağlantı isteği: Destek personeli, oturum S3"));
}

TEST_F(Authorisation, EveryThirdWrongPasswordDrawsANewOne) {
    const std::string first = password();
    // The log line shows ? when no operator name is given.
    EXPECT_EQ(connect({{"sid", "W1"}, {"password", "000000x"}}), reject("W1", "bad_password"));
    EXPECT_TRUE(logs("Yanlış parolayla bağlantı denemesi (?): W1"));
    // A number where a string is expected still counts as a wrong password.
    EXPECT_EQ(connect({{"sid", "W2"}, {"password", 123456}, {"operator", "Op"}}),
              reject("W2", "bad_password"));
    EXPECT_TRUE(logs("Yanlış parolayla bağlantı denemesi (Op): W2"));
    // The right one resets the count...
    EXPECT_EQ(connect({{"sid", "R1"}, {"password", first}})["t"], "ask");
    send_json(*peer, {{"t", "bye"}, {"sid", "R1"}});
    ASSERT_TRUE(becomes<state::Ready>());
    // Two more failures after the reset leave the password alone.
    for (const char* sid : {"W3", "W4"}) connect({{"sid", sid}, {"password", "bad"}});
    EXPECT_EQ(password(), first);
    // ...so only the third in a row replaces it.
    connect({{"sid", "W5"}, {"password", "bad"}});
    EXPECT_TRUE(eventually([&] { return password() != first; }));
    // The replacement is again six characters long.
    EXPECT_EQ(password().size(), 6u);
    EXPECT_EQ(view().notice, "Çok sayıda yanlış parola denendi; güvenlik için parola yenilendi.");
    // The old password no longer works.
    EXPECT_EQ(connect({{"sid", "R2"}, {"password", first}}), reject("R2", "bad_password"));
}

TEST_F(Authorisation, PermanentAccessAcceptsAtOnceAndLocksAfterFiveFailures) {
    set_access("uzun-parola");
    EXPECT_TRUE(logs("Sürekli erişim parolası ayarlandı"));

    // Five wrong passwords: the fifth locks permanent access.
    for (int i = 1; i <= 5; ++i) {
        const std::string sid = "B" + std::to_string(i);
        EXPECT_EQ(connect({{"sid", sid}, {"password", "yanlis"}}),
                  reject(sid.c_str(), "bad_password"));
    }
    EXPECT_TRUE(logs("Sürekli erişim 15 dk kilitlendi (çok sayıda hatalı deneme)"));
    EXPECT_TRUE(eventually([&] { return view().access_locked; }));
    EXPECT_EQ(view().notice, "Çok sayıda hatalı deneme: sürekli erişim 15 dakika kapatıldı.");
    // While locked even the right password is refused.
    EXPECT_EQ(connect({{"sid", "L1"}, {"password", "uzun-parola"}}), reject("L1", "bad_password"));
    // At 899 s the lock still holds; the short sleep gives an early unlock time to show before the
    // check.
    advance(899s);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(view().access_locked);
    // At exactly 900 s the flag clears.
    advance(1s);
    EXPECT_TRUE(eventually([&] { return !view().access_locked; }));

    // Admitted without "ask": the session starts at once.
    send_json(*peer, {{"t", "connect"},
                      {"sid", "P1"},
                      {"password", "uzun-parola"},
                      {"operator", "Mehmet"},
                      {"ice", {{{"urls", {"stun:a"}}}}}});
    // started_rx receives the session the agent starts, and the ice list from the connect message
    // is passed through to it.
    auto started = sessions->started_rx.recv_for(5s);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->session_id, "P1");
    ASSERT_EQ(started->ice_servers.size(), 1u);
    EXPECT_EQ(started->ice_servers[0].urls, std::vector<std::string>{"stun:a"});
    EXPECT_TRUE(logs("Sürekli erişim parolasıyla bağlantı: Mehmet, oturum P1"));
    EXPECT_TRUE(logs("Müşteri kabul etti: oturum P1"));
    // Permanent access connects under the operator name and sets auto_accept.
    EXPECT_EQ(view().phase, state::Phase(state::Connected{"Mehmet"}));
    EXPECT_TRUE(view().auto_accept);
    EXPECT_FALSE(peer->recv(100ms));  // no "ask"
}

TEST_F(Authorisation, RenewedLockKeepsTheFlagUntilTheLastLockRunsOut) {
    set_access("p");
    for (int i = 0; i < 5; ++i) connect({{"sid", "a"}, {"password", "x"}});
    ASSERT_TRUE(eventually([&] { return view().access_locked; }));
    // 600 s into the first lock, five more failures start a second lock that runs until 1500 s.
    advance(600s);
    for (int i = 0; i < 5; ++i) connect({{"sid", "b"}, {"password", "x"}});
    // Two lock log lines show that the second five failures locked again instead of being ignored.
    EXPECT_TRUE(eventually([&] {
        return log_count("Sürekli erişim 15 dk kilitlendi (çok sayıda hatalı deneme)") == 2;
    }));
    advance(300s);  // the first lock's end: still locked by the second
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(view().access_locked);
    // At 1500 s, which is 900 s after the second lock, the flag clears.
    advance(600s);
    EXPECT_TRUE(eventually([&] { return !view().access_locked; }));
}

TEST_F(Authorisation, TicketsAdmitWithTheRightKeyOnly) {
    send(state::cmd::Request{"Firma", "Kişi", "Konu", "Açıklama"});
    // The request sent to the server carries a fresh key of 32 lowercase hex digits.
    Value request = recv_json(*peer);
    const std::string key = request.value("key", "");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);

    // A ticket before "request-ok" never matches; nor a fractional ticket.
    EXPECT_EQ(connect({{"sid", "T0"}, {"ticket", 42}, {"key", key}}), reject("T0", "bad_password"));
    EXPECT_TRUE(logs("Talep anahtarı tutmadı: T0"));
    send_json(*peer, {{"t", "request-ok"}, {"ticket", 42}});
    EXPECT_TRUE(logs("Destek talebi kayda geçti: #42"));
    // request-ok sets the view's support request to the ticket number.
    EXPECT_TRUE(
        eventually([&] { return view().support_request == state::SupportRequestState(42u); }));

    // Reconnecting carries the ticket and key in "register".
    peer->close();
    ASSERT_TRUE(becomes<state::Unreachable>());
    advance(3s);
    Value reg;
    peer = registered(&reg);
    ASSERT_TRUE(peer);
    EXPECT_EQ(reg["pending"], (Value{{"key", key}, {"ticket", 42}}));

    EXPECT_EQ(connect({{"sid", "T1"}, {"ticket", 42}, {"key", "wrong"}}),
              reject("T1", "bad_password"));
    // 42.0 is not accepted as the ticket 42.
    EXPECT_EQ(connect({{"sid", "T2"}, {"ticket", 42.0}, {"key", key}, {"password", "x"}}),
              reject("T2", "bad_password"));
    EXPECT_TRUE(logs("Yanlış parolayla bağlantı denemesi (?): T2"));  // no ticket: password path
    // A matching ticket and key still asks the customer, unlike permanent access, which admits at
    // once.
    EXPECT_EQ(connect({{"sid", "T3"}, {"ticket", 42}, {"key", key}, {"operator", "Zeynep"}}),
              (Value{{"t", "ask"}, {"sid", "T3"}}));
    EXPECT_TRUE(logs("Destek talebi #42 üzerine bağlantı: Zeynep"));
    ASSERT_TRUE(becomes<state::Asking>());  // the view changes after "ask" is queued
    auto v = view();
    EXPECT_EQ(v.notice, "Destek talebiniz (#42) üzerine bağlanmak istiyor.");
    // Admission by ticket clears the pending support request from the view.
    EXPECT_EQ(v.support_request, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<state::Asking>(v.phase));
    // Used up: the same ticket does not work twice.
    send(state::cmd::Reject{"T3"});
    EXPECT_EQ(recv_json(*peer), reject("T3", "rejected"));
    EXPECT_EQ(connect({{"sid", "T4"}, {"ticket", 42}, {"key", key}}), reject("T4", "bad_password"));
}

TEST_F(Authorisation, WebRequestAnswers) {
    // Sends a web-request and returns the agent's next message.
    auto web = [&](Value msg) {
        msg["t"] = "web-request";
        send_json(*peer, msg);
        return recv_json(*peer);
    };
    auto result = [](Value rid, bool ok, const char* reason, Value ticket) {
        return Value{{"t", "web-request-result"},
                     {"rid", rid},
                     {"ok", ok},
                     {"reason", reason},
                     {"ticket", ticket}};
    };
    // rid comes back as it was given, whatever its JSON type; ticket is null when there is none.
    EXPECT_EQ(web({{"rid", {{"x", 1}}}, {"password", "nope"}}),
              result({{"x", 1}}, false, "bad_password", nullptr));
    EXPECT_TRUE(logs("Web talebinde yanlış parola"));

    // Accepted: "request" first, then the answer.
    EXPECT_EQ(web({{"rid", 7}, {"password", password()}, {"company", " Firma "}, {"subject", "S"}})
                  .value("t", ""),
              "request");
    EXPECT_EQ(recv_json(*peer), result(7, true, "", nullptr));
    EXPECT_TRUE(logs("Destek talebi web sayfasından geldi"));
    EXPECT_TRUE(eventually(
        [&] { return view().notice == "Destek talebiniz web sayfasından gönderildi."; }));
    EXPECT_EQ(view().form_company, " Firma ");

    // With a request already pending, a second one is refused as already; a missing rid comes back
    // as null.
    EXPECT_EQ(web({{"password", password()}}), result(nullptr, false, "already", nullptr));
    send_json(*peer, {{"t", "request-ok"}, {"ticket", 9}});
    // Once the server has confirmed ticket 9, the already answer carries that ticket.
    EXPECT_EQ(web({{"rid", "r"}, {"password", password()}}), result("r", false, "already", 9));

    // Busy: checked after the password.
    connect({{"sid", "S1"}, {"password", password()}});
    EXPECT_EQ(web({{"rid", 1}, {"password", password()}}), result(1, false, "busy", nullptr));
    // Wrong web passwords count even when busy.
    const std::string before = password();
    web({{"password", "a"}});
    web({{"password", "b"}});
    EXPECT_EQ(password(), before);  // the acceptance reset the count
    web({{"password", "c"}});
    EXPECT_TRUE(eventually([&] { return password() != before; }));
}

TEST_F(Authorisation, UnansweredRequestIsRefusedAtTheDeadline) {
    connect({{"sid", "D1"}, {"password", password()}});
    ASSERT_TRUE(becomes<state::Asking>());
    // One second short of the 60 s deadline nothing is sent; reaching it sends a timeout reject
    // and returns the view to Ready.
    advance(59s);
    EXPECT_FALSE(peer->recv(100ms));
    advance(1s);
    EXPECT_EQ(recv_json(*peer), reject("D1", "timeout"));
    EXPECT_TRUE(logs("Onay süresi doldu: D1"));
    EXPECT_TRUE(becomes<state::Ready>());

    // Answered in time: the deadline no longer fires.
    connect({{"sid", "D2"}, {"password", password()}});
    send(state::cmd::Accept{"D2"});
    ASSERT_TRUE(sessions->started_rx.recv_for(5s));
    // 61 s passes the cancelled deadline with a margin.
    advance(61s);
    EXPECT_FALSE(peer->recv(100ms));
    EXPECT_FALSE(log_has("Onay süresi doldu: D2"));
}

}  // namespace
}  // namespace velmar::test
