/*
 * Checks the pure helpers of the UI logic. They cover which screen a phase and the settings flag
 * pick, and how an ID is split into three-byte groups. They also cover how a deadline becomes
 * whole seconds and a countdown sentence, how long a copy button keeps its copied label, and how
 * input limits count characters rather than bytes. The rest check the texts for notices, tickets
 * and the access state. Each helper takes its time point as an argument, so a default-constructed
 * Clock time point serves as a fixed now and no test sleeps.
 */
#include "ui/logic.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velmar::ui {
namespace {

using namespace std::chrono_literals;

// An incoming request always shows the request screen and a live session always shows the session
// screen, whatever the flag; only the other phases let the settings flag choose between settings
// and main.
TEST(Screen, ChosenByPhaseAndSettingsFlag) {
    const state::Asking asking{"s1", "Ayşe", {}};
    struct Case {
        state::Phase phase;
        bool settings_open;
        Screen want;
    } cases[] = {
        {asking, false, Screen::Request},
        {asking, true, Screen::Request},
        {state::Connected{"Ayşe"}, false, Screen::Session},
        {state::Connected{"Ayşe"}, true, Screen::Session},
        {state::Connecting{}, true, Screen::Settings},
        {state::Ready{}, true, Screen::Settings},
        {state::Unreachable{}, true, Screen::Settings},
        {state::Connecting{}, false, Screen::Main},
        {state::Ready{}, false, Screen::Main},
        {state::Unreachable{}, false, Screen::Main},
    };
    // The phase's variant index is streamed on failure, so the failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(choose_screen(c.phase, c.settings_open), c.want) << c.phase.index();
}

TEST(Group3, ThreeBytesAGroup) {
    EXPECT_EQ(group3("123456789"), "123 456 789");
    // Seven digits leave a last group of one: 123, 456, then 7.
    EXPECT_EQ(group3("1234567"), "123 456 7");
    EXPECT_EQ(group3("012345"), "012 345");
    EXPECT_EQ(group3(""), "");
    // Bytes, not letters: a split letter decodes leniently on both sides.
    EXPECT_EQ(group3("aşb"), "aş b");
    // Here 'ş' takes the third and fourth bytes, so the first group of three ends inside it; each
    // half is ill-formed alone and becomes one replacement on either side of the space.
    EXPECT_EQ(group3("abş"), "ab\xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST(Countdown, WholeSecondsLeftAndZeroAfterTheDeadline) {
    const Clock::time_point now{};
    EXPECT_EQ(seconds_left(now + 60s, now), 60);
    // Seconds are truncated, not rounded: 59.999 s gives 59 and 0.999 s gives 0, and a deadline
    // already past gives 0 rather than a negative count.
    EXPECT_EQ(seconds_left(now + 59999ms, now), 59);
    EXPECT_EQ(seconds_left(now + 999ms, now), 0);
    EXPECT_EQ(seconds_left(now - 5s, now), 0);
    // 42.5 s left shows as 42 in the sentence.
    EXPECT_EQ(countdown_text(now + 42500ms, now),
              "Yanıt vermezseniz 42 saniye içinde otomatik olarak reddedilir.");
}

TEST(CopyLabel, CopiedForTwoWholeSecondsOnlyInItsOwnCell) {
    const Clock::time_point t{};
    const std::optional<Copied> copied = Copied{"id", t};
    EXPECT_EQ(copy_label(copied, "id", t), "Kopyalandı");
    // The copied label holds up to but not including two seconds after the copy: 1999 ms still
    // shows it, 2 s returns to the plain label.
    EXPECT_EQ(copy_label(copied, "id", t + 1999ms), "Kopyalandı");
    EXPECT_EQ(copy_label(copied, "id", t + 2s), "Kopyala");
    // A copy recorded for another cell leaves this cell's label plain, as does no copy at all.
    EXPECT_EQ(copy_label(copied, "pw", t), "Kopyala");
    EXPECT_EQ(copy_label(std::nullopt, "id", t), "Kopyala");
    // without_spaces undoes group3's grouping.
    EXPECT_EQ(without_spaces("123 456 789"), "123456789");
}

TEST(Limits, CountCharactersNotBytes) {
    const std::string sh199 = [] {
        std::string s;
        for (int i = 0; i < 199; ++i) s += "ş";
        return s;
    }();
    EXPECT_TRUE(accepts_another_char(sh199, 200));  // 398 bytes, 199 letters
    // At 200 letters, whether two-byte or one-byte, nothing more is accepted.
    EXPECT_FALSE(accepts_another_char(sh199 + "ş", 200));
    EXPECT_FALSE(accepts_another_char(std::string(200, 'a'), 200));
    // limit_chars keeps the first 200 letters and drops the rest, never cutting inside a letter:
    // 'ağaç' cut at 3 keeps 'ağa', four bytes.
    EXPECT_EQ(limit_chars(sh199 + "şşş", 200), sh199 + "ş");
    EXPECT_EQ(limit_chars("ağaç", 3), "ağa");
    EXPECT_EQ(limit_chars("kısa", 100), "kısa");
}

TEST(Texts, NoticeLinkTicketAndAccessState) {
    // The link is recognised by the notice's leading text, so a cut-off prefix or another notice
    // has none.
    EXPECT_TRUE(notice_has_folder_link("Dosya alındı: a.txt (İndirilenler › Velmar)"));
    EXPECT_FALSE(notice_has_folder_link("Dosya alınd"));  // shorter than the prefix
    EXPECT_FALSE(notice_has_folder_link("Pano güncellendi"));
    // With no ticket number yet the text says the request is still being sent; with one, it names
    // the number.
    EXPECT_EQ(ticket_text(std::nullopt), "Talebiniz gönderiliyor…");
    EXPECT_TRUE(ticket_text(1234).starts_with("Talep no: #1234. Talebiniz destek"));

    state::View v;
    EXPECT_EQ(access_state_text(v), "Sürekli erişim: Kapalı");
    v.access_set = true;
    EXPECT_EQ(access_state_text(v), "Sürekli erişim: Açık");
    // The locked flag outranks the set flag: once locked, the temporarily-off text shows whether
    // or not access is set.
    v.access_locked = true;
    EXPECT_EQ(access_state_text(v), "Sürekli erişim: Geçici olarak kapalı");
    v.access_set = false;
    EXPECT_EQ(access_state_text(v), "Sürekli erişim: Geçici olarak kapalı");
}

}  // namespace
}  // namespace velmar::ui
