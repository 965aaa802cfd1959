/*
 * Carries a page's command message from raw text to a handler and sends back one JSON reply.
 * Dispatch builds a shared call state, checks size, shape and token in that order, and only then
 * lets run choose between a registered plugin command and the program's handler. Each way out goes
 * through the same state, which accepts the first answer and ignores later ones. A call dropped
 * without an answer is rejected when its state is destroyed.
 */
#include "core/dispatch.hpp"

#include <charconv>
#include <exception>
#include <limits>

#include "core/acl.hpp"
#include "core/text.hpp"

namespace shell {

// ---- Invoke ------------------------------------------------------------------------------

struct Invoke::State {
    std::string name;
    json args;
    std::string label;
    App* app = nullptr;
    ReplyFn reply;
    // Set before the reply function runs, so a reply that leads back here cannot send a second
    // one.
    bool answered = false;

    void answer(const json& envelope) {
        if (answered) return;
        answered = true;
        // Texts from the system (paths, error messages) need not be valid UTF-8.
        if (reply) reply(envelope.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Runs when the last holder of the state lets go. A handler that keeps its call can answer
    // after dispatch has returned, while one that forgets to answer still gives the page an error
    // instead of an endless wait.
    ~State() {
        if (!answered) answer({{"ok", false}, {"error", "Command " + name + " got no answer"}});
    }
};

Invoke::Invoke(std::shared_ptr<State> state) : state_(std::move(state)) {}
const std::string& Invoke::name() const { return state_->name; }
const json& Invoke::args() const { return state_->args; }
const std::string& Invoke::window_label() const { return state_->label; }
App& Invoke::app() const { return *state_->app; }
void Invoke::resolve(json value) const {
    state_->answer({{"ok", true}, {"value", std::move(value)}});
}
void Invoke::reject(const std::string& message) const {
    state_->answer({{"ok", false}, {"error", message}});
}

// ---- Channel references ------------------------------------------------------------------

std::optional<std::uint32_t> channel_ref(const json& value) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_integer()) {
        // Negative numbers are turned away before the unsigned read below, which would otherwise
        // wrap -1 to a huge value.
        if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::nullopt;
        const auto n = value.get<std::uint64_t>();
        if (n > kMax) return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    if (!value.is_string()) return std::nullopt;
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    const auto& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kPrefix)) return std::nullopt;
    // Digits only, all of them: no sign, no space, nothing after the number.
    const char* first = text.data() + kPrefix.size();
    const char* last = text.data() + text.size();
    if (first == last || *first < '0' || *first > '9') return std::nullopt;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(first, last, n);
    // The error code catches overflow, such as "__CHANNEL__:4294967296", and the end test catches
    // trailing text, such as "__CHANNEL__:7x".
    if (ec != std::errc() || end != last) return std::nullopt;
    return n;
}

// ---- Dispatcher --------------------------------------------------------------------------

Dispatcher::Dispatcher(const PermissionGrant& grant, std::string token)
    : grant_(grant), token_(std::move(token)) {}

// Adding a key a second time replaces its earlier handler.
void Dispatcher::add(const std::string& key, CommandFn fn) { commands_[key] = std::move(fn); }

void Dispatcher::set_program_handler(std::function<bool(const Invoke&)> handler) {
    program_handler_ = std::move(handler);
}

void Dispatcher::dispatch(App& app, const CallSource& source, std::string_view text,
                          ReplyFn reply) const {
    auto state = std::make_shared<Invoke::State>();
    state->app = &app;
    state->label = source.window_label;
    state->reply = std::move(reply);
    Invoke call(state);

    // Measured before parsing, so an oversized message costs no parse. The name is still unknown
    // here, hence the placeholder.
    if (text.size() > kMaxMessageBytes) {
        state->name = "(unnamed)";
        call.reject("message too large: " + std::to_string(text.size()) + " bytes, at most " +
                    std::to_string(kMaxMessageBytes));
        return;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // rejects along with a missing, non-string or empty "cmd".
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string() || message["cmd"].get_ref<const std::string&>().empty()) {
        state->name = "(unnamed)";
        call.reject("malformed command message: expected {cmd, args}");
        return;
    }
    state->name = message["cmd"].get<std::string>();
    // Only our own bridge, in our own page's main frame, knows the token; any other caller is
    // refused as a command the grant does not give it.
    if (!source.from_own_page || !message.contains("token") || message["token"] != token_) {
        call.reject(not_allowed_text(state->name));
        return;
    }
    // Missing and null arguments both become an empty object, so a handler can look up fields
    // without testing for null first. Other shapes pass through unchanged.
    state->args =
        message.contains("args") && !message["args"].is_null() ? message["args"] : json::object();
    // Arguments of the wrong shape must fail the one call, never end the program.
    try {
        run(call);
    } catch (const std::exception& e) {
        // If the handler had already answered before it threw, this rejection is ignored and the
        // page keeps the first answer.
        call.reject("invalid arguments for " + call.name() + ": " + e.what());
    }
}

void Dispatcher::run(const Invoke& call) const {
    const std::string& name = call.name();
    if (name.starts_with("plugin:")) {
        // The window label serves as the web view label too. The origin is local because dispatch
        // has already turned away calls from other pages.
        const CallOrigin origin{call.window_label(), call.window_label(), true};
        // The grant comes before the lookup, so a refused caller gets the same text whether or not
        // the command exists.
        if (auto refusal = check_grant(grant_, name, origin)) {
            call.reject(*refusal);
            return;
        }
        auto it = commands_.find(name);
        if (it == commands_.end()) {
            call.reject("Command " + name + " is not supported by this version of Pelliwig");
            return;
        }
        it->second(call);
        return;
    }
    // A handler that returns false has not taken the call, which then ends as not found, as it
    // does when no handler is set.
    if (!program_handler_ || !program_handler_(call)) call.reject(not_found_text(name));
}

}  // namespace shell
