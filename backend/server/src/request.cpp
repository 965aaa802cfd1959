/*
 * Turns a request into a parsed body and a caller. Bodies go through a parser callback that tracks
 * the open containers and aborts by exception once a limit is passed; the exception is caught
 * here, so callers see a discarded value. For the caller, the API key is checked first; after that
 * a bearer token signs a user in, leaves the request anonymous or gets it refused.
 */
#include "request.h"

#include <strings.h>

#include <chrono>
#include <vector>

#include "crypto.h"

namespace pelliwig::backend {

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json parse_request_json(const std::string& text, std::size_t max_row_keys, BodyFault* fault) {
    // Thrown from the parser's callback: it ends the parse at once, so the rest of a hostile
    // body is never read, let alone built.
    struct Refused {
        BodyFault why;
    };
    struct Open {
        bool row;
        std::size_t keys;
    };
    std::vector<Open> open;  // the containers being read, at most kMaxBodyDepth
    bool in_list = false;    // the body is a list, so its objects are rows
    auto watch = [&](int depth, json::parse_event_t event, json&) {
        using Event = json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                // depth counts the containers already open, so 64 nested ones pass and the 65th is
                // refused.
                if (depth >= kMaxBodyDepth) throw Refused{BodyFault::too_deep};
                if (depth == 0) in_list = event == Event::array_start;
                // In [{"a":{"b":1}}] the object at depth 1 is a row; the one inside it is not, so
                // b is not counted.
                open.push_back(
                    {event == Event::object_start && (depth == 0 || (depth == 1 && in_list)), 0});
                break;
            case Event::object_end:
            case Event::array_end:
                open.pop_back();
                break;
            case Event::key:
                // Counts key events, so a repeated name counts each time; with a maximum of 2 the
                // third key throws.
                if (open.back().row && ++open.back().keys > max_row_keys)
                    throw Refused{BodyFault::row_too_wide};
                break;
            case Event::value:
                break;
        }
        return true;
    };
    BodyFault why = BodyFault::none;
    json j;
    try {
        // The false turns off the library's own exceptions: bad syntax comes back as a discarded
        // value, while Refused still passes through.
        j = json::parse(text, watch, false);
        if (j.is_discarded()) why = BodyFault::invalid;
    } catch (const Refused& r) {
        why = r.why;
    }
    if (fault) *fault = why;
    // After a throw j is still null, which is valid JSON, so a discarded value has to be made
    // here.
    return why == BodyFault::none ? j : json(json::value_t::discarded);
}

json auth_body(const Request& req) {
    json body = req.body.empty() ? json::object() : parse_request_json(req.body);
    // A discarded value is not an object either, so this one check covers bad syntax, excess depth
    // and lists.
    if (!body.is_object()) throw Refusal{400, "bad_json", "Could not parse request body as JSON"};
    return body;
}

std::string string_field(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

Caller resolve_caller(const Settings& s, const Request& req, Api api) {
    auto refuse = [&](const std::string& code, const std::string& msg) {
        return Refusal{401, code, msg, nullptr, nullptr, {{"WWW-Authenticate", "Bearer"}}};
    };
    bool auth = api == Api::auth;
    std::string key = req.get_header_value("apikey");
    if (key.empty() && req.has_param("apikey")) key = req.get_param_value("apikey");
    if (key.empty()) throw refuse("no_api_key", "No API key found in request");
    if (!equal_constant_time(key, s.public_key)) throw refuse("invalid_api_key", "Invalid API key");

    Caller caller;
    std::string header = req.get_header_value("Authorization");
    std::string token;
    if (header.size() > 7 && ::strncasecmp(header.c_str(), "Bearer ", 7) == 0)
        token = header.substr(7);
    // The public key (or anything else that is not a token) means "anonymous".
    if (token.empty() || !looks_like_jwt(token)) return caller;

    auto v = jwt_verify(token, s.jwt_secret, unix_now());
    if (!v.claims) {
        if (v.error == JwtError::expired)
            throw refuse(auth ? "bad_jwt" : "PGRST303", "JWT expired");
        if (v.error == JwtError::issued_in_future)
            throw refuse(auth ? "bad_jwt" : "PGRST303", "JWT issued at future");
        throw refuse(auth ? "bad_jwt" : "PGRST301", "invalid JWT");
    }
    const json& c = *v.claims;
    std::string role = c.value("role", "");
    std::string sub = string_field(c, "sub");
    std::string sid = string_field(c, "session_id");
    // The default caller is returned, so nothing else in an anonymous token is carried on.
    if (role == "anon") return caller;
    // The data API binds both ids as uuid parameters in its session check, so a malformed one is
    // refused here with 401 instead of failing there as a database error.
    if (role != "authenticated" || !is_uuid(sub) || !is_uuid(sid))
        throw refuse(auth ? "bad_jwt" : "PGRST301", "invalid JWT");
    caller.anon = false;
    caller.role = role;
    caller.user_id = sub;
    caller.session_id = sid;
    // The whole claim set, not just the fields read above, becomes request.jwt.claims for the data
    // API's statements.
    caller.claims = c.dump();
    return caller;
}

}  // namespace pelliwig::backend
