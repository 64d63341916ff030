#include "operator/window_events.hpp"

#include <gtest/gtest.h>

#include "operator/keyhook.hpp"
#include "operator/notifications.hpp"

namespace velmar::console {
namespace {

TEST(Notification, BodyIsEscapedOnlyForMarkupServersAndTheTitleNever) {
    const std::string title = "<b>Talep</b> & 'ş'";
    const std::string body = "Çıkış'ı <i>seçin</i> & \"sonra\"";
    const auto plain = notification_text(title, body, false);
    EXPECT_EQ(plain.summary, title);
    EXPECT_EQ(plain.body, body);
    const auto markup = notification_text(title, body, true);
    EXPECT_EQ(markup.summary, title);
    EXPECT_EQ(markup.body, "Çıkış&apos;ı &lt;i&gt;seçin&lt;/i&gt; &amp; &quot;sonra&quot;");
}

TEST(BackgroundNotice, IsTheOneSentence) {
    EXPECT_EQ(std::string(kBackgroundTitle) + "|" + kBackgroundBody,
              "Velmar arka planda|Yeni talepler için bildirim almaya devam edeceksiniz. "
              "Kapatmak için menü çubuğundaki simgeden Çıkış'ı seçin.");
}

TEST(Close, HidesWithTheNoticeOnceAndClosesAfterQuit) {
    QUITTING = TOLD_TRAY = false;
    keyhook::CAPTURE = true;
    auto first = on_close_requested();
    EXPECT_FALSE(first.close);
    EXPECT_TRUE(first.notice);
    EXPECT_FALSE(keyhook::CAPTURE);  // the page must ask again after the window is back
    keyhook::CAPTURE = true;
    auto second = on_close_requested();
    EXPECT_FALSE(second.close);
    EXPECT_FALSE(second.notice);
    EXPECT_FALSE(keyhook::CAPTURE);
    keyhook::CAPTURE = true;
    prepare_quit();
    EXPECT_TRUE(QUITTING);
    EXPECT_FALSE(keyhook::CAPTURE);
    EXPECT_TRUE(on_close_requested().close);
    QUITTING = TOLD_TRAY = false;
}

}  // namespace
}  // namespace velmar::console
