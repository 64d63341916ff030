#pragma once
// Drawing helpers that every screen uses. They draw into the current
// toolkit window; sizes are in points.

#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "ui/style.hpp"

namespace velmar::ui {

// A button description that the caller places (see `button`).
struct ButtonLook {
    std::string text;
    Family family = Family::Proportional;
    float size = 16.0f;
    ImU32 text_colour = rgb(colour::text);
    ImU32 fill = rgb(colour::white);
    // A border of its own in every state; otherwise the theme's borders.
    std::optional<ImU32> border;
    float rounding = 8.0f;
    ImVec2 min_size{0.0f, 44.0f};
};

ButtonLook primary(std::string text);
ButtonLook secondary(std::string text);

// Places the button; `width` 0 gives its natural width. True on a click.
bool button(const ButtonLook& look, float width = 0.0f, bool enabled = true);
// The button's size before placing it.
ImVec2 button_size(const ButtonLook& look, float width = 0.0f);

// A vertical gap of `points` between the previous item and the next one.
void space(float points);
// The width available to the current column or card.
float avail();

// A wrapping label.
void label(const std::string& text, float size, ImU32 colour = rgb(colour::text),
           Family family = Family::Proportional);
// A text link; true on a click.
bool link(const std::string& text, float size, ImU32 colour);

// A row with a coloured dot and a wrapping text.
void status_line(ImU32 colour, const std::string& text);
// A grey wrapping note at the bottom of a screen.
void footer(const std::string& text);

// Single-line text field filling the available width; at most `max_chars`
// Unicode scalar values (0: no limit). True when the text changed.
bool field(const char* id, std::string& text, std::size_t max_chars, const char* hint = nullptr);
bool password_field(const char* id, std::string& text);
bool multiline_field(const char* id, std::string& text, std::size_t max_chars, int rows);

// A framed card around what is drawn while it lives; the content spans the
// card's inner width.
class Card {
  public:
    Card(ImU32 fill, ImU32 border, float border_width, float margin);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

  private:
    ImDrawList* list_;
    ImU32 fill_, border_;
    float border_width_, margin_, width_;
    ImVec2 start_;
};

// Two columns of equal width; each draws with its own available width.
template <class Left, class Right>
void columns2(Left&& left, Right&& right) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float w = (avail() - gap) / 2.0f;
    const ImVec2 start = ImGui::GetCursorPos();
    float bottom = start.y;
    for (int i = 0; i < 2; ++i) {
        // Placed by position, not on the same line: the right column must not
        // take the left one's text baseline.
        ImGui::SetCursorPos(ImVec2(start.x + (i ? w + gap : 0.0f), start.y));
        ImGui::BeginGroup();
        ImGui::PushItemWidth(w);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        if (i)
            right();
        else
            left();
        ImGui::PopTextWrapPos();
        ImGui::PopItemWidth();
        ImGui::EndGroup();
        bottom = std::max(bottom, ImGui::GetCursorPosY());
    }
    ImGui::SetCursorPos(ImVec2(start.x, bottom));
}

}  // namespace velmar::ui
