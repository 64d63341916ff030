/*
 * Tests how the agent's identity record is serialised, parsed, loaded from agent.json in the app
 * folder of a temporary home and saved back there. The serialiser's exact text is pinned, and a
 * table of accepted and refused inputs drives the parser. Any file that loading cannot use must
 * give the empty identity. Saving must replace the file through a temporary file and a rename,
 * with mode 0600 and no leftovers. A FIFO or a device link must not block either call, which
 * returns_in_time checks.
 */
#include "access/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "support/special_files.hpp"
#include "support/temp_home.hpp"
#include "util/file.hpp"
#include "util/json.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(Identity, WrittenLayoutHasTheFixedKeyOrderAndTwoSpaceIndent) {
    Identity full{"123456789", "s3cr3t", "00ff", "ab", "Acme \"Ltd\" Şti.", "Ayşe"};
    EXPECT_EQ(serialize_identity(full),
              "{\n"
              "  \"id\": \"123456789\",\n"
              "  \"secret\": \"s3cr3t\",\n"
              "  \"access_salt\": \"00ff\",\n"
              "  \"access_hash\": \"ab\",\n"
              "  \"company\": \"Acme \\\"Ltd\\\" Şti.\",\n"
              "  \"contact\": \"Ayşe\"\n"
              "}");
    // Fields that are absent are left out, while id and secret are written as null when they are
    // empty.
    EXPECT_EQ(serialize_identity(Identity{}), "{\n  \"id\": null,\n  \"secret\": null\n}");
    EXPECT_EQ(parse_identity(serialize_identity(full)), full);
}

TEST(Identity, ReaderRules) {
    struct Case {
        const char* text;
        std::optional<Identity> expected;
    } cases[] = {
        {R"({"id":"7"})", Identity{.id = "7"}},
        {R"({"id":null,"secret":"x","extra":[1,2]})", Identity{.secret = "x"}},
        {R"(  {"company":""}  )", Identity{.company = ""}},
        {R"({"extra":1,"extra":2})", Identity{}},  // unknown keys may repeat
        {R"({"secret":5})", std::nullopt},
        {R"({"id":"a","id":"b"})", std::nullopt},
        {R"({"id":"a"} x)", std::nullopt},
        {"", std::nullopt},
        {"[]", std::nullopt},
        {"{\"id\":\"\xff\"}", std::nullopt},
    };
    // Inputs are refused for a known key of the wrong type or given twice, trailing text, empty
    // input, a value that is not an object, and invalid UTF-8 inside a string.
    for (const auto& c : cases) EXPECT_EQ(parse_identity(c.text), c.expected) << c.text;
}

TEST(Identity, LoadGivesTheEmptyIdentityForAMissingOrBrokenFile) {
    test::TempHome home;
    EXPECT_EQ(load_identity(), Identity{});
    fs::create_directories(home.app_dir());
    ASSERT_TRUE(file::write(home.app_dir() / "agent.json", "{\"id\":").ok());
    EXPECT_EQ(load_identity(), Identity{});
    // Nested deeper than any JSON the agent reads: as broken as a cut-off
    // file. One level less is an identity with a key of no use.
    const auto nested = [](std::size_t arrays) {
        return R"({"id":"7","extra":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    ASSERT_TRUE(file::write(home.app_dir() / "agent.json", nested(json::kMaxDepth)).ok());
    EXPECT_EQ(load_identity(), Identity{});
    ASSERT_TRUE(file::write(home.app_dir() / "agent.json", nested(json::kMaxDepth - 1)).ok());
    EXPECT_EQ(load_identity(), Identity{.id = "7"});
}

TEST(Identity, WhatCannotBeUsedAsTheFileLoadsAsEmptyAndTheNextSaveReplacesIt) {
    // The company value alone is kIdentityFileLimit bytes long, so the file is past the limit.
    const std::string big =
        R"({"id":"1","company":")" + std::string(kIdentityFileLimit, 'a') + R"("})";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_TRUE(test::make_fifo(p)); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"file above the limit", [&](const fs::path& p) { ASSERT_TRUE(file::write(p, big).ok()); }},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        const auto path = home.app_dir() / "agent.json";
        fs::create_directories(home.app_dir());
        c.make(path);
        // The result is shared with the lambda rather than captured by reference, so it stays
        // valid if the lambda outlives this iteration; the sentinel id fails the check if
        // load_identity never ran.
        auto loaded = std::make_shared<Identity>(Identity{.id = "not called"});
        EXPECT_TRUE(test::returns_in_time([loaded] { *loaded = load_identity(); })) << c.name;
        EXPECT_EQ(*loaded, Identity{}) << c.name;
        auto saved = std::make_shared<bool>(false);
        EXPECT_TRUE(test::returns_in_time([saved] {
            *saved = save_identity(Identity{.id = "2", .secret = "s"}).ok();
        })) << c.name;
        EXPECT_TRUE(*saved) << c.name;
        // symlink_status looks at the path itself, so the save must have put a regular file in
        // place of the FIFO or link rather than writing through it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
        EXPECT_EQ(load_identity(), (Identity{.id = "2", .secret = "s"})) << c.name;
    }
}

