/*
 * Provides the drawing helpers every screen shares on top of Dear ImGui: hand-painted buttons and
 * links laid over invisible buttons, labels, status rows, length-capped text fields and a framed
 * card. Every text field goes through `limited`, which applies a scoped field style and, when a
 * cap is set, a callback that enforces it. `Card` splits the window's draw list: content drawn
 * while it lives goes into the upper channel, and its destructor paints the frame into the lower
 * one once the content height is known.
 */
#include "ui/widgets.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui_stdlib.h>

#include "ui/logic.hpp"

namespace velmar::ui {

namespace {

// Added on each side of the text when a button's natural size is worked out.
const ImVec2 button_padding{14.0f, 4.0f};

ImVec2 text_size(ImFont* f, const std::string& text) {
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, text.c_str());
}

// Handed to the callback through UserData; `text` points at the bound string, which during a
// character filter still holds the text before the new character.
struct Limit {
    std::size_t max;
    const std::string* text;  // the text as it stood before this character
};

// Returning 1 from the character filter rejects that character; the edit branch instead deletes
// every byte past the length of what `limit_chars` kept, which catches pastes.
int limit_callback(ImGuiInputTextCallbackData* d) {
    const auto& limit = *static_cast<const Limit*>(d->UserData);
    const std::size_t max = limit.max;
    if (d->EventFlag == ImGuiInputTextFlags_CallbackCharFilter)
        return accepts_another_char(*limit.text, max) ? 0 : 1;
    if (d->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        // A paste can bring more than one character: cut the overshoot.
        const std::string kept = limit_chars(std::string_view(d->Buf, d->BufTextLen), max);
        if (static_cast<int>(kept.size()) < d->BufTextLen)
            d->DeleteChars(static_cast<int>(kept.size()),
                           d->BufTextLen - static_cast<int>(kept.size()));
    }
    return 0;
}

// The field style around a toolkit text box.
struct FieldStyle {
    // Pushes four colours, three style variables and one font; the destructor pops exactly these
    // counts, so both must change together.
    FieldStyle() {
        ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb(colour::light_bg));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, rgb(colour::light_bg));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, rgb(colour::light_bg));
        ImGui::PushStyleColor(ImGuiCol_Border, rgb(colour::border));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 8.0f));
        ImGui::PushFont(font(Family::Proportional, body_size));
    }
    // Runs after the text box was submitted, so IsItemActive refers to that box.
    ~FieldStyle() {
        // The focus outline of a field being edited.
        if (ImGui::IsItemActive())
            ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                rgb(colour::orange), 6.0f, 0, 2.0f);
        ImGui::PopFont();
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor(4);
    }
};

// With `max_chars` 0 no callback is installed and the text is uncapped.
bool limited(const char* id, std::string& text, std::size_t max_chars, const char* hint,
             ImGuiInputTextFlags flags, int rows) {
    FieldStyle style;
    // Scopes the shared "##f" label so several fields in one window get distinct IDs.
    ImGui::PushID(id);
    // Lives on the stack through the InputText call, the only time the callback can read it.
    Limit limit{max_chars, &text};
    ImGuiInputTextCallback cb = nullptr;
    void* data = nullptr;
    if (max_chars) {
        flags |= ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
        cb = limit_callback;
        data = &limit;
    }
    bool changed;
    if (rows > 1) {
        // Rows times the font size plus the 8-point top and bottom padding set by FieldStyle:
        // three rows of a 15-point font give 45 + 16 = 61.
        const float h = ImGui::GetFontSize() * static_cast<float>(rows) +
                        ImGui::GetStyle().FramePadding.y * 2.0f;
        changed = ImGui::InputTextMultiline("##f", &text, ImVec2(avail(), h), flags, cb, data);
    } else {
        ImGui::SetNextItemWidth(avail());
        changed = hint ? ImGui::InputTextWithHint("##f", hint, &text, flags, cb, data)
                       : ImGui::InputText("##f", &text, flags, cb, data);
    }
    ImGui::PopID();
    return changed;
}

}  // namespace

ButtonLook primary(std::string text) {
    ButtonLook b;
    b.text = std::move(text);
    b.family = Family::Bold;
    b.fill = rgb(colour::orange);
    return b;
}

ButtonLook secondary(std::string text) {
    ButtonLook b;
    b.text = std::move(text);
    b.border = rgb(colour::border);
    return b;
}

// A 60-point-wide text with `width` 0 gives 60 + 28 = 88, unless `min_size.x` is larger; the
// height is at least 44 by default.
ImVec2 button_size(const ButtonLook& look, float width) {
    const ImVec2 ts = text_size(font(look.family, look.size), look.text);
    return {std::max({width, ts.x + button_padding.x * 2.0f, look.min_size.x}),
            std::max(look.min_size.y, ts.y + button_padding.y * 2.0f)};
}

