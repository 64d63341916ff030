// The window's commands, session passwords and the end of a session.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "access/credential.hpp"
#include "access/identity.hpp"
#include "access/run_key.hpp"
#include "backend/backend.hpp"
#include "backend/password.hpp"
#include "backend/session_task.hpp"
#include "log/log.hpp"
#include "signaling/messages.hpp"
#include "util/overloaded.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace velmar {

namespace {

// Each of the 32 characters takes the low four bits of a fresh random 32-bit value, so a draw of
// 0x1234ABCD yields 'd'.
std::string new_request_key() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 32; ++i) key += kDigits[random::u32() & 0xF];
    return key;
}

// Whitespace-only input becomes nullopt, so the stored identity holds an absent field rather than
// an empty string.
std::optional<std::string> trimmed_or_absent(const std::string& text) {
    std::string t = utf8::trim(text);
    if (t.empty()) return std::nullopt;
    return t;
}

// Ends an enrolment try in the view: the busy flag drops and the result carries the failure text.
// It returns void, so Enroll can return its call directly.
void enroll_failed(state::Shared& shared, const char* text) {
    shared.update([text](state::View& view) {
        view.enrolling = false;
        view.enroll_result = std::make_pair(false, std::string(text));
    });
}

}  // namespace

// out_tx is null while no connection is live, and each branch decides for itself whether it can
// act offline.
void Backend::command(const state::Cmd& cmd, const OutTx* out_tx) {
    namespace cmd_ = state::cmd;
    std::visit(
        Overloaded{
            [&](const cmd_::Accept& c) {
                // A stale or foreign session id, or no live connection, leaves the pending request
                // as it is, so the click is ignored.
                if (!pending_request_ || pending_request_->session_id != c.session_id || !out_tx)
                    return;
                // The request is moved out and cleared before active_ is set, so busy() stays true
                // throughout and a later deadline event finds nothing pending.
                Pending pending = std::move(*pending_request_);
                pending_request_.reset();
                std::string operator_name;
                // The name shown in the Asking phase carries over to Connected; if the phase has
                // already changed, the name is empty.
                const state::View view = shared_.get();
                if (auto* asking = std::get_if<state::Asking>(&view.phase))
                    operator_name = asking->operator_name;
                // The sender stays in active_ so Disconnect can reach the session; the receiver
                // goes to the session task.
                auto [incoming_tx, incoming_rx] = chan::unbounded<session::Incoming>();
                active_ = Active{pending.session_id, std::move(incoming_tx)};
                shared_.update(
                    [&](state::View& view) { view.phase = state::Connected{operator_name}; });
                log::write("Müşteri kabul etti: oturum " + pending.session_id);
                // Starts false and goes to the session task; the task's end comes back on done_tx_
                // and is served as SessionEnded by session_done.
                auto established = std::make_shared<std::atomic<bool>>(false);
                boost::asio::co_spawn(
                    executor_,
                    backend::session_task(pending.session_id, std::move(pending.ice_servers),
                                          *out_tx, std::move(incoming_rx), established, shared_,
                                          done_tx_, session_runner_),
                    boost::asio::detached);
            },
            [&](const cmd_::Reject& c) {
                // A reject for a request that is no longer pending (answered, timed out or dropped
                // while offline) does nothing.
                if (!pending_request_ || pending_request_->session_id != c.session_id) return;
                log::write("Müşteri reddetti: " + c.session_id);
                pending_request_.reset();
                // The server hears the reason only when connected; the window returns to Ready
                // either way.
                if (out_tx) (void)out_tx->send(signaling::reject(c.session_id, "rejected"));
                shared_.update([](state::View& view) { view.phase = state::Ready{}; });
            },
            [&](const cmd_::Disconnect&) {
                if (!active_) return;
                log::write("Müşteri bağlantıyı kesti: " + active_->session_id);
                // Cleared only when the session task reports its end.
                (void)active_->incoming_tx.send(session::incoming::End{});
            },
            [&](const cmd_::NewPassword&) {
                // A new password is refused while a request is pending or a session runs.
                if (busy()) return;
                set_password(std::nullopt);
            },
            [&](const cmd_::SetAccess& c) {
                auto [salt, hash] = access::hash_new(c.access_password);
                Identity identity = load_identity();
                identity.access_salt = std::move(salt);
                identity.access_hash = std::move(hash);
                const bool saved = save_identity(identity).ok();
                log::write(std::string("Sürekli erişim parolası ") +
                           (saved ? "ayarlandı" : "KAYDEDİLEMEDİ"));
                // Autostart is turned on only after a successful save; a failure there is not
                // reported here but shows through enabled() below.
                if (saved) (void)access::run_key::set(true);
                // The guard is left alone: a lock in force stays in force.
                shared_.update([saved](state::View& view) {
                    view.access_set = saved;
                    // Read back from the system rather than taken from set(), so the view shows
                    // what is actually installed.
                    view.autostart_enabled = access::run_key::enabled();
                    view.notice = saved ? "Sürekli erişim parolası kaydedildi. Program bilgisayar "
                                          "açılınca kendiliğinden başlayacak."
                                        : "Parola kaydedilemedi.";
                });
            },
            [&](const cmd_::ClearAccess&) {
                // Clearing leaves the launch agent installed and ignores a failed save; the view
                // reports access off regardless.
                Identity identity = load_identity();
                identity.access_salt.reset();
                identity.access_hash.reset();
                (void)save_identity(identity);
                log::write("Sürekli erişim kapatıldı");
                shared_.update([](state::View& view) {
                    view.access_set = false;
                    view.notice = "Sürekli erişim kapatıldı.";
                });
            },
            [&](const cmd_::SetAutostart& c) {
                // The view is re-read from the installed state, so a failed change leaves it
                // showing the old value.
                const bool ok = access::run_key::set(c.autostart_enabled);
                log::write(std::string("Mac açılışında başlat: ") +
                           (c.autostart_enabled ? "true" : "false") + " (" +
                           (ok ? "tamam" : "BAŞARISIZ") + ")");
                shared_.update(
                    [](state::View& view) { view.autostart_enabled = access::run_key::enabled(); });
            },
            [&](const cmd_::Request& c) {
                if (!out_tx) {
                    shared_.update([](state::View& view) {
                        view.notice =
                            "Sunucuya bağlı değil; talep gönderilemedi. Birazdan tekrar deneyin.";
                    });
                    return;
                }
                // A fresh key replaces any earlier request; its ticket stays unknown until the
                // server answers.
                const std::string key = new_request_key();
                support_request_ = SupportRequest{std::nullopt, key};
                Identity identity = load_identity();
                // Trimmed values are remembered for the next form, while the message carries the
                // fields exactly as typed.
                identity.company = trimmed_or_absent(c.company);
                identity.contact = trimmed_or_absent(c.contact);
                (void)save_identity(identity);
                (void)out_tx->send(
                    signaling::request(c.company, c.contact, c.subject, c.description, key));
                log::write("Destek talebi gönderildi");
                shared_.update([&](state::View& view) {
                    // The view marks a request as open with no ticket number yet and clears any
                    // earlier notice.
                    view.support_request =
                        state::SupportRequestState(std::optional<std::uint64_t>());
                    view.notice.reset();
                    view.form_company = c.company;
                    view.form_contact = c.contact;
                });
            },
            [&](const cmd_::CancelRequest&) {
                // Local state is dropped even offline; the server is told only when a connection
                // is live.
                if (out_tx) (void)out_tx->send(signaling::request_cancel());
                support_request_.reset();
                shared_.update([](state::View& view) { view.support_request.reset(); });
            },
            [&](const cmd_::Enroll& c) {
                // Checks run in order: connection, a stored access password, a matching entered
                // access password, then a non-empty registration password; the first that fails is
                // shown.
                const auto& form = c.form;
                if (!out_tx)
                    return enroll_failed(shared_, "Sunucuya bağlı değil; birazdan tekrar deneyin.");
                const Identity identity = load_identity();
                if (!identity.access_salt || !identity.access_hash)
                    return enroll_failed(shared_, "Önce sürekli erişim parolası belirleyin.");
                if (!access::verify(form.access_password, *identity.access_salt,
                                    *identity.access_hash))
                    return enroll_failed(shared_,
                                         "Sürekli erişim parolası bu bilgisayardakiyle eşleşmedi.");
                if (form.registration_password.empty())
                    return enroll_failed(shared_,
                                         "Kayıt parolasını girin (destek ekibinden alınır).");
                (void)out_tx->send(
                    signaling::enroll(utf8::trim(form.device_name), utf8::trim(form.group_name),
                                      form.access_password, form.registration_password));
                log::write("Cihaz listesine kayıt istendi");
                shared_.update([](state::View& view) {
                    // If the connection ends before an answer, end_attempt clears this flag.
                    view.enrolling = true;
                    view.enroll_result.reset();
                });
            },
        },
        cmd);
}

// An end report for a session that is not the active one is ignored, so a late or duplicate report
// cannot clear a newer session.
void Backend::session_done(const std::string& session_id, bool established) {
    if (!active_ || active_->session_id != session_id) return;
    active_.reset();
    // A session password admits at most one session that came up.
    if (established) set_password(std::nullopt);
    shared_.update([](state::View& view) { view.phase = state::Ready{}; });
}

// Replaces the password in the core and the view in one update; a nullopt notice clears whatever
// notice was shown.
void Backend::set_password(std::optional<std::string> notice) {
    session_password_ = new_password();
    shared_.update([&](state::View& view) {
        view.session_password = session_password_;
        view.notice = notice;
    });
}

}  // namespace velmar
