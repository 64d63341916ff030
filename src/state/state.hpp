#pragma once
// What the customer window and the agent core share: the displayed view, the
// window's GUI context (only to ask for repaints) and the commands the window
// sends to the core.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmar::state {

using Instant = std::chrono::steady_clock::time_point;

struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Ready {
    bool operator==(const Ready&) const = default;
};
struct Asking {
    std::string session_id;
    std::string operator_name;
    Instant deadline;  // 60 seconds after the request arrived
    bool operator==(const Asking&) const = default;
};
struct Connected {
    std::string operator_name;
    bool operator==(const Connected&) const = default;
};
struct Unreachable {
    bool operator==(const Unreachable&) const = default;
};
using Phase = std::variant<Connecting, Ready, Asking, Connected, Unreachable>;

// Absent; sent without a ticket yet (inner nullopt); or the ticket number.
using SupportRequestState = std::optional<std::optional<std::uint64_t>>;

struct View {
    std::optional<std::string> agent_id;
    std::string session_password;
    Phase phase = Connecting{};
    std::optional<std::string> notice;
    std::string form_company;
    std::string form_contact;
    std::optional<std::pair<bool, std::string>> enroll_result;
    SupportRequestState support_request;
    bool access_set = false;
    bool access_locked = false;
    bool autostart_enabled = false;
    bool auto_accept = false;
    bool enrolling = false;
};

struct EnrollForm {
    std::string device_name;
    std::string group_name;
    std::string access_password;
    std::string registration_password;
};

namespace cmd {
struct Accept {
    std::string session_id;
};
struct Reject {
    std::string session_id;
};
struct Disconnect {};
struct NewPassword {};
struct SetAccess {
    std::string access_password;
};
struct ClearAccess {};
struct SetAutostart {
    bool autostart_enabled;
};
struct Request {
    std::string company;
    std::string contact;
    std::string subject;
    std::string description;
};
struct CancelRequest {};
struct Enroll {
    EnrollForm form;
};
}  // namespace cmd

using Cmd = std::variant<cmd::Accept, cmd::Reject, cmd::Disconnect, cmd::NewPassword,
                         cmd::SetAccess, cmd::ClearAccess, cmd::SetAutostart, cmd::Request,
                         cmd::CancelRequest, cmd::Enroll>;

// The window's GUI context as the core sees it: something that can be asked,
// from any thread, to redraw soon.
class GuiContext {
  public:
    virtual ~GuiContext() = default;
    virtual void request_repaint() = 0;
};

// Cheap to copy; every copy refers to the same view and context slot.
class Shared {
  public:
    // Builds the view from the five start-up values; every other field starts initial.
    static Shared create(std::string session_password, bool access_set, bool autostart_enabled,
                         std::string form_company, std::string form_contact);

    View get() const;
    void set_ctx(std::shared_ptr<GuiContext> ctx);

    // Applies `change` under the view lock, releases it, then asks the window
    // to repaint (always, even when nothing changed).
    template <class F>
    void update(F&& change) {
        {
            std::lock_guard lock(parts_->view_mutex);
            change(parts_->view);
        }
        repaint();
    }

  private:
    struct Parts {
        std::mutex view_mutex;
        View view;
        std::mutex ctx_mutex;
        std::shared_ptr<GuiContext> ctx;
    };
    void repaint();

    std::shared_ptr<Parts> parts_;
};

}  // namespace velmar::state
