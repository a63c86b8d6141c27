/*
 * Checks how a workspace folder is saved and read back. saved_workspace_text writes a fixed,
 * pretty-printed JSON object, and parse_saved_workspace accepts only strict JSON that names
 * exactly one path string. json::parse_json is checked on its own to show that it refuses repeated
 * keys. load_saved_workspace reads the workspace.json that saved_workspace_path places in the
 * FakeApp configuration folder. It returns a canonical path only for an existing directory, and it
 * never changes the file.
 */
#include "workspace/saved_workspace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/json/reader.h"
#include "support/fake_app.h"
#include "support/temp_tree.h"
#include "workspace_fixtures.h"

namespace vorn::workspace {
namespace {

using namespace std::string_literals;

TEST(SavedWorkspaceText, PrettyFormByteForByte) {
    EXPECT_EQ(saved_workspace_text("/home/u/Buku Kerja"),
              "{\n  \"path\": \"/home/u/Buku Kerja\"\n}");
    EXPECT_EQ(saved_workspace_text("/w/\"quoted\"\\back\tslash/caf\xc3\xa9"),
              "{\n  \"path\": \"/w/\\\"quoted\\\"\\\\back\\tslash/caf\xc3\xa9\"\n}");
    // The stray byte 0xFF becomes EF BF BD, which is the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(saved_workspace_text("/w/bad\xff"), "{\n  \"path\": \"/w/bad\xef\xbf\xbd\"\n}")
        << "an invalid sequence becomes U+FFFD";
}

// Each text is either accepted with the expected path or rejected; a second top-level "path"
// counts as a duplicate even when it is spelled with an escape.
TEST(SavedWorkspaceReading, TheRulesCaseByCase) {
    const struct {
        std::string text;
        const char* path;  // null: rejected
    } cases[] = {
        {R"({"path":"/w"})", "/w"},
        {"{\n  \"path\": \"/w\"\n}", "/w"},
        {" \t\r\n{\"path\":\"/w\"} \t\r\n", "/w"},
        {R"({"x":[1,{"y":null}],"path":"/w","z":true})", "/w"},  // other keys, any value
        {R"({"z":"last","path":"/w"})", "/w"},
        {R"({"a":1,"a":2,"path":"/w"})", "/w"},        // other keys are only skipped
        {R"({"path":"/w","o":{"a":1,"a":2}})", "/w"},  // and so is what their values hold
        {R"({"o":[{"b":{"a":1,"a":2}}],"path":"/w"})", "/w"},
        {R"({"o":{"path":"/a","path":"/b"},"path":"/w"})", "/w"},
        {R"({"o":{"a":1,"\u0061":2},"path":"/w"})", "/w"},
        {R"(["/w"])", "/w"},
        {"[ \"/w\" ]", "/w"},
        {R"({"path":"C:\\Users\\a\u00e9\/b\n"})", "C:\\Users\\a\xc3\xa9/b\n"},
        {R"({"p\u0061th":"/w"})", "/w"},  // the key is compared decoded
        {R"({"path":""})", ""},
        {R"({"path":"/a","path":"/b"})", nullptr},
        {R"({"path":"/a","p\u0061th":"/b"})", nullptr},
        {R"({"path":"/a","x":{"path":"/b"},"path":"/a"})", nullptr},
        {R"({})", nullptr},
        {R"({"Path":"/w"})", nullptr},
        {R"({"path":5})", nullptr},
        {R"({"path":null})", nullptr},
        {R"({"path":["/w"]})", nullptr},
        {R"({"path":"/w"}x)", nullptr},
        {R"({"path":"/w"}{})", nullptr},
        {R"({"path":"/w"},)", nullptr},
        {"{\"path\":\"/w\"}\0"s, nullptr},
        {"\xef\xbb\xbf{\"path\":\"/w\"}", nullptr},  // a byte-order mark
        {"\f{\"path\":\"/w\"}", nullptr},            // not JSON white space
        {"", nullptr},
        {" \n", nullptr},
        {R"({"path":"/w")", nullptr},
        {R"({"path":"/w)", nullptr},
        {R"({"path")", nullptr},
        {R"(["/w")", nullptr},
        {R"({"path":"/w",})", nullptr},
        {R"({"path" "/w"})", nullptr},
        {R"([])", nullptr},
        {R"(["/a","/b"])", nullptr},
        {R"(["/w",])", nullptr},
        {R"([5])", nullptr},
        {R"("/w")", nullptr},
        {R"(null)", nullptr},
        {"{\"path\":\"/w\xff\"}", nullptr},     // not valid UTF-8
        {R"({"path":"\ud800"})", nullptr},      // a lone surrogate
        {R"({"x":tru,"path":"/w"})", nullptr},  // a skipped value must still be JSON
        {R"({"x":{"a":1,"a":},"path":"/w"})", nullptr},
        {R"({"x":{"a":1,"a"},"path":"/w"})", nullptr},
        {R"({"x":{"a":1,"a":2,},"path":"/w"})", nullptr},
        {"{\"x\":{\"a\xff\":1,\"a\xff\":2},\"path\":\"/w\"}", nullptr},
        {"{\"path\":\"/w\",\"x\":\"\x01\"}", nullptr},  // unescaped control character
    };
    for (const auto& c : cases) {
        const auto saved = parse_saved_workspace(c.text);
        if (c.path == nullptr) {
            // gtest evaluates the streamed message only when the check fails, so saved->path is
            // read only when saved actually holds a value.
            EXPECT_FALSE(saved) << c.text << " -> " << saved->path;
        } else {
            // ASSERT stops the test here, so the next line never dereferences an empty result.
            ASSERT_TRUE(saved) << c.text;
            EXPECT_EQ(saved->path, c.path) << c.text;
        }
    }
}

// Many JSON libraries keep the last of two equal keys; ours refuses the text.
TEST(SavedWorkspaceReading, TheJsonReaderRefusesARepeatedKey) {
    const auto parsed = json::parse_json(R"({"path":"/a","path":"/b"})");
    ASSERT_FALSE(parsed);
    // The refusal must name the cause: the error text has to contain "duplicate".
    EXPECT_NE(parsed.error().find("duplicate"), std::string::npos) << parsed.error();
}

// Every test gets a fresh FakeApp and TempTree, so the configuration folder starts out absent.
class LoadSavedWorkspace : public ::testing::Test {
  protected:
    std::filesystem::path config_dir() const { return app.config_root() / "id.vorn.test"; }
    std::filesystem::path file() const { return config_dir() / "workspace.json"; }
    void save(const std::string& text) {
        std::filesystem::create_directories(config_dir());
        // Binary mode keeps the written bytes exact, which the byte-for-byte comparison with
        // saved() depends on.
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string saved() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::FakeApp app;
    vorn::testing::TempTree temp;
};

TEST_F(LoadSavedWorkspace, PathOfTheFileCreatesTheConfigurationFolder) {
    ASSERT_FALSE(std::filesystem::exists(config_dir()));
    // Asking only for the path already creates the configuration folder.
    EXPECT_EQ(saved_workspace_path(app.handle()).value(), file());
    EXPECT_TRUE(std::filesystem::is_directory(config_dir()));

    EXPECT_FALSE(load_saved_workspace(app.handle()));
    // A load that finds no file returns nothing and does not create the file.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(LoadSavedWorkspace, ASavedFolderComesBackCanonical) {
    const auto folder = temp.folder("Buku");
    std::filesystem::create_directory_symlink(folder, temp.root() / "link");
    // The stored path goes through a symlink, then ".", then a trailing separator, and loading
    // must resolve all three to the real folder.
    save(R"({"path":")" + (temp.root() / "link" / "." / "").string() + R"("})");
    EXPECT_EQ(load_saved_workspace(app.handle()), std::filesystem::canonical(folder));
}

TEST_F(LoadSavedWorkspace, WhatCannotBeUsedGivesNothingAndTheFileStaysAsItWas) {
    const auto gone = temp.folder("gone");
    // Creating the folder and then removing it gives a path that no longer exists.
    std::filesystem::remove(gone);
    const auto plain = temp.root() / "plain.csv";
    std::ofstream(plain) << "1,2";
    const auto live = temp.folder("live").string();
    // The cases are a missing folder, a regular file, a repeated key, a byte-order mark, trailing
    // text, an escaped NUL, truncated text, a non-string value and an empty file.
    const std::string cases[] = {
        R"({"path":")" + gone.string() + R"("})",
        R"({"path":")" + plain.string() + R"("})",
        R"({"path":")" + live + R"(","path":")" + live + R"("})",
        "\xef\xbb\xbf{\"path\":\"" + live + "\"}",
        R"({"path":")" + live + R"("} trailing)",
        R"({"path":")" + live + R"(\u0000/elsewhere"})",  // a NUL byte must not cut the path
        R"({"path":")" + live,
        R"({"path":5})",
        "",
    };
    for (const auto& text : cases) {
        save(text);
        EXPECT_FALSE(load_saved_workspace(app.handle())) << text;
        // A failed load must leave the file's contents unchanged.
        EXPECT_EQ(saved(), text) << "left byte-identical";
    }
}

}  // namespace
}  // namespace vorn::workspace