bool button(const ButtonLook& look, float width, bool enabled) {
    const ImVec2 size = button_size(look, width);
    ImGui::BeginDisabled(!enabled);
    // The ID is the text, so two buttons with the same text in one ID scope share input state.
    ImGui::PushID(look.text.c_str());
    const bool clicked = ImGui::InvisibleButton("##b", size);
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // GetColorU32 applies the disabled fade.
    dl->AddRectFilled(a, b, ImGui::GetColorU32(look.fill), look.rounding);
    // Without a border of its own, pressing shows a 2-point orange stroke and hovering a grey one.
    ImU32 stroke = rgb(colour::border);
    float stroke_w = 1.0f;
    if (look.border) {
        stroke = *look.border;
    } else if (active) {
        stroke = rgb(colour::orange), stroke_w = 2.0f;
    } else if (hovered) {
        stroke = rgb(colour::grey);
    }
    // Only for an enabled button, so a disabled one keeps its own border colour.
    if (look.border && enabled && (hovered || active)) {
        // A button with its own border still shows the pointer and the press.
        stroke = active ? rgb(colour::orange) : rgb(colour::grey);
        stroke_w = active ? 2.0f : 1.0f;
    }
    dl->AddRect(a, b, ImGui::GetColorU32(stroke), look.rounding, 0, stroke_w);
    ImFont* f = font(look.family, look.size);
    const ImVec2 ts = text_size(f, look.text);
    dl->AddText(f, f->FontSize, ImVec2(a.x + (size.x - ts.x) * 0.5f, a.y + (size.y - ts.y) * 0.5f),
                ImGui::GetColorU32(look.text_colour), look.text.c_str());
    if (hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::EndDisabled();
    return clicked && enabled;
}

void space(float points) {
    // The layout already adds ItemSpacing.y after the dummy; with spacing 4, asking for 14 gives a
    // 10-point dummy, and asking for less than the spacing leaves just the spacing.
    ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)));
}

// Returns the width pushed by Card or columns2.
float avail() { return ImGui::CalcItemWidth(); }

void label(const std::string& text, float size, ImU32 colour, Family family) {
    ImGui::PushFont(font(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The underline sits at the text's bottom edge and is drawn only while hovered.
bool link(const std::string& text, float size, ImU32 colour) {
    ImFont* f = font(Family::Proportional, size);
    const ImVec2 ts = text_size(f, text);
    ImGui::PushID(text.c_str());
    const bool clicked = ImGui::InvisibleButton("##l", ts);
    ImGui::PopID();
    const ImVec2 a = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(f, f->FontSize, a, colour, text.c_str());
    if (ImGui::IsItemHovered()) {
        dl->AddLine(ImVec2(a.x, a.y + ts.y), ImVec2(a.x + ts.x, a.y + ts.y), colour, 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return clicked;
}

void status_line(ImU32 colour, const std::string& text) {
    constexpr float interact = 18.0f;  // the toolkit's interactive height
    ImFont* f = font(Family::Proportional, 14.0f);
    // An 18-point row with a 14-point font moves the text down by 2 so it is centred on the dot.
    const float row = std::max(interact, f->FontSize);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(10.0f, row));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 5.0f, p.y + row * 0.5f), 5.0f, colour);
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row - f->FontSize) * 0.5f);
    label(text, 14.0f);
}

void footer(const std::string& text) {
    space(14.0f);
    label(text, 12.5f, rgb(colour::grey));
}

bool field(const char* id, std::string& text, std::size_t max_chars, const char* hint) {
    return limited(id, text, max_chars, hint, 0, 1);
}

bool password_field(const char* id, std::string& text) {
    return limited(id, text, 0, nullptr, ImGuiInputTextFlags_Password, 1);
}

bool multiline_field(const char* id, std::string& text, std::size_t max_chars, int rows) {
    return limited(id, text, max_chars, nullptr, 0, rows);
}

// Captures the available width and start position; content is indented by `margin` and both item
// width and wrap position shrink by twice the margin.
Card::Card(ImU32 fill, ImU32 border, float border_width, float margin)
    : list_(ImGui::GetWindowDrawList()),
      fill_(fill),
      border_(border),
      border_width_(border_width),
      margin_(margin),
      width_(avail()),
      start_(ImGui::GetCursorScreenPos()) {
    // Content draws into channel 1 so the frame drawn later in channel 0 lands underneath.
    list_->ChannelsSplit(2);
    list_->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + margin_, start_.y + margin_));
    ImGui::BeginGroup();
    const float inner = width_ - 2.0f * margin_;
    ImGui::PushItemWidth(inner);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
}

Card::~Card() {
    ImGui::PopTextWrapPos();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // Bottom is the content group's bottom plus the margin.
    const ImVec2 end(start_.x + width_, ImGui::GetItemRectMax().y + margin_);
    list_->ChannelsSetCurrent(0);
    list_->AddRectFilled(start_, end, fill_, 10.0f);
    // The border is inset by half its width so the stroke stays inside the filled area.
    const float h = border_width_ * 0.5f;
    list_->AddRect(ImVec2(start_.x + h, start_.y + h), ImVec2(end.x - h, end.y - h), border_, 10.0f,
                   0, border_width_);
    list_->ChannelsMerge();
    // Returns to the card's start and reserves its whole size so the next item is placed below the
    // card.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, end.y - start_.y));
}

}  // namespace velmar::ui
