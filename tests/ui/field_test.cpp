// The text fields' character limit inside the real toolkit, without a window:
// characters typed into a focused field are cut at the limit, counted as
// Unicode scalar values.

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "ui/widgets.hpp"
#include "util/utf8.hpp"

namespace velmar::ui {
namespace {

struct Toolkit {
    Toolkit() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(440, 700);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Toolkit() { ImGui::DestroyContext(); }

    // One frame with the field; `focus` puts the keyboard on it.
    void frame(std::string& text, std::size_t limit, const char* typed = nullptr,
               bool focus = false) {
        if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        ImGui::Begin("t");
        ImGui::PushItemWidth(300);
        if (focus) ImGui::SetKeyboardFocusHere();
        field("f", text, limit);
        ImGui::PopItemWidth();
        ImGui::End();
        ImGui::Render();
    }
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Field, LimitCountsCharactersNotBytes) {
    Toolkit tk;
    std::string text;
    tk.frame(text, 200, nullptr, true);
    tk.frame(text, 200);
    // 201 two-byte letters in one go: the field keeps 200 (400 bytes).
    tk.frame(text, 200, repeat("ş", 201).c_str());
    tk.frame(text, 200);
    EXPECT_EQ(text, repeat("ş", 200));
    // Full: a further letter is refused.
    tk.frame(text, 200, "a");
    tk.frame(text, 200);
    EXPECT_EQ(utf8::count_scalars(text), 200u);
    EXPECT_EQ(text, repeat("ş", 200));
}

TEST(Field, TypingStopsAtTheLimitOneLetterAtATime) {
    Toolkit tk;
    std::string text;
    tk.frame(text, 3, nullptr, true);
    tk.frame(text, 3);
    for (const char* letter : {"ç", "a", "ğ", "ı", "x"}) tk.frame(text, 3, letter);
    tk.frame(text, 3);
    EXPECT_EQ(text, "çağ");
}

}  // namespace
}  // namespace velmar::ui
