/*
 * Tests the command dispatcher: exact name lookup in the command table, argument decoding before
 * each command's body runs, and how results and failures become responses. Each dispatch test
 * builds a call through FakeApp from a command name and an argument payload, passes it to
 * dispatch_command, and then inspects the captured answer. It checks whether dispatch claimed the
 * call, whether the answer was rejected, its JSON text and how many times it was settled. The
 * Dispatch fixture registers an empty ConnectorState first, because a command that needs managed
 * state rejects when none is registered. Asynchronous commands answer later, so those tests wait
 * on the answer before reading it.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/record_writer.h"
#include "support/fake_app.h"
#include "updater/update_check.h"
#include "workspace/connector_state.h"
#include "workspace/list.h"
#include "workspace/read_write.h"

namespace vorn::commands {
namespace {

using config::COMMAND_TABLE;
using config::CommandEntry;
using config::CommandId;
using config::CommandMode;
using workspace::ConnectorState;
using workspace::WATCHER_UNAVAILABLE_TEXT;
using workspace::WORKSPACE_UNAVAILABLE_TEXT;

using testing::FakeApp;

// The length bounds come from every name of a table, wherever the shortest and the longest
// stand: here neither is first or last, and the first name is neither.
constexpr std::array<CommandEntry, 4> SHUFFLED_TABLE = {{
    {"mid_length", CommandId::DesktopStatus, CommandMode::Synchronous},
    {"a", CommandId::OpenExternalOauth, CommandMode::Synchronous},
    {"the_longest_name_of_all", CommandId::DesktopInstallUpdate, CommandMode::Asynchronous},
    {"bb", CommandId::SelectLocalWorkspace, CommandMode::Synchronous},
}};
// name_lengths has to scan every entry: taking the bound from the first entry gives 10 and from
// the last gives 2, while the true bounds are 1 (index 1) and 23 (index 2).
static_assert(config::name_lengths(SHUFFLED_TABLE).shortest == 1);
static_assert(config::name_lengths(SHUFFLED_TABLE).longest == 23);

// Every table name must find its own entry, and matching is exact: a change of case, a surrounding
// space, hyphens for underscores, one character short or extra, a plural, or the empty string each
// miss.
TEST(MatchCommand, OnlyExactNames) {
    for (const auto& entry : COMMAND_TABLE) {
        const CommandEntry* found = match_command(entry.name);
        ASSERT_NE(found, nullptr) << entry.name;
        EXPECT_EQ(found->name, entry.name);
    }
    const char* near_misses[] = {"Desktop_status",         "DESKTOP_STATUS",
                                 "desktop_status ",        " desktop_status",
                                 "desktop-status",         "read-local-spreadsheet",
                                 "desktop_statu",          "desktop_statuss",
                                 "list_local_spreadsheet", ""};
    for (const char* name : near_misses) {
        EXPECT_EQ(match_command(name), nullptr) << '"' << name << '"';
    }
    // The explicit length 15 keeps a trailing NUL inside the view, so this passes only if the
    // comparison uses the whole view length instead of stopping at the NUL as C string routines
    // do.
    EXPECT_EQ(match_command(std::string_view("desktop_status\0", 15)), nullptr);
}

// Shared fixture for the dispatch tests; MissingStateIsNamed makes its own bare FakeApp to see the
// case with no state registered.
class Dispatch : public ::testing::Test {
  protected:
    // A fresh ConnectorState has no folder and no watcher, which is what makes the bodies below
    // fail or report "not connected".
    Dispatch() { app.manage(std::make_shared<ConnectorState>()); }
    FakeApp app;
};

// Expected start of a decoding rejection: the JSON string opens with a quote and names the key and
// the command, and the decoder's own reason follows the colon, so callers compare with
// starts_with.
std::string argument_error(std::string_view key, std::string_view command) {
    return "\"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// Keys are decoded in the order relativePath, data, expectedModifiedMs, and only the first bad one
// is reported: the second case has both a numeric path and a negative timestamp but names
// relativePath. data must be an array of integers 0..255, so 256, -1, 1.0 and a text are refused.
// expectedModifiedMs must be a non-negative integer written without fraction or exponent, yet
// 18446744073709551615 (2^64 - 1) passes. Extra keys and key order do not matter.
TEST_F(Dispatch, WriteArgumentsAreDecodedInOrderAndTheFirstFailureAnswers) {
    const struct {
        const char* args;
        const char* failing_key;  // null: reaches the body
    } cases[] = {
        {R"({"data":[],"expectedModifiedMs":1})", "relativePath"},
        {R"({"relativePath":5,"data":"x","expectedModifiedMs":-1})", "relativePath"},
        {R"({"relativePath":"a.xlsx","expectedModifiedMs":1})", "data"},
        {R"({"relativePath":"a.xlsx","data":[256],"expectedModifiedMs":1})", "data"},
        {R"({"relativePath":"a.xlsx","data":[-1],"expectedModifiedMs":1})", "data"},
        {R"({"relativePath":"a.xlsx","data":[1.0],"expectedModifiedMs":1})", "data"},
        {R"({"relativePath":"a.xlsx","data":"AAEC","expectedModifiedMs":1})", "data"},
        {R"({"relativePath":"a.xlsx","data":[],"expectedModifiedMs":1.5})", "expectedModifiedMs"},
        {R"({"relativePath":"a.xlsx","data":[],"expectedModifiedMs":-1})", "expectedModifiedMs"},
        {R"({"relativePath":"a.xlsx","data":[],"expectedModifiedMs":1e3})", "expectedModifiedMs"},
        {R"({"relativePath":"a.xlsx","data":[],"expectedModifiedMs":null})", "expectedModifiedMs"},
        {R"({"relativePath":"a.xlsx","data":[],"expectedModifiedMs":"7"})", "expectedModifiedMs"},
        {R"({"relativePath":"a.xlsx","data":[]})", "expectedModifiedMs"},
        {R"({"relativePath":"a.xlsx","data":[],"expectedModifiedMs":18446744073709551615,"extra":{}})",
         nullptr},
        {R"({"expectedModifiedMs":0,"data":[0,255],"relativePath":"sub/a.xlsx"})", nullptr},
    };
    for (const auto& c : cases) {
        // make_call returns the call and an answer record the test keeps, because the call itself
        // is moved into dispatch_command.
        auto [call, answer] = app.make_call("write_local_spreadsheet", c.args);
        // true means the name was recognised and dispatch took over answering, even when decoding
        // then fails.
        EXPECT_TRUE(dispatch_command(std::move(call)));
        ASSERT_TRUE(answer->response) << c.args;
        // Exactly one settlement, on the decoding path and on the body path alike.
        EXPECT_EQ(answer->settle_count, 1);
        // Every case is rejected: either decoding fails, or the body runs against a state with no
        // folder chosen.
        EXPECT_TRUE(answer->response->rejected);
        const std::string& text = answer->response->json_text;
        if (c.failing_key != nullptr) {
            EXPECT_TRUE(text.starts_with(argument_error(c.failing_key, "write_local_spreadsheet")))
                << c.args << " -> " << text;
        } else {
            // The body ran: no folder is chosen.
            EXPECT_EQ(text, "\"Pilih folder kerja lokal terlebih dahulu\"") << c.args;
        }
    }
}

// These four commands read no page arguments, so neither a JSON array nor raw bytes may produce an
// invalid-args rejection; whether the body then succeeds is not checked here.
TEST_F(Dispatch, CommandsWithoutPageArgumentsAcceptAnything) {
    for (const char* name : {"desktop_status", "list_local_spreadsheets", "select_local_workspace",
                             "disconnect_local_workspace"}) {
        for (const auto& payload :
             {webshell::InvokePayload{webshell::InvokePayload::Kind::Json, "[1,2]"},
              webshell::InvokePayload{webshell::InvokePayload::Kind::Raw, "\x01\x02"}}) {
            // make_call takes JSON text, so the payload kind is set afterwards by replacing the
            // arguments.
            auto [call, answer] = app.make_call(name, "");
            call.arguments = payload;
            EXPECT_TRUE(dispatch_command(std::move(call)));
            ASSERT_TRUE(answer->response) << name;
            EXPECT_FALSE(answer->response->json_text.starts_with("\"invalid args"))
                << name << ": " << answer->response->json_text;
        }
    }
}

// A raw byte payload cannot supply the relativePath string, so decoding rejects it even though the
// bytes spell a file name.
TEST_F(Dispatch, RawPayloadIsRefusedWhereATextIsNeeded) {
    auto [call, answer] = app.make_call("read_local_spreadsheet", "");
    call.arguments = {webshell::InvokePayload::Kind::Raw, "a.xlsx"};
    EXPECT_TRUE(dispatch_command(std::move(call)));
    ASSERT_TRUE(answer->response);
    EXPECT_TRUE(answer->response->json_text.starts_with(
        argument_error("relativePath", "read_local_spreadsheet")));
}

// An unknown name makes dispatch_command return false and leaves the answer unset, so the shell
// can send its own reply.
TEST_F(Dispatch, UnknownNamesAreLeftToTheShell) {
    auto [call, answer] = app.make_call("desktop_statu", "{}");
    const webshell::Responder shells_copy = call.responder;
    EXPECT_FALSE(dispatch_command(std::move(call)));
    EXPECT_FALSE(answer->response.has_value()) << "the shell answers with its not-found text";
}

// Asynchronous commands are accepted at once and decode inside their task, so even a decoding
// error arrives later; wait() blocks until the answer is settled.
TEST_F(Dispatch, AsynchronousCommandsDecodeInTheirTask) {
    auto [call, answer] = app.make_call("capture_antigravity_oauth", "{}");
    EXPECT_TRUE(dispatch_command(std::move(call)));
    ASSERT_TRUE(answer->wait());
    EXPECT_TRUE(answer->response->json_text.starts_with(
        argument_error("url", "capture_antigravity_oauth")));

    // expectedVersion given as the number 7 is refused by the decoder.
    auto [install, install_answer] =
        app.make_call("desktop_install_update", R"({"expectedVersion":7})");
    EXPECT_TRUE(dispatch_command(std::move(install)));
    ASSERT_TRUE(install_answer->wait());
    EXPECT_TRUE(install_answer->response->json_text.starts_with(
        argument_error("expectedVersion", "desktop_install_update")));

    // The arguments are not JSON at all, yet the answer is the updater start failure, so this
    // command reads no arguments and fails because the fake app's configuration has no updater
    // settings.
    auto [check, check_answer] = app.make_call("desktop_check_for_update", "not json at all");
    EXPECT_TRUE(dispatch_command(std::move(check)));
    ASSERT_TRUE(check_answer->wait());
    EXPECT_EQ(check_answer->response->json_text,
              "\"Pemeriksa pembaruan tidak dapat dimulai: the configuration has no settings for "
              "the updater\"");
    EXPECT_EQ(check_answer->settle_count, 1);
}

// With no ConnectorState managed, the absence is reported in the same invalid-args form, under the
// key "state".
TEST_F(Dispatch, MissingStateIsNamed) {
    FakeApp bare;
    auto [call, answer] = bare.make_call("desktop_status", "{}");
    EXPECT_TRUE(dispatch_command(std::move(call)));
    ASSERT_TRUE(answer->response);
    EXPECT_TRUE(answer->response->json_text.starts_with(argument_error("state", "desktop_status")));
}

TEST_F(Dispatch, WorkspaceCommandsAnswerTheirJson) {
    // answer_to falls back to a rejected "unanswered" response, so a missing answer fails the
    // comparisons below instead of throwing on an empty optional.
    const auto answer_to = [&](const char* command) {
        auto [call, answer] = app.make_call(command, "{}");
        EXPECT_TRUE(dispatch_command(std::move(call)));
        EXPECT_TRUE(answer->response) << command;
        return answer->response.value_or(webshell::InvokeResponse{true, "unanswered"});
    };
    const auto status = answer_to("desktop_status");
    EXPECT_FALSE(status.rejected);
    // connected is false and workspaceName null because the fresh state holds no folder.
    EXPECT_EQ(status.json_text, R"({"available":true,"connected":false,"workspaceName":null})");

    // No folder choice is scripted here, so selecting ends rejected with the cancel text.
    const auto cancelled = answer_to("select_local_workspace");
    EXPECT_TRUE(cancelled.rejected);
    EXPECT_EQ(cancelled.json_text, "\"Pemilihan folder dibatalkan\"");

    const auto disconnected = answer_to("disconnect_local_workspace");
    EXPECT_FALSE(disconnected.rejected);
    // Disconnecting resolves with JSON null even when nothing was connected.
    EXPECT_EQ(disconnected.json_text, "null");
}

// A value answers through its record's description: the byte arrays that it describes stay
// bytes beside the text, everything else is in the text.
TEST(AnswerOf, ByteArraysStayBytesAndTheJoinedTextIsTheValuesJson) {
    // The path holds a quote, which tests escaping, and 1700000000007 is far above 2^32 (about
    // 4.29e9), which tests 64-bit numbers.
    const workspace::ReadResult read{"a\"b.xlsx", 1'700'000'000'007, {0, 10, 255}};
    webshell::InvokeResponse answer = answer_of(Result<workspace::ReadResult>(read));
    EXPECT_FALSE(answer.rejected);
    // The data value is left out of the text, so the JSON stops at "data": and the closing brace,
    // while the bytes travel separately.
    EXPECT_EQ(answer.json_text,
              R"({"relativePath":"a\"b.xlsx","modifiedMs":1700000000007,"data":})");
    ASSERT_EQ(answer.byte_arrays.size(), 1u);
    // The offset marks where the bytes belong, size - 1, just before the closing brace.
    EXPECT_EQ(answer.byte_arrays[0].offset, answer.json_text.size() - 1);
    EXPECT_EQ(answer.byte_arrays[0].bytes, read.data);
    // answer_text splices each byte array back at its offset, and the result must equal the
    // record's full to_json text.
    EXPECT_EQ(webshell::answer_text(std::move(answer)), json::to_json(read));

    // None of these values holds a byte array, so every case below must have empty byte_arrays.
    // Failures become the message as a JSON string with rejected set, and both a void success and
    // an empty optional answer null.
    const std::vector<workspace::FileEntry> entries{{"local:a", "a", "a", 1, 2},
                                                    {"local:b", "b", "b", 3, 4}};
    const struct {
        webshell::InvokeResponse answer;
        bool rejected;
        std::string json;
    } cases[] = {
        {answer_of(Result<std::vector<workspace::FileEntry>>(entries)), false,
         R"([{"id":"local:a","name":"a","relativePath":"a","size":1,"modifiedMs":2},)"
         R"({"id":"local:b","name":"b","relativePath":"b","size":3,"modifiedMs":4}])"},
        {answer_of(Result<std::vector<workspace::FileEntry>>({})), false, "[]"},
        {answer_of(Result<std::optional<updater::UpdateInfo>>(std::nullopt)), false, "null"},
        {answer_of(Result<std::optional<updater::UpdateInfo>>(updater::UpdateInfo{"2.0.0", "n"})),
         false, R"({"version":"2.0.0","notes":"n"})"},
        {answer_of(Result<std::string>("kode \"x\"")), false, R"("kode \"x\"")"},
        {answer_of(Result<void>()), false, "null"},
        {answer_of(Result<workspace::ReadResult>(fail("Berkas \"x\" hilang"))), true,
         R"("Berkas \"x\" hilang")"},
        {answer_of(Result<void>(fail("tidak"))), true, R"("tidak")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.rejected, c.rejected) << c.json;
        EXPECT_EQ(c.answer.json_text, c.json);
        EXPECT_TRUE(c.answer.byte_arrays.empty()) << c.json;
    }
}

// An exception out of a body (here from inside the folder dialog) still answers the call, with
// a text that names the command, and leaves the state as it was.
TEST_F(Dispatch, AnExceptionInsideABodyRejectsTheCallNamingTheCommand) {
    // The scripted dialog throws instead of returning the path, so the exception comes from inside
    // the command body.
    app.script_folder_choice(std::filesystem::path("/tmp"),
                             [] { throw std::runtime_error("the dialog broke down"); });
    auto [call, answer] = app.make_call("select_local_workspace", "{}");
    EXPECT_TRUE(dispatch_command(std::move(call)));
    ASSERT_TRUE(answer->response);
    EXPECT_EQ(answer->settle_count, 1);
    EXPECT_TRUE(answer->response->rejected);
    // The dispatcher catches the exception and rejects with a text naming the command and carrying
    // the exception message.
    EXPECT_EQ(answer->response->json_text,
              "\"command select_local_workspace ended without an answer: the dialog broke down\"");
    auto* state = webshell::get_managed_state<ConnectorState>(app.handle());
    // The folder slot stays empty and its lock is not poisoned, so the failed body leaves the
    // state usable for the next call.
    EXPECT_FALSE(state->workspace.lock()->has_value());
    EXPECT_FALSE(state->workspace.is_poisoned());
}

}  // namespace
}  // namespace vorn::commands
