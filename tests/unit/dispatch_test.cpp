/*
 * Drives the command dispatcher with raw message texts and compares the JSON envelopes it answers
 * with. A message passes checks on size, shape, token and source page; service commands then need
 * a grant for the calling window before their handler is looked up, while program commands go to
 * one shared handler. The bench holds the grant, the dispatcher and the collected answers, so a
 * test registers handlers, sends a call and reads the result. The last test covers how a channel
 * number is read from a JSON value.
 */
#include "core/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app.hpp"
#include "core/text.hpp"

using shell::json;

namespace {

// The dispatcher only hands the application on to the commands.
class NoApp final : public shell::App {
  public:
    [[noreturn]] void run(std::function<void(App&)>) override { std::abort(); }
    void exit(int) override {}
    shell::Window* get_window(const std::string&) override { return nullptr; }
    const shell::ShellContext& context() const override { return context_; }
    shell::ResourceTable& resources() override { return resources_; }
    shell::TrayRegistry& trays() override { return trays_; }
    void register_command(const std::string&, shell::CommandFn) override {}
    void add_page_script(std::string) override {}
    void send_to_channel(const std::string&, std::uint32_t, const json&) override {}

  private:
    shell::ShellContext context_;
    shell::ResourceTable resources_;
    shell::TrayRegistry trays_;
};

// The raw message texts further down spell this value out, so a change here has to be made there
// as well.
constexpr const char* kToken = "0123abcd";

// Each key gets one entry whose window pattern is \"main\", which is why the same command sent
// from a window labelled \"other\" is refused.
shell::PermissionGrant grant_for_main(std::initializer_list<const char*> keys) {
    shell::PermissionGrant grant;
    for (const char* key : keys)
        grant.allowed[key].push_back({true, {*shell::Glob::compile("main")}, {}});
    return grant;
}

// A dispatcher with a few commands, and every answer it sends.
struct Bench {
    // Has to stay above the dispatcher: members are initialised in declaration order, and the
    // dispatcher is constructed from this grant.
    shell::PermissionGrant grant =
        grant_for_main({"plugin:window|show", "plugin:window|title", "plugin:event|emit"});
    shell::Dispatcher dispatcher{grant, kToken};
    NoApp app;
    std::vector<json> answers;

