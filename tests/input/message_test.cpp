// Reading the operator's messages on the "input" channel.

#include "input/message.hpp"

#include <gtest/gtest.h>

namespace velmar::input {
namespace {

TEST(InputMessage, ReadsEveryType) {
    auto mm = read_message(R"({"t":"mm","x":1,"y":0.25})");
    ASSERT_TRUE(mm);
    auto& move = std::get<InputMsg::MouseMove>(mm->value);
    EXPECT_EQ(move.x, 1.0);
    EXPECT_EQ(move.y, 0.25);

    auto mb = read_message(R"({"d":true,"b":255,"t":"mb"})");
    ASSERT_TRUE(mb);
    EXPECT_EQ(std::get<InputMsg::MouseButton>(mb->value).b, 255);
    EXPECT_TRUE(std::get<InputMsg::MouseButton>(mb->value).d);

    auto mw = read_message(R"({"t":"mw","dy":-3e1})");
    ASSERT_TRUE(mw);
    EXPECT_EQ(std::get<InputMsg::Wheel>(mw->value).dy, -30.0);

    auto k = read_message(R"({"t":"k","code":"KeyA","d":false,"key":"a"})");
    ASSERT_TRUE(k);
    EXPECT_EQ(std::get<InputMsg::Key>(k->value).code, "KeyA");
    EXPECT_FALSE(std::get<InputMsg::Key>(k->value).d);

    auto clip = read_message(R"({"t":"clip","text":""})");
    ASSERT_TRUE(clip);
    EXPECT_EQ(std::get<InputMsg::Clip>(clip->value).text, "");

    auto txt = read_message("{\"t\":\"txt\",\"text\":\"\xc3\xa7\\u011f\\n\"}");
    ASSERT_TRUE(txt);
    EXPECT_EQ(std::get<InputMsg::Text>(txt->value).text, "\xc3\xa7\xc4\x9f\n");

    auto sas = read_message(R"( {"t":"sas","extra":[1,{"a":1,"a":2}]} )");
    ASSERT_TRUE(sas);
    EXPECT_TRUE(std::holds_alternative<InputMsg::Sas>(sas->value));

    auto screen = read_message(R"({"t":"screen","i":18446744073709551615})");
    ASSERT_TRUE(screen);
    EXPECT_EQ(std::get<InputMsg::Screen>(screen->value).i, UINT64_MAX);
}

TEST(InputMessage, DropsWhatDoesNotRead) {
    const char* cases[] = {
        "",
        "not json",
        R"([{"t":"sas"}])",
        R"("sas")",
        R"({"t":"sas"} {})",
        R"({})",
        R"({"T":"sas"})",
        R"({"t":5})",
        R"({"t":"SAS"})",
        R"({"t":"nope"})",
        R"({"t":"mm","x":0.5})",          // missing key
        R"({"t":"mm","x":"0.5","y":0})",  // string for a number
        R"({"t":"mm","x":null,"y":0})",
        R"({"t":"mm","x":true,"y":0})",
        R"({"t":"mb","b":256,"d":true})",  // out of range
        R"({"t":"mb","b":-1,"d":true})",
        R"({"t":"mb","b":1.0,"d":true})",  // not an integer
        R"({"t":"mb","b":1,"d":1})",
        R"({"t":"mb","b":1})",
        R"({"t":"mw"})",
        R"({"t":"k","code":7,"d":true})",
        R"({"t":"k","code":"KeyA","d":"true"})",
        R"({"t":"clip","text":null})",
        R"({"t":"txt"})",
        R"({"t":"screen","i":-1})",
        R"({"t":"screen","i":1.5})",
        R"({"t":"screen","i":"1"})",
        R"({"t":"screen","i":18446744073709551616})",
        R"({"t":"mm","x":0,"x":1,"y":0})",  // repeated key
        R"({"t":"sas","t":"sas"})",
        R"({"t":"sas","z":1,"z":1})",
        "{\"t\":\"txt\",\"text\":\"\xff\"}",  // not UTF-8
    };
    for (const char* c : cases) EXPECT_FALSE(read_message(c)) << c;
}

}  // namespace
}  // namespace velmar::input
