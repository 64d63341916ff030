// Window commands online and offline, enrolment, and the session lifecycle.

#include "access/identity.hpp"
#include "backend/harness.hpp"

namespace velmar::test {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Pointing the core at a port nothing listens on keeps it in Unreachable, so each command below
// has to be answered from local state, because no server reply can ever arrive.
TEST_F(CoreTest, CommandsWhileOfflineAreServedAtOnce) {
    start("ws://127.0.0.1:" + std::to_string(closed_port()) + "/ws");
    ASSERT_TRUE(becomes<state::Unreachable>());
    // An offline support request only sets a notice; no support_request state is kept for it.
    send(state::cmd::Request{"a", "b", "c", "d"});
    EXPECT_TRUE(eventually([&] {
        return view().notice ==
               "Sunucuya bağlı değil; talep gönderilemedi. Birazdan tekrar deneyin.";
    }));
    EXPECT_EQ(view().support_request, std::nullopt);
    // Enrolment is refused locally with a (false, text) result rather than being queued for later.
    send(state::cmd::Enroll{{"pc", "g", "p", "m"}});
    EXPECT_TRUE(eventually([&] {
        return view().enroll_result ==
               std::make_pair(false, std::string("Sunucuya bağlı değil; birazdan tekrar deneyin."));
    }));
    // NewPassword needs no server: the password changes at once and the notice is cleared.
    const std::string before = password();
    send(state::cmd::NewPassword{});
    EXPECT_TRUE(eventually([&] { return password() != before && !view().notice; }));
    // CancelRequest and an Accept for an unknown session change nothing visible here. Only
    // ClearAccess leaves a log line and a notice, and the phase is still Unreachable afterwards.
    send(state::cmd::CancelRequest{});
    send(state::cmd::Accept{"nothing"});
    send(state::cmd::ClearAccess{});
    EXPECT_TRUE(logs("Sürekli erişim kapatıldı"));
    EXPECT_EQ(view().notice, "Sürekli erişim kapatıldı.");
    EXPECT_TRUE(phase_is<state::Unreachable>());
}

// Each test on this fixture begins with the core registered as "A1" and in Ready, holding the
// server-side end of its connection.
class Online : public CoreTest {
  protected:
    void SetUp() override {
        start(server.url());
        peer = registered();
        ASSERT_TRUE(peer);
    }
    std::shared_ptr<WsPeer> peer;
};

// One row of the enrolment table. credential says whether the permanent access password "kalici"
// is set before enrolling.
struct EnrollCase {
    const char* name;
    bool credential;
    state::EnrollForm form;
    const char* text;  // nullptr: passes and is sent
};

class Enroll : public Online, public ::testing::WithParamInterface<EnrollCase> {};

// Forms that fail a local check never reach the server; a form that passes is sent and leaves the
// core waiting for the server's verdict.
TEST_P(Enroll, ChecksTheFormBeforeSending) {
    // The form's access password is compared with the one set here, so the test waits for
    // access_set before it enrolls.
    if (GetParam().credential) {
        send(state::cmd::SetAccess{"kalici"});
        ASSERT_TRUE(eventually([&] { return view().access_set; }));
    }
    send(state::cmd::Enroll{GetParam().form});
    // A rejected form: the text appears as a local result, enrolling stays false and the server
    // receives nothing within 100 ms.
    if (GetParam().text) {
        EXPECT_TRUE(eventually([&] {
            return view().enroll_result == std::make_pair(false, std::string(GetParam().text));
        }));
        EXPECT_FALSE(view().enrolling);
        EXPECT_FALSE(peer->recv(100ms));
        return;
    }
    // Name and group arrive trimmed ("  Muhasebe PC " becomes "Muhasebe PC", "\tOfis\n" becomes
    // "Ofis"). The registration password " kayıt " is sent with its spaces.
    EXPECT_EQ(recv_json(*peer), (Value{{"t", "enroll"},
                                       {"name", "Muhasebe PC"},
                                       {"group", "Ofis"},
                                       {"password", "kalici"},
                                       {"master", " kayıt "}}));
    EXPECT_TRUE(logs("Cihaz listesine kayıt istendi"));
    // Once the form is sent, enrolling is true and no result exists until an enroll-result comes
    // back.
    EXPECT_TRUE(eventually([&] { return view().enrolling && !view().enroll_result; }));
}

// The three failing rows each break one rule: no access password set, a mismatching one, and an
// empty registration password. The lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Forms, Enroll,
    ::testing::Values(
        EnrollCase{"NoCredential",
                   false,
                   {"pc", "g", "kalici", "m"},
                   "Önce sürekli erişim parolası belirleyin."},
        EnrollCase{"WrongAccessPassword",
                   true,
                   {"pc", "g", "yanlis", "m"},
                   "Sürekli erişim parolası bu bilgisayardakiyle eşleşmedi."},
        EnrollCase{"EmptyRegistrationPassword",
                   true,
                   {"pc", "g", "kalici", ""},
                   "Kayıt parolasını girin (destek ekibinden alınır)."},
        EnrollCase{"Passes", true, {"  Muhasebe PC ", "\tOfis\n", "kalici", " kayıt "}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Each enroll-result the server might send maps to an (ok, text) pair and a log suffix. Only a
// boolean true counts as ok: {"ok": "true"} with reason "other" falls back to the generic text. An
// empty object is logged as "?".
TEST_F(Online, EnrollResultTexts) {
    const std::vector<std::tuple<Value, bool, std::string, std::string>> cases = {
        {{{"ok", true}},
         true,
         "Cihaz listesine kaydedildi. Destek ekibi bu bilgisayara listeden bağlanabilir.",
         "tamam"},
        {{{"ok", true}, {"updated", true}},
         true,
         "Kayıt güncellendi. Destek ekibi bu bilgisayara listeden bağlanabilir.",
         "tamam"},
        {{{"ok", false}, {"reason", "locked"}},
         false,
         "Çok sayıda hatalı deneme. 15 dakika sonra tekrar deneyin.",
         "locked"},
        {{{"reason", "invalid"}}, false, "Kayıt parolası hatalı.", "invalid"},
        {{{"reason", "disabled"}},
         false,
         "Sunucuda cihaz kaydı kapalı. Destek ekibine danışın.",
         "disabled"},
        {{{"reason", "vault_off"}},
         false,
         "Sunucu parolayı saklayamıyor. Destek ekibine bildirin.",
         "vault_off"},
        {{{"ok", "true"}, {"reason", "other"}},
         false,
         "Kayıt yapılamadı. Tekrar deneyin.",
         "other"},
        {Value::object(), false, "Kayıt yapılamadı. Tekrar deneyin.", "?"},
    };
    for (const auto& [msg, ok, text, logged] : cases) {
        // cases is const, so each message is copied before the "t" field is added.
        Value m = msg;
        m["t"] = "enroll-result";
        send_json(*peer, m);
        // The structured bindings are re-bound through init-captures so the lambda can name them.
        EXPECT_TRUE(eventually([&, &ok = ok, &text = text] {
            return view().enroll_result == std::make_pair(ok, text);
        })) << m;
        EXPECT_TRUE(logs("Cihaz listesine kayıt: " + logged));
        // Without this reset the last case could pass on a stale value, because it expects the
        // same text as the case before it ("Kayıt yapılamadı. Tekrar deneyin.").
        shared.update([](state::View& v) { v.enroll_result.reset(); });
    }
}

// The request goes on the wire exactly as typed. The stored identity is trimmed, and the blank
// contact "   " is stored as no contact. The view keeps the form text with its spaces.
TEST_F(Online, SupportRequestIsStoredTrimmedAndSentUnchanged) {
    send(state::cmd::Request{"  Firma A ", "   ", "Konu", "Metin"});
    Value request = recv_json(*peer);
    EXPECT_EQ(request["company"], "  Firma A ");
    EXPECT_EQ(request["contact"], "   ");
    EXPECT_EQ(request["subject"], "Konu");
    EXPECT_EQ(request["description"], "Metin");
    EXPECT_TRUE(logs("Destek talebi gönderildi"));
    EXPECT_EQ(load_identity().company, "Firma A");
    EXPECT_EQ(load_identity().contact, std::nullopt);
    auto v = view();
    EXPECT_EQ(v.form_company, "  Firma A ");
    // The request is pending: its state holds an empty optional where a ticket number would go.
    EXPECT_EQ(v.support_request, state::SupportRequestState(std::optional<std::uint64_t>()));
    // A second request replaces the first with a new key.
    send(state::cmd::Request{"x", "y", "", ""});
    EXPECT_NE(recv_json(*peer)["key"], request["key"]);
    // "request-ok" without a ticket: logged as #0, shown as sent.
    send_json(*peer, {{"t", "request-ok"}});
    EXPECT_TRUE(logs("Destek talebi kayda geçti: #0"));
    // Cancelling sends request-cancel and clears the pending request from the view.
    send(state::cmd::CancelRequest{});
    EXPECT_EQ(recv_json(*peer), (Value{{"t", "request-cancel"}}));
    EXPECT_TRUE(eventually([&] { return !view().support_request; }));
}

TEST_F(Online, SessionLifecycle) {
    const std::string first = password();
    // A connect message carrying the current password makes the agent send "ask" and wait for the
    // local user's answer.
    send_json(*peer, {{"t", "connect"}, {"sid", "S1"}, {"password", first}, {"operator", "Can"}});
    EXPECT_EQ(recv_json(*peer)["t"], "ask");
    // Commands for another id, and a new password, change nothing while asking.
    send(state::cmd::Accept{"S0"});
    send(state::cmd::Reject{"S0"});
    send(state::cmd::NewPassword{});
    // Only an Accept whose id matches "S1" starts the session. The ignored NewPassword leaves the
    // password as it was, and the phase names the operator from the connect message.
    send(state::cmd::Accept{"S1"});
    auto started = sessions->started_rx.recv_for(5s);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->session_id, "S1");
    EXPECT_EQ(view().phase, state::Phase(state::Connected{"Can"}));
    EXPECT_EQ(password(), first);

    // The operator's messages reach the session.
    send_json(*peer, {{"t", "answer"}, {"sid", "S1"}});
    send_json(*peer, {{"t", "ice"}, {"sid", "S1"}, {"candidate", {{"sdpMid", "0"}}}});
    send_json(*peer, {{"t", "ice"}, {"sid", "S1"}, {"candidate", {{"candidate", "c1"}}}});
    send_json(*peer, {{"t", "answer"}, {"sid", "other"}, {"sdp", "x"}});
    auto in = sessions->incoming_rx.recv_for(5s);
    ASSERT_TRUE(in && std::holds_alternative<session::incoming::Answer>(*in));
    EXPECT_EQ(std::get<session::incoming::Answer>(*in).sdp, "");
    in = sessions->incoming_rx.recv_for(5s);
    ASSERT_TRUE(in && std::holds_alternative<session::incoming::Candidate>(*in));
    EXPECT_EQ(std::get<session::incoming::Candidate>(*in).candidate.candidate, "c1");

    // Disconnect hands End to the session and sends bye for S1. The log shows established as true
    // because the default plan stores it, and the phase returns to Ready.
    send(state::cmd::Disconnect{});
    EXPECT_TRUE(logs("Müşteri bağlantıyı kesti: S1"));
    in = sessions->incoming_rx.recv_for(5s);
    ASSERT_TRUE(in && std::holds_alternative<session::incoming::End>(*in));
    EXPECT_EQ(recv_json(*peer), (Value{{"t", "bye"}, {"sid", "S1"}}));
    EXPECT_TRUE(logs("Oturum bitti: S1 (kuruldu: true)"));
    EXPECT_TRUE(becomes<state::Ready>());
    EXPECT_NE(password(), first);  // an established session uses the password up
    EXPECT_EQ(view().notice, std::nullopt);
}

// The plan makes a session that is never established and fails at once with a long text.
TEST_F(Online, FailedSessionSaysByeWithTheReason) {
    std::string failure;
    // 200 repetitions of two two-byte letters: 400 letters, 800 bytes.
    for (int i = 0; i < 200; ++i) failure += "ğü";
    sessions->set_plan({false, false, failure});
    const std::string first = password();
    send_json(*peer, {{"t", "connect"}, {"sid", "F1"}, {"password", first}});
    EXPECT_EQ(recv_json(*peer)["t"], "ask");
    send(state::cmd::Accept{"F1"});
    Value bye = recv_json(*peer);
    EXPECT_EQ(bye["reason"], "agent_error");
    // Only the bye's detail is cut, to 600 bytes. The log line and the notice carry the whole
    // text.
    EXPECT_EQ(bye["detail"], failure.substr(0, 600));  // 300 two-byte letters
    EXPECT_TRUE(logs("OTURUM HATASI F1: " + failure));
    EXPECT_TRUE(becomes<state::Ready>());
    EXPECT_EQ(view().notice, "Bağlantı kurulamadı: " + failure);
    // The session never got established, so the password is kept.
    EXPECT_EQ(password(), first);
    // The connect message named no operator, so the request is logged with "Destek personeli".
    EXPECT_TRUE(logs("Bağlantı isteği: Destek personeli, oturum F1"));
}

// If the connection breaks while a session is open, the session keeps the old connection's queue.
// Its bye goes out on the old socket, and the new connection never sees it.
TEST_F(Online, SessionOutlivesTheConnectionAndKeepsItsWriter) {
    send_json(*peer, {{"t", "connect"}, {"sid", "K1"}, {"password", password()}});
    EXPECT_EQ(recv_json(*peer)["t"], "ask");
    send(state::cmd::Accept{"K1"});
    ASSERT_TRUE(sessions->started_rx.recv_for(5s));
    // A message that cannot be handled ends the connection, but the session
    // still holds the old queue: the old socket stays open for its "bye".
    std::filesystem::remove_all(home.app_dir() / "agent.json");
    std::filesystem::create_directories(home.app_dir() / "agent.json");
    send_json(*peer, {{"t", "registered"}, {"id", "A2"}});
    EXPECT_TRUE(eventually([&] {
        return home.log_text().find("Sunucu bağlantısı hatası: kimlik dosyası yazılamadı") !=
               std::string::npos;
    }));
    EXPECT_TRUE(phase_is<state::Connected>());
    // Reconnection waits for the 3 s retry timer on the hand-moved clock.
    advance(3s);
    auto next = server.accept();
    ASSERT_TRUE(next);
    EXPECT_EQ(recv_json(*next)["t"], "register");
    EXPECT_FALSE(peer->wait_ended(100ms));
    // The session ends: its "bye" goes out on the old connection, which then closes.
    send(state::cmd::Disconnect{});
    EXPECT_EQ(recv_json(*peer), (Value{{"t", "bye"}, {"sid", "K1"}}));
    EXPECT_TRUE(peer->wait_ended());
    EXPECT_TRUE(becomes<state::Ready>());
    // The bye went to the old peer only.
    EXPECT_FALSE(next->recv(100ms));
}

}  // namespace
}  // namespace velmar::test
