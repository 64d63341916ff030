#pragma once
// The window's decisions that need no drawing: which screen, the countdown,
// the copy label, text limits. Pure functions, tested as tables.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "state/state.hpp"
#include "ui/shell.hpp"

namespace velmar::ui {

enum class Screen { Request, Session, Settings, Main };

// The central area's content for a phase and the settings flag.
Screen choose_screen(const state::Phase& phase, bool settings_open);

// The text's bytes in chunks of three (the last may be shorter), each decoded
// leniently, joined by single spaces.
std::string group3(std::string_view text);

// Whole seconds from `now` until `deadline`, 0 once it has passed.
long long seconds_left(Clock::time_point deadline, Clock::time_point now);
std::string countdown_text(Clock::time_point deadline, Clock::time_point now);

// The copy button's state: which cell ("id" or "pw") and when.
struct Copied {
    std::string key;
    Clock::time_point at;
};
// "Kopyalandı" for less than two whole seconds after this cell's copy, else "Kopyala".
std::string copy_label(const std::optional<Copied>& copied, std::string_view key,
                       Clock::time_point now);
// What goes on the clipboard: the value without its spaces.
std::string without_spaces(std::string_view value);

// True when `text` may grow by one character within `max_chars` Unicode
// scalar values.
bool accepts_another_char(std::string_view text, std::size_t max_chars);
// Cuts `text` to `max_chars` Unicode scalar values (a paste may overshoot).
std::string limit_chars(std::string_view text, std::size_t max_chars);

// "Dosya alındı" notices get the folder link.
bool notice_has_folder_link(std::string_view notice);

// The support-request ticket line of a pending request.
std::string ticket_text(const std::optional<std::uint64_t>& ticket);

// The bottom row's state of permanent access.
std::string access_state_text(const state::View& view);

}  // namespace velmar::ui
