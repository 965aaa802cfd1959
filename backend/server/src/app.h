// The server's shared state and the helpers every handler uses.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "catalog.h"
#include "db.h"
#include "settings.h"

namespace pelliwig::backend {

using json = nlohmann::json;

// Sliding one-hour windows of events per key, plus a minimum gap between two events.
class RateLimiter {
  public:
    // Records the event and answers 0 when allowed; else the seconds to wait.
    int hit(const std::string& key, int per_hour, int min_interval_s);

  private:
    std::mutex mutex_;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> events_;
    std::size_t calls_ = 0;
};

struct Mail {
    std::string to;
    std::string subject;
    std::string body;
};
// Sends through the SMTP relay when one is set, else writes one file into the outbox.
std::optional<std::string> send_mail(const Settings& s, const Mail& m);

struct App {
    explicit App(Settings s)
        : settings(std::move(s)), pool(settings.db, settings.db_pool), catalog(settings.schemas) {}
    Settings settings;
    Pool pool;
    Catalog catalog;
    RateLimiter limiter;
};

// Who is asking: anonymous (the public key or no token) or a signed-in user.
struct Caller {
    bool anon = true;
    std::string role = "anon";
    std::string user_id;
    std::string session_id;
    std::string claims = R"({"role":"anon"})";
};

// Checks the apikey header and the bearer token. Answers the error itself and returns false
// when the request must stop here.
bool resolve_caller(const App& app, const httplib::Request& req, httplib::Response& res,
                    Caller& caller, bool auth_style_errors);

std::int64_t unix_now();

// Parses a request body; a value discarded when the text is not JSON or nests deeper than any
// real request does, so that nothing later (serialising, the database's parser) recurses
// without bound on hostile input.
inline constexpr int kMaxBodyDepth = 64;
json parse_request_json(const std::string& text);

void send_json(httplib::Response& res, int status, const json& body);
// The data API's error shape: {code, message, details, hint}.
void rest_error(httplib::Response& res, int status, const std::string& code,
                const std::string& message, const json& details = nullptr,
                const json& hint = nullptr);
// The auth API's error shape: {code, error_code, msg}.
void auth_error(httplib::Response& res, int status, const std::string& error_code,
                const std::string& msg);
void db_error(httplib::Response& res, const DbError& e, bool anon);
int status_for(const DbError& e, bool anon);

void register_auth(httplib::Server& svr, App& app);
void register_rest(httplib::Server& svr, App& app);

}  // namespace pelliwig::backend
