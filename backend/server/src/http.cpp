/*
 * Splits a request target into decoded parts, gives access to headers and parameters, and picks a
 * handler by method and path pattern. A request is expected to have its path set before dispatch,
 * which matches the patterns against it and stores the captured groups for the handler.
 */
#include "http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>

namespace pelliwig::backend {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

// An absent header and an empty one both give ""; get_param_value does the same, and has_param
// tells the two apart for parameters.
std::string Request::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

bool Request::has_param(const std::string& name) const { return params.count(name) > 0; }

std::string Request::get_param_value(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    // Removes every value under this name in any letter case, as the multimap would otherwise keep
    // the old ones beside the new.
    headers.erase(name);
    headers.emplace(name, value);
}

void Response::set_content(std::string text, const std::string& content_type) {
    body = std::move(text);
    set_header("Content-Type", content_type);
}

namespace {

std::string percent_decode(std::string text, bool plus_is_space) {
    // Must precede the percent decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
    // b+c".
    if (plus_is_space) std::replace(text.begin(), text.end(), '+', ' ');
    int len = 0;
    char* out = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &len);
    if (!out) return "";
    // Uses the reported length because the decoded text may contain a NUL byte from %00.
    std::string decoded(out, static_cast<std::size_t>(len));
    curl_free(out);
    return decoded;
}

}  // namespace

// Splits before decoding, so an encoded separator stays inside its value: "/t?a=1&b=x%26y&c" gives
// path "/t", a = "1", b = "x&y" and c = "". Repeated keys are all kept.
std::optional<std::pair<std::string, Params>> parse_target(const std::string& target) {
    if (target.empty() || target[0] != '/') return std::nullopt;
    auto q = target.find('?');
    std::string path = percent_decode(target.substr(0, q), false);
    Params params;
    if (q != std::string::npos) {
        std::string query = target.substr(q + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
            auto amp = query.find('&', start);
            std::string pair = query.substr(start, amp == std::string::npos ? amp : amp - start);
            if (!pair.empty()) {
                auto eq = pair.find('=');
                std::string key = percent_decode(pair.substr(0, eq), true);
                std::string value =
                    eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1), true);
                params.emplace(std::move(key), std::move(value));
            }
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
    }
    return std::make_pair(std::move(path), std::move(params));
}

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    // The pattern is compiled once here, and an invalid one throws std::regex_error.
    routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

// Routes are tried in the order they were added, and the first that fits both path and method
// wins. The pattern must match the whole path.
Router::Match Router::dispatch(Request& req, Response& res) const {
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    bool path_known = false;
    for (const auto& r : routes_) {
        std::smatch m;
        if (!std::regex_match(req.path, m, r.pattern)) continue;
        // Remembered so that a known path with the wrong method gives no_method instead of
        // no_path.
        path_known = true;
        if (r.method != method) continue;
        // Copies the groups as strings, since m only points into req.path. A group that took no
        // part in the match becomes "".
        req.matches.assign(m.begin(), m.end());
        r.handler(req, res);
        return Match::found;
    }
    return path_known ? Match::no_method : Match::no_path;
}

}  // namespace pelliwig::backend
