// Reading a request: who is asking, and its JSON body.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "http.h"
#include "responses.h"
#include "settings.h"

namespace pelliwig::backend {

// Who is asking: anonymous (the public key or no token) or a signed-in user.
struct Caller {
    bool anon = true;
    std::string role = "anon";
    std::string user_id;
    std::string session_id;
    std::string claims = R"({"role":"anon"})";
};

// Checks the apikey header and the bearer token; refuses with 401 when either fails. Whether a
// signed-in caller's session still exists is checked with the request's own statements.
Caller resolve_caller(const Settings& s, const Request& req, Api api);

std::int64_t unix_now();

// Parses a request body; a value discarded when the text is not JSON, nests deeper than any
// real request does (so that nothing later, serialising or the database's parser, recurses
// without bound on hostile input), or holds a row with more than `max_row_keys` keys. A row is
// the body's object, or an object in the body's list. Such bodies are refused while they are
// read, before they are built whole; `fault` tells which.
inline constexpr int kMaxBodyDepth = 64;
enum class BodyFault { none, invalid, too_deep, row_too_wide };
json parse_request_json(const std::string& text, std::size_t max_row_keys = SIZE_MAX,
                        BodyFault* fault = nullptr);

// The auth API's bodies: a JSON object (empty text counts as {}), else 400 bad_json.
json auth_body(const Request& req);

// A string field of a JSON object, or the empty text.
std::string string_field(const json& body, const char* key);

}  // namespace pelliwig::backend
