/*
 * Tests the CommandCall argument decoders and the rules for answering through a Responder. Each
 * decoder reads one key of the JSON body and reuses a parse cached on the call. On failure it
 * returns a message naming the key and the command, and it does not settle the call. A call
 * settles once, whichever responder copy or thread answers first. A call dropped by every holder,
 * or lost inside a task that throws, is rejected with a message naming its command.
 */
#include "platform/webshell/command_call.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/async/runtime.h"

#include "support/fake_app.h"

namespace vorn::webshell {
namespace {

using testing::FakeApp;

// The prefix every decoder error starts with, for the command cmd used in these tests;
// reason_start optionally adds the start of the reason.
std::string argument_error(std::string_view key, std::string_view reason_start = "") {
    return "invalid args `" + std::string(key) +
           "` for command `cmd`: " + std::string(reason_start);
}

enum class Kind { Text, Bytes, U64 };

TEST(Decoders, NameTheArgumentThatFails) {
    using enum Kind;
    FakeApp app;
    // Keys match case-sensitively. Bytes need an array of integers from 0 to 255; the empty array
    // passes and base64 text fails. U64 takes the full unsigned range but refuses negatives,
    // fractions and null. A body that is not an object, or is empty, fails for any key.
    const struct {
        const char* body;
        const char* key;
        Kind kind;
        bool ok;
    } cases[] = {
        {R"({"a":"x"})", "a", Text, true},
        {R"({"a":5})", "a", Text, false},
        {R"({"b":"x"})", "a", Text, false},
        {R"({"A":"x"})", "a", Text, false},
        {R"({"d":[0,255]})", "d", Bytes, true},
        {R"({"d":[]})", "d", Bytes, true},
        {R"({"d":[256]})", "d", Bytes, false},
        {R"({"d":"AAE="})", "d", Bytes, false},
        {R"({"n":18446744073709551615})", "n", U64, true},
        {R"({"n":-1})", "n", U64, false},
        {R"({"n":1.5})", "n", U64, false},
        {R"({"n":null})", "n", U64, false},
        {"[1,2]", "a", Text, false},
        {"", "a", Text, false},
    };
    for (const auto& c : cases) {
        auto [call, answer] = app.make_call("cmd", c.body);
        bool ok = false;
        std::string error;
        switch (c.kind) {
            case Kind::Text: {
                const auto value = decode_text_argument(call, c.key);
                ok = value.has_value();
                error = ok ? "" : value.error();
                break;
            }
            case Kind::Bytes: {
                const auto value = decode_bytes_argument(call, c.key);
                ok = value.has_value();
                error = ok ? "" : value.error();
                break;
            }
            case Kind::U64: {
                const auto value = decode_u64_argument(call, c.key);
                ok = value.has_value();
                error = ok ? "" : value.error();
                break;
            }
        }
        EXPECT_EQ(ok, c.ok) << c.body << " -> " << error;
        if (!c.ok) {
            EXPECT_TRUE(error.starts_with(argument_error(c.key))) << error;
            // The message must go past the prefix, so a bare prefix with no reason fails the test.
            EXPECT_GT(error.size(), argument_error(c.key).size()) << "no reason given";
        }
        EXPECT_FALSE(answer->response) << "a decoder never answers the call";
    }
}

TEST(Decoders, RawPayloadIsRefusedWithAReason) {
    FakeApp app;
    auto [call, answer] = app.make_call("cmd");
    // Raw arguments are refused by every decoder, even when the bytes happen to be valid JSON, and
    // the reason says they were raw.
    call.arguments = {InvokePayload::Kind::Raw, R"({"a":"x","d":[1],"n":1})"};
    const auto text = decode_text_argument(call, "a");
    const auto bytes = decode_bytes_argument(call, "d");
    const auto number = decode_u64_argument(call, "n");
    ASSERT_FALSE(text.has_value());
    ASSERT_FALSE(bytes.has_value());
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(text.error(),
              argument_error("a", "the arguments were sent as raw bytes, not as a JSON object"));
    EXPECT_TRUE(
        bytes.error().starts_with(argument_error("d", "the arguments were sent as raw bytes")));
    EXPECT_TRUE(
        number.error().starts_with(argument_error("n", "the arguments were sent as raw bytes")));
}

TEST(Decoders, TheArgumentsAreParsedOnce) {
    FakeApp app;
    auto [call, answer] = app.make_call("cmd", R"({"a":"x","n":2})");
    ASSERT_TRUE(decode_text_argument(call, "a").has_value());
    // The first decode leaves its parse in call.parsed; the pointer is kept to show that later
    // decodes reuse it.
    const auto* parsed = call.parsed.get();
    ASSERT_NE(parsed, nullptr);
    // Moving the call keeps the parse valid: it refers to the body by offsets.
    CommandCall moved = std::move(call);
    EXPECT_EQ(decode_u64_argument(moved, "n").value(), 2u);
    EXPECT_EQ(moved.parsed.get(), parsed);
    // raw_argument returns the value's JSON text unparsed, and nothing for an absent key.
    EXPECT_EQ(raw_argument(moved, "n").value(), "2");
    EXPECT_FALSE(raw_argument(moved, "missing").has_value());
}

TEST(Answers, ACallIsSettledOnceFromAnyCopyOrThread) {
    FakeApp app;
    auto [call, answer] = app.make_call("cmd");
    // Copies of the responder share one settle state with the call.
    Responder copy = call.responder;
    std::thread other([&call] { respond_to_invoke(call, {false, "1"}); });
    other.join();
    ASSERT_TRUE(answer->wait());
    // The copy's answer and the later rejection both come too late and are ignored, so the first
    // answer, 1, stands.
    copy.settle({false, "2"});
    respond_to_invoke(call, error_text_to_rejection("late"));
    EXPECT_EQ(answer->settle_count, 1);
    EXPECT_FALSE(answer->response->rejected);
    EXPECT_EQ(answer->response->json_text, "1");
    EXPECT_TRUE(call.responder.settled());
}

TEST(Answers, ACallThatEveryHolderLostIsRejectedNamingItsCommand) {
    FakeApp app;
    auto [call, answer] = app.make_call("read_local_spreadsheet");
    Responder shells_copy = call.responder;
    // Releasing the call drops its own holder, but the shell's copy still keeps the call open.
    release_command_call(std::move(call));
    EXPECT_FALSE(answer->response) << "another holder may still answer";
    // Replacing the last copy with an empty Responder drops the final holder, which rejects the
    // call with its command's name.
    shells_copy = Responder();
    ASSERT_TRUE(answer->response);
    EXPECT_EQ(answer->settle_count, 1);
    EXPECT_TRUE(answer->response->rejected);
    EXPECT_EQ(answer->response->json_text,
              "\"command read_local_spreadsheet ended without an answer\"");

    auto [answered, settled] = app.make_call("cmd");
    respond_to_invoke(answered, {false, "null"});
    // Releasing a call that was already answered does not settle it a second time.
    release_command_call(std::move(answered));
    EXPECT_EQ(settled->settle_count, 1);
    EXPECT_EQ(settled->response->json_text, "null");
}

TEST(Answers, AnExceptionRejectsThePendingCallWithItsText) {
    FakeApp app;
    auto [call, answer] = app.make_call("cmd");
    try {
        throw std::runtime_error("disk on fire");
    } catch (...) {
        // reject_for_exception reads the exception in flight, so it is called inside the catch
        // block.
        reject_for_exception(call);
    }
    ASSERT_TRUE(answer->response);
    EXPECT_EQ(answer->response->json_text, "\"command cmd ended without an answer: disk on fire\"");

    // A task that throws with the call inside it loses the call, which then rejects.
    auto [task_call, task_answer] = app.make_call("capture_antigravity_oauth");
    async::drop_task_handle(
        async::spawn_async_task([held = std::make_shared<CommandCall>(std::move(task_call))] {
            throw std::runtime_error("body failed");
        }));
    ASSERT_TRUE(task_answer->wait());
    EXPECT_EQ(task_answer->response->json_text,
              "\"command capture_antigravity_oauth ended without an answer\"");
}

TEST(Answers, AnErrorTextBecomesAJsonString) {
    const InvokeResponse rejection = error_text_to_rejection("Berkas \"a\\b\"\n\x01 gagal/é");
    EXPECT_TRUE(rejection.rejected);
    EXPECT_EQ(rejection.json_text, "\"Berkas \\\"a\\\\b\\\"\\n\\u0001 gagal/é\"");
}

}  // namespace
}  // namespace vorn::webshell
