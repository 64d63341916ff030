#include "ui/watcher.hpp"

#include <system_error>
#include <thread>
#include <variant>

#include "ui/tray.hpp"

namespace velmar::tray {

bool watch_once(const state::Shared& shared, ui::AppControl& app) {
    // While the window is up it brings itself forward: only the flag is read.
    if (!HIDDEN.load()) return false;
    if (!std::holds_alternative<state::Asking>(shared.get().phase)) return false;
    show(app);
    // The window's frame for this request may have run while it was hidden,
    // so flag it here too.
    ui::on_main(app, [&app] { app.request_attention(); });
    // No change to the view: this only wakes the window for a frame.
    state::Shared copy = shared;
    copy.update([](state::View&) {});
    return true;
}

Result<void> watch(state::Shared shared, std::shared_ptr<ui::AppControl> app,
                   std::chrono::milliseconds period) {
    try {
        std::thread([shared = std::move(shared), app = std::move(app), period] {
            for (;;) {
                std::this_thread::sleep_for(period);
                watch_once(shared, *app);
            }
        }).detach();
    } catch (const std::system_error& e) {
        return Error(e.what()).with_context("Menü çubuğu izleyicisi başlatılamadı");
    }
    return success();
}

}  // namespace velmar::tray
