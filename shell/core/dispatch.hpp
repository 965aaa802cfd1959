// The page's calls into the shell: one call and its answer, the channel references its
// arguments carry, and the dispatcher that checks a message and hands it to its command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/shell_context.hpp"

namespace shell {

using json = nlohmann::json;
class App;

// Sends one answer envelope ({"ok", "value"} or {"ok", "error"}, as JSON text) back to the page.
using ReplyFn = std::function<void(const std::string& envelope)>;

// One page call and the channel to answer it on. Answering twice is harmless; a call that is
// dropped unanswered is rejected when its last copy goes.
class Invoke {
  public:
    struct State;
    explicit Invoke(std::shared_ptr<State> state);
    const std::string& name() const;
    const json& args() const;
    const std::string& window_label() const;
    App& app() const;
    void resolve(json value = nullptr) const;
    void reject(const std::string& message) const;

  private:
    std::shared_ptr<State> state_;
};

using CommandFn = std::function<void(const Invoke&)>;

// A channel the page made for the shell to call back (menu clicks, events): a number, or
// "__CHANNEL__:<number>" as the bridge writes it. Nothing for anything else, a number out of
// range included.
std::optional<std::uint32_t> channel_ref(const json& value);

// Where a message came from, as the window runtime saw it.
struct CallSource {
    std::string window_label;
    // The calling frame shows the program's own page (only it was given the token).
    bool from_own_page = false;
};

// Reads a page message ({token, cmd, args} as JSON text), checks who sent it and whether the
// grant allows it, and runs its command; every message is answered exactly once.
class Dispatcher {
  public:
    Dispatcher(const PermissionGrant& grant, std::string token);

    // Service commands, keyed "plugin:<service>|<command>"; all of them pass the grant check.
    void add(const std::string& key, CommandFn fn);
    // The program's own commands (names without "plugin:"); returns whether it took the call.
    void set_program_handler(std::function<bool(const Invoke&)> handler);

    const std::string& token() const { return token_; }
    void dispatch(App& app, const CallSource& source, std::string_view text, ReplyFn reply) const;

  private:
    void run(const Invoke& call) const;

    const PermissionGrant& grant_;
    std::string token_;
    std::map<std::string, CommandFn> commands_;
    std::function<bool(const Invoke&)> program_handler_;
};

}  // namespace shell
