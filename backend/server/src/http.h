// What a handler sees of an HTTP exchange: the decoded request, the answer it fills in, and the
// routes that pick a handler by method and path.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace pelliwig::backend {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
    std::string method;
    std::string path;  // percent-decoded
    Headers headers;
    Params params;  // the query string, decoded ('+' is a space)
    std::string body;
    std::vector<std::string> matches;  // the route's groups; [0] is the whole path
    std::string remote_addr;
    std::string client_key;  // see client_key_of: who the per-client limits count

    std::string get_header_value(const std::string& name) const;
    bool has_param(const std::string& name) const;
    std::string get_param_value(const std::string& name) const;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // The answer leaves no sooner than this. The server waits on its event loop's timer, so the
    // handler thread is free meanwhile.
    std::optional<std::chrono::steady_clock::time_point> not_before;
    void set_header(const std::string& name, const std::string& value);
    void set_content(std::string text, const std::string& content_type);
};

// Splits a request target into its decoded path and query parameters; nullopt when the path
// does not start with '/'.
std::optional<std::pair<std::string, Params>> parse_target(const std::string& target);

using Handler = std::function<void(const Request&, Response&)>;

class Router {
  public:
    void add(const std::string& method, const std::string& pattern, Handler handler);
    enum class Match { found, no_path, no_method };
    // Runs the matching handler (HEAD runs GET's); fills req.matches.
    Match dispatch(Request& req, Response& res) const;

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace pelliwig::backend