TEST(Identity, ALinkToARegularFileIsReadThrough) {
    test::TempHome home;
    fs::create_directories(home.app_dir());
    const auto elsewhere = home.path() / "kimlik.json";
    ASSERT_TRUE(file::write(elsewhere, R"({"id":"7","secret":"s"})").ok());
    fs::create_symlink(elsewhere, home.app_dir() / "agent.json");
    EXPECT_EQ(load_identity(), (Identity{.id = "7", .secret = "s"}));
}

TEST(Identity, ARecordTooLargeToLoadAgainIsNotSavedAndTheStoredOneStays) {
    test::TempHome home;
    const Identity stored{.id = "1", .secret = "s", .access_salt = "00", .access_hash = "ab"};
    ASSERT_TRUE(save_identity(stored).ok());
    Identity huge = stored;
    huge.company = std::string(kIdentityFileLimit, 'x');
    auto r = save_identity(huge);
    ASSERT_FALSE(r.ok());
    // The outermost message of the error chain is checked, and the earlier record still loads
    // afterwards.
    EXPECT_EQ(r.error().chain().front(), "kimlik dosyası yazılamadı");
    EXPECT_EQ(load_identity(), stored);
    // Just inside the limit: saved and loaded again whole.
    huge.company = std::string(kIdentityFileLimit - serialize_identity(stored).size() - 20, 'x');
    ASSERT_TRUE(save_identity(huge).ok());
    EXPECT_EQ(load_identity(), huge);
}

TEST(Identity, SaveReplacesTheFileWholeWithOwnerOnlyMode) {
    test::TempHome home;
    const auto path = home.app_dir() / "agent.json";
    Identity first{.id = "1", .secret = "a", .company = "Çay Ocağı"};
    ASSERT_TRUE(save_identity(first).ok());  // creates the folder too
    EXPECT_EQ(load_identity(), first);
    ::chmod(path.c_str(), 0644);
    Identity second{.id = "2"};
    ASSERT_TRUE(save_identity(second).ok());
    EXPECT_EQ(load_identity(), second);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the identity file is left in the folder: no temporary files behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.app_dir())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Identity, AFailedSaveSaysWhyAndLeavesNothingBehind) {
    test::TempHome home;
    // A folder where the file should be: the final rename cannot replace it.
    fs::create_directories(home.app_dir() / "agent.json" / "x");
    auto r = save_identity(Identity{.id = "new"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain().front(), "kimlik dosyası yazılamadı");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.app_dir())) ++entries;
    // The only entry is the blocking folder, because the failed save removed its temporary file.
    EXPECT_EQ(entries, 1);
    // A folder cannot be read as an identity, so loading gives the empty one.
    EXPECT_EQ(load_identity(), Identity{});
}

TEST(Identity, TheLeftoversOfSavesCutShortAreRemovedAndNothingElse) {
    test::TempHome home;
    ASSERT_TRUE(save_identity(Identity{.id = "1", .secret = "a"}).ok());
    const auto dir = home.app_dir();
    // What a kill between creating and renaming the temporary file leaves.
    for (const char* name : {".agent.json.1.tmp", ".agent.json.4294967295.tmp"})
        ASSERT_TRUE(file::write(dir / name, "{\"id\":\"1\",\"sec").ok());
    // Not the agent's temporary files.
    const char* kept[] = {"agent.json",         "agent.json.tmp",     ".agent.json..tmp",
                          ".agent.json.1x.tmp", ".agent.jsonx.1.tmp", ".other.json.1.tmp",
                          "agent.log"};
    for (const char* name : kept) {
        // agent.json already exists from the save and keeps its content, so only the missing names
        // are created.
        if (!fs::exists(dir / name)) {
            ASSERT_TRUE(file::write(dir / name, "x").ok());
        }
    }
    remove_identity_leftovers();
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>(std::begin(kept), std::end(kept)));
    // The real identity survives the cleanup.
    EXPECT_EQ(load_identity(), (Identity{.id = "1", .secret = "a"}));
}

}  // namespace
}  // namespace velmar
