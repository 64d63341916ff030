/*
 * Runs one accepted session through the supplied runner and then always closes it on both sides.
 * The runner's result, or an error built from a thrown exception, decides the server message: bye
 * on success, bye_failed with the error text on failure. The core is always told through done_tx
 * with a SessionEnd carrying the session id and the established flag. That flag is read only after
 * the runner has finished, so it reports how far this session got.
 */
#include "backend/session_task.hpp"

#include <exception>

#include "log/log.hpp"
#include "signaling/messages.hpp"

namespace velmar::backend {

boost::asio::awaitable<void> session_task(std::string session_id,
                                          std::vector<session::IceServer> ice_servers,
                                          chan::Sender<std::string> out_tx,
                                          chan::Receiver<session::Incoming> incoming_rx,
                                          session::Established established, state::Shared shared,
                                          chan::Sender<SessionEnd> done_tx, SessionRunner runner) {
    Result<void> result = success();
    try {
        // Built outside the co_await: no temporaries inside it (GCC 12).
        auto task = runner(session_id, std::move(ice_servers), out_tx, std::move(incoming_rx),
                           established, shared);
        result = co_await std::move(task);
    } catch (const std::exception& e) {
        // A session that throws must still be reported, or the core would
        // stay "connected" for good.
        result = Error(e.what());
    }
    // Read once and used both for the log and for the SessionEnd, so both report the same value.
    const bool reached = established->load();
    if (!result) {
        const std::string text = result.error().text();
        log::write("OTURUM HATASI " + session_id + ": " + text);
        // Only a failure reaches the user as a notice; a normal end is only logged.
        shared.update([&](state::View& view) { view.notice = "Bağlantı kurulamadı: " + text; });
        (void)out_tx.send(signaling::bye_failed(session_id, text));
    } else {
        log::write("Oturum bitti: " + session_id + " (kuruldu: " + (reached ? "true" : "false") +
                   ")");
        (void)out_tx.send(signaling::bye(session_id));
    }
    (void)done_tx.send(SessionEnd{session_id, reached});
}

}  // namespace velmar::backend
