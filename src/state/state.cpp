/*
 * Creates the shared view and the context slot, each guarded by its own mutex: get copies the view
 * under view_mutex, while set_ctx swaps the context and repaint calls it under ctx_mutex. Since
 * update releases view_mutex before it calls repaint, the two locks are not held at the same time
 * there.
 */
#include "state/state.hpp"

namespace velmar::state {

Shared Shared::create(std::string session_password, bool access_set, bool autostart_enabled,
                      std::string form_company, std::string form_contact) {
    Shared s;
    s.parts_ = std::make_shared<Parts>();
    View& v = s.parts_->view;
    v.session_password = std::move(session_password);
    v.access_set = access_set;
    v.autostart_enabled = autostart_enabled;
    v.form_company = std::move(form_company);
    v.form_contact = std::move(form_contact);
    return s;
}

View Shared::get() const {
    std::lock_guard lock(parts_->view_mutex);
    return parts_->view;
}

void Shared::set_ctx(std::shared_ptr<GuiContext> ctx) {
    std::shared_ptr<GuiContext> old;
    {
        std::lock_guard lock(parts_->ctx_mutex);
        old = std::exchange(parts_->ctx, std::move(ctx));
    }
    // `old` is released here, outside the lock.
}

void Shared::repaint() {
    std::lock_guard lock(parts_->ctx_mutex);
    if (parts_->ctx) parts_->ctx->request_repaint();
}

}  // namespace velmar::state