    void send(const json& message, shell::CallSource source = {"main", true}) {
        send_text(message.dump(), std::move(source));
    }
    void send_text(std::string_view text, shell::CallSource source = {"main", true}) {
        // The callback holds a pointer to this bench, so a call kept for a later answer must not
        // outlive it.
        dispatcher.dispatch(app, source, text, [this](const std::string& envelope) {
            // Parsing throws on text that is not valid JSON, so an answer only reaches the list if
            // it is well formed.
            answers.push_back(json::parse(envelope));
        });
    }
    // Clears earlier answers first, so the count covers this call alone. It uses EXPECT because
    // ASSERT cannot return from a function with a result; with no answer at all it returns a null
    // value. Calls that answer later have to use send() instead.
    json call(const std::string& cmd, json args = json::object()) {
        answers.clear();
        send({{"token", kToken}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_EQ(answers.size(), 1u) << cmd;
        return answers.empty() ? json() : answers.back();
    }
};

json ok(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

}  // namespace

TEST(Dispatch, RefusesMalformedOrForeignMessagesBeforeAnythingRuns) {
    Bench b;
    bool ran = false;
    // The command is both registered and granted, so a refusal below can only come from the
    // message or its source.
    b.dispatcher.add("plugin:window|show", [&](const shell::Invoke& c) {
        ran = true;
        c.resolve();
    });
    const std::string malformed = "malformed command message: expected {cmd, args}";
    const std::string foreign = "Command plugin:window|show not allowed by ACL";
    struct Case {
        std::string text;
        bool from_own_page;
        std::string error;
    } cases[] = {
        {"not json", true, malformed},
        {"42", true, malformed},
        {"[1, 2]", true, malformed},
        {"{\"token\": \"0123abcd\"}", true, malformed},
        {"{\"token\": \"0123abcd\", \"cmd\": 7}", true, malformed},
        {"{\"token\": \"0123abcd\", \"cmd\": \"\"}", true, malformed},
        {"{\"cmd\": \"plugin:window|show\"}", true, foreign},
        {"{\"token\": \"guess\", \"cmd\": \"plugin:window|show\"}", true, foreign},
        {"{\"token\": 123, \"cmd\": \"plugin:window|show\"}", true, foreign},
        // The right token from a frame that is not the program's page (it was read out).
        {"{\"token\": \"0123abcd\", \"cmd\": \"plugin:window|show\"}", false, foreign},
    };
    // \"42\" carries no token and is still called malformed, so the shape is judged before the
    // token. A wrong, missing or non-string token gets the same text as a command without a grant,
    // and so does the right token from a foreign frame.
    for (const auto& c : cases) {
        b.answers.clear();
        b.send_text(c.text, {"main", c.from_own_page});
        ASSERT_EQ(b.answers.size(), 1u) << c.text;
        EXPECT_EQ(b.answers[0], error(c.error)) << c.text;
    }
    // Larger than any command needs: refused before it is read.
    const json big = {{"token", kToken},
                      {"cmd", "plugin:window|show"},
                      {"args", {{"pad", std::string(shell::kMaxMessageBytes, 'x')}}}};
    b.answers.clear();
    b.send(big);
    ASSERT_EQ(b.answers.size(), 1u);
    EXPECT_EQ(b.answers[0]["ok"], false);
    EXPECT_TRUE(b.answers[0]["error"].get<std::string>().starts_with("message too large: "));
    EXPECT_FALSE(ran);
}

TEST(Dispatch, ServiceCommandsPassTheGrantThenRunWithTheirArguments) {
    Bench b;
    json seen;
    std::string label;
    shell::App* app = nullptr;
    b.dispatcher.add("plugin:window|title", [&](const shell::Invoke& c) {
        seen = c.args();
        label = c.window_label();
        app = &c.app();
        c.resolve("Pelliwig");
    });
    b.dispatcher.add("plugin:window|close", [](const shell::Invoke& c) { c.resolve(); });

    EXPECT_EQ(b.call("plugin:window|title", {{"label", "main"}}), ok("Pelliwig"));
    EXPECT_EQ(seen, json({{"label", "main"}}));
    EXPECT_EQ(label, "main");
    EXPECT_EQ(app, &b.app);
    // Missing or null arguments read as an empty object.
    b.answers.clear();
    // Goes through send() because call() writes an args member in each message, which would hide
    // the missing case.
    b.send({{"token", kToken}, {"cmd", "plugin:window|title"}});
    EXPECT_EQ(seen, json::object());
    EXPECT_EQ(b.call("plugin:window|title", nullptr), ok("Pelliwig"));
    EXPECT_EQ(seen, json::object());

    // Registered but not granted; granted but not there; granted to another window only.
    EXPECT_EQ(b.call("plugin:window|close"),
              error("Command plugin:window|close not allowed by ACL"));
    EXPECT_EQ(b.call("plugin:window|show"),
              error("Command plugin:window|show is not supported by this version of Pelliwig"));
    b.answers.clear();
    b.send({{"token", kToken}, {"cmd", "plugin:window|title"}}, {"other", true});
    EXPECT_EQ(b.answers,
              std::vector<json>{error("Command plugin:window|title not allowed by ACL")});
}

TEST(Dispatch, ProgramCommandsGoToTheProgramsHandler) {
    Bench b;
    // With no program handler set, a program command is not found; it needs no grant entry, as the
    // success below shows.
    EXPECT_EQ(b.call("quit_app"), error("Command quit_app not found"));
    std::vector<std::string> offered;
    b.dispatcher.set_program_handler([&](const shell::Invoke& c) {
        offered.push_back(c.name());
        // Returning false means the name is not the program's, and the dispatcher then answers
        // \"not found\" itself. Returning true leaves the answer to the handler, which has sent it
        // on the line before.
        if (c.name() != "quit_app") return false;
        c.resolve(nullptr);
        return true;
    });
    EXPECT_EQ(b.call("quit_app", {{"any", 1}}), ok(nullptr));
    EXPECT_EQ(b.call("open_door"), error("Command open_door not found"));
    // Names of service commands never reach the program, granted or not.
    b.call("plugin:window|close");
    EXPECT_EQ(offered, (std::vector<std::string>{"quit_app", "open_door"}));
}

TEST(Dispatch, WhatACommandThrowsFailsThatCallOnly) {
    Bench b;
    // Reading the arguments inside the handler is deliberate: a missing member or a value of the
    // wrong type throws from the JSON library. \"yes\" is no boolean, so the call fails before
    // resolve() is reached.
    b.dispatcher.add("plugin:window|show",
                     [](const shell::Invoke& c) { c.resolve(c.args().at("value").get<bool>()); });
    b.dispatcher.add("plugin:event|emit", [](const shell::Invoke&) -> void {
        throw std::runtime_error("no press to drag with");
    });
    b.dispatcher.set_program_handler(
        [](const shell::Invoke&) -> bool { throw std::invalid_argument("bad"); });

    const json wrong_shape = b.call("plugin:window|show", {{"value", "yes"}});
    EXPECT_EQ(wrong_shape["ok"], false);
    EXPECT_TRUE(wrong_shape["error"].get<std::string>().starts_with(
        "invalid arguments for plugin:window|show: "))
        << wrong_shape;
    EXPECT_EQ(b.call("plugin:window|show", json::array({1})).at("ok"), false);
    EXPECT_EQ(b.call("plugin:event|emit"),
              error("invalid arguments for plugin:event|emit: no press to drag with"));
    EXPECT_EQ(b.call("quit_app"), error("invalid arguments for quit_app: bad"));
    // Repeats the first command with proper arguments, which shows that the earlier exceptions
    // left the dispatcher and its handlers usable.
    EXPECT_EQ(b.call("plugin:window|show", {{"value", true}}), ok(true));
}

TEST(Dispatch, EveryCallIsAnsweredExactlyOnce) {
    Bench b;
    // Declared after the bench and so destroyed before it, which matters because dropping an
    // unanswered call sends an answer through the bench.
    std::optional<shell::Invoke> kept;
    // The first answer wins. The later resolve and reject are ignored, and call() would notice a
    // second envelope by its count.
    b.dispatcher.add("plugin:window|show", [](const shell::Invoke& c) {
        c.resolve(1);
        c.resolve(2);
        c.reject("late");
    });
    b.dispatcher.add("plugin:window|title", [&](const shell::Invoke& c) { kept = c; });
    b.dispatcher.add("plugin:event|emit", [](const shell::Invoke& c) {
        c.resolve("first");
        // An exception after the answer would normally become an error reply, but here the call is
        // already settled, so nothing more is sent.
        throw std::runtime_error("after the answer");
    });

    EXPECT_EQ(b.call("plugin:window|show"), ok(1));
    EXPECT_EQ(b.call("plugin:event|emit"), ok("first"));

    // Kept for later: answered when the command gets to it, once.
    b.answers.clear();
    b.send({{"token", kToken}, {"cmd", "plugin:window|title"}});
    EXPECT_TRUE(b.answers.empty());
    // Dispatch has long returned by now, so the copied call carries what it needs to answer.
    // Resetting it afterwards must not add a \"got no answer\" error, which the comparison with a
    // single envelope confirms.
    kept->resolve("later");
    kept.reset();
    EXPECT_EQ(b.answers, std::vector<json>{ok("later")});

    // Dropped without an answer: the page hears so instead of waiting for ever.
    b.dispatcher.add("plugin:window|title", [](const shell::Invoke&) {});
    EXPECT_EQ(b.call("plugin:window|title"), error("Command plugin:window|title got no answer"));
}

TEST(Dispatch, AnswersWithTextsThatAreNotUtf8StayValidJson) {
    Bench b;
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD, giving two in the
    // expected text. Left as they are, they would make the envelope unreadable as JSON.
    b.dispatcher.add("plugin:window|show",
                     [](const shell::Invoke& c) { c.reject("could not read /home/\xff\xfe"); });
    EXPECT_EQ(b.call("plugin:window|show"), error("could not read /home/\xef\xbf\xbd\xef\xbf\xbd"));
}

// Accepted values fit 32 unsigned bits, from 0 to 4294967295; one more is refused rather than
// wrapped to 0. In text form the prefix must match exactly, case included, and the rest must be
// digits to the end: \"007\" reads as 7, while \"12abc\", a leading space or a sign gives nothing.
// A bare \"7\" is refused too, as text without the prefix.
TEST(ChannelRef, ANumberOrTheBridgesTextOnlyAndNothingMalformed) {
    struct Case {
        json value;
        std::optional<std::uint32_t> channel;
    } cases[] = {
        {7, 7u},
        {0, 0u},
        {4294967295u, 4294967295u},
        {"__CHANNEL__:7", 7u},
        {"__CHANNEL__:0", 0u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:007", 7u},
        {4294967296u, std::nullopt},
        {-1, std::nullopt},
        {7.5, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({7}), std::nullopt},
        {"7", std::nullopt},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:x", std::nullopt},
        {"__CHANNEL__:12abc", std::nullopt},
        {"__CHANNEL__: 12", std::nullopt},
        {"__CHANNEL__:+12", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__CHANNEL__:4294967296", std::nullopt},
        {"__channel__:7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::channel_ref(c.value), c.channel) << c.value;
}
