// Messages from the signaling server, and who may connect to this computer.

#include "access/identity.hpp"
#include "backend/backend.hpp"
#include "backend/events.hpp"
#include "backend/timers.hpp"
#include "log/log.hpp"
#include "signaling/messages.hpp"

namespace velmar {

namespace {

// Time the customer has to answer a connect request; admit_and_ask adds it to the timers' current
// time and posts a Deadline event for that instant.
constexpr auto kAnswerTime = std::chrono::seconds(60);
// Operator name logged and shown when a connect or ticket message has no "operator" string.
constexpr const char* kDefaultOperator = "Destek personeli";

Result<void> send_reject(const chan::Sender<std::string>& out_tx, const std::string& sid,
                         std::string_view reason) {
    return out_tx.send(signaling::reject(sid, reason));
}

Result<void> send_web_request_result(const chan::Sender<std::string>& out_tx,
                                     const json::Value& rid, bool ok, std::string_view reason,
                                     std::optional<std::uint64_t> ticket) {
    return out_tx.send(signaling::web_request_result(rid, ok, reason, ticket));
}

// Both the ticket number and the "key" string must equal the request's; a message without a key
// fails even when the ticket matches. Until a request-ok has stored a ticket on the request, no
// ticket compares equal.
bool ticket_matches(const SupportRequest& request, std::optional<std::uint64_t> ticket,
                    const json::Value& message) {
    const auto key = signaling::string_field(message, "key");
    return request.ticket == ticket && key && *key == request.key;
}

std::string operator_of(const json::Value& message, const char* fallback) {
    return signaling::string_field(message, "operator").value_or(fallback);
}

// Maps the server's enrollment refusal reason to the text shown to the user; any other reason,
// including none at all, gets the generic retry text.
const char* enroll_text(const std::optional<std::string>& reason) {
    if (reason == "locked") return "Çok sayıda hatalı deneme. 15 dakika sonra tekrar deneyin.";
    if (reason == "invalid") return "Kayıt parolası hatalı.";
    if (reason == "disabled") return "Sunucuda cihaz kaydı kapalı. Destek ekibine danışın.";
    if (reason == "vault_off") return "Sunucu parolayı saklayamıyor. Destek ekibine bildirin.";
    return "Kayıt yapılamadı. Tekrar deneyin.";
}

}  // namespace

// Dispatches one server message by its "t" field. Messages without a string "t" and unknown types
// are ignored with success, so an error comes back only when a handler's reply cannot be sent or
// the identity cannot be saved.
Result<void> Backend::server_message(const json::Document& doc, const OutTx& out_tx) {
    const json::Value& message = doc.value;
    const std::string sid = signaling::text_field(message, "sid");
    const auto type = signaling::string_field(message, "t");
    if (!type) return success();
    const std::string& t = *type;

    if (t == "connect") {
        // A connect carrying a ticket answers this computer's own support request and is checked
        // by key, not by password.
        if (auto ticket = signaling::ticket_field(message, "ticket"))
            return ticket_request(message, doc, sid, *ticket, out_tx);
        return connect_request(doc, sid, out_tx);
    }

    if (t == "answer" || t == "ice" || t == "bye") {
        // A bye for a request still waiting for the customer's answer withdraws it and returns the
        // view to Ready; any other bye goes on to the active-session check.
        if (t == "bye" && pending_request_ && pending_request_->session_id == sid) {
            pending_request_.reset();
            shared_.update([](state::View& view) { view.phase = state::Ready{}; });
            return success();
        }
        // Signaling for any session but the running one is dropped with success, including
        // messages arriving after the session has ended.
        if (!active_ || active_->session_id != sid) return success();
        if (t == "answer") {
            (void)active_->incoming_tx.send(
                session::incoming::Answer{signaling::text_field(message, "sdp")});
        } else if (t == "ice") {
            // An ICE message whose candidate cannot be read at "/candidate" is dropped.
            if (auto candidate = signaling::read_candidate(doc, "/candidate"))
                (void)active_->incoming_tx.send(
                    session::incoming::Candidate{std::move(*candidate)});
        } else {
            (void)active_->incoming_tx.send(session::incoming::End{});
        }
        return success();
    }

    if (t == "registered") {
        const std::string id = signaling::text_field(message, "id");
        // The stored identity is loaded first, so fields other than id and secret, such as the
        // permanent-access salt and hash, survive the rewrite.
        Identity identity = load_identity();
        identity.id = id;
        identity.secret = signaling::string_field(message, "secret");
        // A failed save returns before logging or touching the view, so the shown ID never runs
        // ahead of what was saved.
        if (auto saved = save_identity(identity); !saved) return saved;
        log::write("Sunucuya kaydoldu: ID " + id);
        // While a session runs, registration only updates the ID and leaves the phase alone.
        const bool session_runs = active_.has_value();
        shared_.update([&](state::View& view) {
            view.agent_id = id;
            if (!session_runs) view.phase = state::Ready{};
        });
        return success();
    }

    if (t == "request-ok") {
        // Without a ticket in the message the log shows #0 and the request keeps an empty ticket,
        // so no ticket connect can match it.
        const auto ticket = signaling::ticket_field(message, "ticket");
        if (support_request_) support_request_->ticket = ticket;
        log::write("Destek talebi kayda geçti: #" + std::to_string(ticket.value_or(0)));
        shared_.update(
            [&](state::View& view) { view.support_request = state::SupportRequestState(ticket); });
        return success();
    }

    if (t == "request-cancelled") {
        log::write("Destek talebi iptal edildi");
        // The local request is dropped together with the view's, so a later ticket connect for it
        // is refused by ticket_request.
        support_request_.reset();
        shared_.update([](state::View& view) { view.support_request.reset(); });
        return success();
    }

    if (t == "enroll-result") {
        const bool ok = signaling::flag_field(message, "ok");
        std::string text;
        if (ok) {
            text = signaling::flag_field(message, "updated")
                       ? "Kayıt güncellendi. Destek ekibi bu bilgisayara listeden bağlanabilir."
                       : "Cihaz listesine kaydedildi. Destek ekibi bu bilgisayara listeden "
                         "bağlanabilir.";
            log::write("Cihaz listesine kayıt: tamam");
        } else {
            const auto reason = signaling::string_field(message, "reason");
            text = enroll_text(reason);
            log::write("Cihaz listesine kayıt: " + reason.value_or("?"));
        }
        // The enrolling flag is cleared in both outcomes, and (ok, text) is stored for display.
        shared_.update([&](state::View& view) {
            view.enrolling = false;
            view.enroll_result = std::make_pair(ok, text);
        });
        return success();
    }

    if (t == "web-request") return web_request(message, out_tx);

    return success();
}

// The one-time session password is tried first, then permanent access through the guard. Failing
// both sends a bad_password refusal and counts the attempt.
Result<void> Backend::connect_request(const json::Document& doc, const std::string& sid,
                                      const OutTx& out_tx) {
    const json::Value& message = doc.value;
    // A busy core does not look at the password and counts nothing.
    if (busy()) return send_reject(out_tx, sid, "busy");

    const auto given = signaling::string_field(message, "password");
    // A match resets the wrong-password counter and clears any notice before the customer is
    // asked.
    if (given && *given == session_password_) {
        session_password_failures_ = 0;
        const std::string op = operator_of(message, kDefaultOperator);
        log::write("Bağlantı isteği: " + op + ", oturum " + sid);
        return admit_and_ask(doc, sid, op, Answerer::Customer, out_tx,
                             [](state::View& view) { view.notice.reset(); });
    }

    // Permanent access (PBKDF2 runs here, inline).
    const std::string password = signaling::text_field(message, "password");
    const Identity identity = load_identity();
    std::optional<std::pair<std::string, std::string>> stored;
    // Without both salt and hash the guard gets no stored pair and permanent access cannot
    // succeed.
    if (identity.access_salt && identity.access_hash)
        stored = std::make_pair(*identity.access_salt, *identity.access_hash);
    // Only a result equal to true admits; any other result falls through to the refusal.
    if (guard_.check(password, stored) == true) {
        const std::string op = operator_of(message, kDefaultOperator);
        log::write("Sürekli erişim parolasıyla bağlantı: " + op + ", oturum " + sid);
        return admit_and_ask(doc, sid, op, Answerer::PermanentAccess, out_tx);
    }

    // The refusal is sent first; if that send fails, nothing is logged, locked or counted.
    if (auto sent = send_reject(out_tx, sid, "bad_password"); !sent) return sent;
    log::write("Yanlış parolayla bağlantı denemesi (" + operator_of(message, "?") + "): " + sid);
    // Failures count toward the permanent-access lock only when a permanent password is stored; a
    // true return from record_failure announces the lock and schedules its end.
    if (stored && guard_.record_failure()) {
        log::write("Sürekli erişim 15 dk kilitlendi (çok sayıda hatalı deneme)");
        shared_.update([](state::View& view) {
            view.access_locked = true;
            view.notice = "Çok sayıda hatalı deneme: sürekli erişim 15 dakika kapatıldı.";
        });
        // A renewed lock moves the end: only the newest timer counts.
        lock_tag_ = ++next_tag_;
        post_at(*guard_.locked_until(), backend::Event{backend::ev::LockExpiry{lock_tag_}});
    }
    // Every wrong password, whichever kind of access was tried, also counts toward renewing the
    // session password.
    count_wrong_password();
    return success();
}

Result<void> Backend::ticket_request(const json::Value& message, const json::Document& doc,
                                     const std::string& sid, std::uint64_t ticket,
                                     const OutTx& out_tx) {
    // The password is never looked at here, and a refusal is not counted.
    if (busy()) return send_reject(out_tx, sid, "busy");
    // A missing request and a ticket or key mismatch get the same bad_password reply as a wrong
    // password, but are not counted.
    if (!support_request_ || !ticket_matches(*support_request_, ticket, message)) {
        if (auto sent = send_reject(out_tx, sid, "bad_password"); !sent) return sent;
        log::write("Talep anahtarı tutmadı: " + sid);
        return success();
    }
    const std::string op = operator_of(message, kDefaultOperator);
    log::write("Destek talebi #" + std::to_string(ticket) + " üzerine bağlantı: " + op);
    // The request is consumed on success, so the same ticket and key cannot admit a second
    // session.
    support_request_.reset();
    session_password_failures_ = 0;
    return admit_and_ask(doc, sid, op, Answerer::Customer, out_tx, [ticket](state::View& view) {
        view.support_request.reset();
        view.notice =
            "Destek talebiniz (#" + std::to_string(ticket) + ") üzerine bağlanmak istiyor.";
    });
}

Result<void> Backend::admit_and_ask(const json::Document& doc, const std::string& sid,
                                    const std::string& operator_name, Answerer answerer,
                                    const OutTx& out_tx,
                                    const std::function<void(state::View&)>& also) {
    // For example, now = T gives deadline T + 60 s; the Deadline event carries the new tag, so an
    // event from an earlier request, whose tag is older, can be told apart.
    const auto deadline = timers_->now() + kAnswerTime;
    pending_request_ = Pending{sid, signaling::read_ice_servers(doc), deadline};
    deadline_tag_ = ++next_tag_;
    post_at(deadline, backend::Event{backend::ev::Deadline{deadline_tag_}});
    const bool automatic = answerer == Answerer::PermanentAccess;
    // Only a customer-answered request sends the ask message to the server.
    if (!automatic) {
        if (auto sent = out_tx.send(signaling::ask(sid)); !sent) return sent;
    }
    // The optional extra change runs inside the same update, so it lands together with the Asking
    // phase.
    shared_.update([&](state::View& view) {
        view.phase = state::Asking{sid, operator_name, deadline};
        view.auto_accept = automatic;
        if (also) also(view);
    });
    // Permanent access needs nobody's answer: the session starts at once.
    if (automatic) command(state::cmd::Accept{sid}, &out_tx);
    return success();
}

Result<void> Backend::web_request(const json::Value& message, const OutTx& out_tx) {
    // rid is echoed back as received, so the result can be matched to its request; it stays null
    // when the message is not an object or has no rid.
    json::Value rid = nullptr;
    if (message.is_object()) {
        if (auto it = message.find("rid"); it != message.end()) rid = *it;
    }
    const auto given = signaling::string_field(message, "password");
    // The password is checked before busy, so a wrong password is refused and counted even while
    // busy.
    if (!given || *given != session_password_) {
        log::write("Web talebinde yanlış parola");
        if (auto sent = send_web_request_result(out_tx, rid, false, "bad_password", std::nullopt);
            !sent)
            return sent;
        count_wrong_password();
        return success();
    }
    if (busy()) return send_web_request_result(out_tx, rid, false, "busy", std::nullopt);
    // While a support request exists, a second one is refused as "already", with the existing
    // ticket when one is known.
    if (support_request_)
        return send_web_request_result(out_tx, rid, false, "already", support_request_->ticket);

    session_password_failures_ = 0;
    state::cmd::Request request{
        signaling::text_field(message, "company"), signaling::text_field(message, "contact"),
        signaling::text_field(message, "subject"), signaling::text_field(message, "description")};
    log::write("Destek talebi web sayfasından geldi");
    // The request goes through the core's command handler before the success result is sent.
    command(request, &out_tx);
    if (auto sent = send_web_request_result(out_tx, rid, true, "", std::nullopt); !sent)
        return sent;
    shared_.update(
        [](state::View& view) { view.notice = "Destek talebiniz web sayfasından gönderildi."; });
    return success();
}

// Every third wrong password, from connects or web requests, resets the counter and sets a new
// session password with a notice. For example, failures 1 and 2 return early, and the third brings
// the counter to 3 and renews. A correct password or admitted ticket elsewhere in this file resets
// the counter to 0.
void Backend::count_wrong_password() {
    if (++session_password_failures_ < 3) return;
    session_password_failures_ = 0;
    set_password("Çok sayıda yanlış parola denendi; güvenlik için parola yenilendi.");
}

}  // namespace velmar
