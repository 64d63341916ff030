// The text fields' character limit inside the real toolkit, without a window:
// characters typed or pasted into a focused field are cut at the limit,
// counted as Unicode scalar values, and kept byte for byte in every plane.

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "ui/widgets.hpp"
#include "util/utf8.hpp"

namespace velmar::ui {
namespace {

constexpr int paste_key = 'V';

struct Toolkit {
    std::string clipboard;

    Toolkit() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.KeyMap[ImGuiKey_V] = paste_key;
        io.ClipboardUserData = &clipboard;
        io.GetClipboardTextFn = [](void* data) {
            return static_cast<const std::string*>(data)->c_str();
        };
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

    // Ctrl+V with `pasted` on the clipboard, and the frame after it.
    void paste(std::string& text, std::size_t limit, const char* pasted) {
        clipboard = pasted;
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = io.KeysDown[paste_key] = true;
        frame(text, limit);
        io.KeyCtrl = io.KeysDown[paste_key] = false;
        frame(text, limit);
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

// Characters beyond U+FFFF (four UTF-8 bytes) are one character each, as
// typed or pasted; a 16-bit toolkit build would turn each into U+FFFD.
TEST(Field, KeepsCharactersBeyondTheBasicPlane) {
    struct Case {
        bool pasted;
        const char* input;
        std::size_t limit;
        const char* kept;
    };
    const Case cases[] = {
        {false, "Gizli😀Parola", 20, "Gizli😀Parola"},
        {true, "Gizli😀Parola", 20, "Gizli😀Parola"},
        {false, "𝔸😀🇹🇷x", 4, "𝔸😀🇹🇷"},
        {true, "𝔸😀🇹🇷x", 4, "𝔸😀🇹🇷"},
        {true, "a\U0010FFFDb", 3, "a\U0010FFFDb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pasted ? "pasted " : "typed ") + c.input);
        Toolkit tk;
        std::string text;
        tk.frame(text, c.limit, nullptr, true);
        tk.frame(text, c.limit);
        if (c.pasted) {
            tk.paste(text, c.limit, c.input);
        } else {
            tk.frame(text, c.limit, c.input);
            tk.frame(text, c.limit);
        }
        EXPECT_EQ(text, c.kept);
    }
}

}  // namespace
}  // namespace velmar::ui
