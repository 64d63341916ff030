/*
 * Pure helpers for the window: each result comes only from the arguments, and the time is passed
 * in as now rather than read here.
 */
#include "ui/logic.hpp"

#include <chrono>

#include "util/utf8.hpp"

namespace velmar::ui {

// Asking and Connected take precedence over the settings flag, so a request or session replaces
// the settings screen.
Screen choose_screen(const state::Phase& phase, bool settings_open) {
    if (std::holds_alternative<state::Asking>(phase)) return Screen::Request;
    if (std::holds_alternative<state::Connected>(phase)) return Screen::Session;
    return settings_open ? Screen::Settings : Screen::Main;
}

// Splits by bytes, not characters: "123456789" gives "123 456 789". A multi-byte character split
// across two chunks goes through utf8::lenient separately in each.
std::string group3(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (i) out += ' ';
        out += utf8::lenient(text.substr(i, 3));
    }
    return out;
}

// duration_cast truncates, so 2.9 seconds left gives 2.
long long seconds_left(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
}

std::string countdown_text(Clock::time_point deadline, Clock::time_point now) {
    return "Yanıt vermezseniz " + std::to_string(seconds_left(deadline, now)) +
           " saniye içinde otomatik olarak reddedilir.";
}

std::string copy_label(const std::optional<Copied>& copied, std::string_view key,
                       Clock::time_point now) {
    // Only the cell whose key matches changes label. Truncation keeps "Kopyalandı" until the
    // elapsed time reaches a full 2 seconds.
    if (copied && copied->key == key &&
        std::chrono::duration_cast<std::chrono::seconds>(now - copied->at).count() < 2)
        return "Kopyalandı";
    return "Kopyala";
}

std::string without_spaces(std::string_view value) {
    std::string out;
    for (char c : value)
        if (c != ' ') out += c;
    return out;
}

// Counts scalar values, not bytes: "ğ" counts once though it takes two bytes.
bool accepts_another_char(std::string_view text, std::size_t max_chars) {
    return utf8::count_scalars(text) < max_chars;
}

std::string limit_chars(std::string_view text, std::size_t max_chars) {
    return utf8::truncate_scalars(text, max_chars);
}

bool notice_has_folder_link(std::string_view notice) { return notice.starts_with("Dosya alındı"); }

std::string ticket_text(const std::optional<std::uint64_t>& ticket) {
    if (!ticket) return "Talebiniz gönderiliyor…";
    return "Talep no: #" + std::to_string(*ticket) +
           ". Talebiniz destek ekibimize iletildi; bir operatör üstlendiğinde ekranınız "
           "paylaşılacak. Pencereyi kapatmayın.";
}

// A lock takes precedence over access_set.
std::string access_state_text(const state::View& view) {
    const char* state = view.access_locked ? "Geçici olarak kapalı"
                        : view.access_set  ? "Açık"
                                           : "Kapalı";
    return std::string("Sürekli erişim: ") + state;
}

}  // namespace velmar::ui
