// Answers: JSON bodies and the one way a request is refused, in the shape of the API it came to.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "db.h"
#include "http.h"

namespace pelliwig::backend {

using json = nlohmann::json;

// The auth API answers errors as {code, error_code, msg}; the data API as
// {code, message, details, hint}.
enum class Api { auth, rest };
Api api_of(const std::string& path);

// Any step of a request refuses it by throwing this; the dispatcher writes it in the shape of
// the request's API. `code` is the auth API's error_code or the data API's code.
struct Refusal {
    Refusal(int status, std::string code, std::string message, json details = nullptr,
            json hint = nullptr, std::vector<std::pair<std::string, std::string>> headers = {})
        : status(status),
          code(std::move(code)),
          message(std::move(message)),
          details(std::move(details)),
          hint(std::move(hint)),
          headers(std::move(headers)) {}
    int status = 400;
    std::string code;
    std::string message;
    json details = nullptr;
    json hint = nullptr;
    std::vector<std::pair<std::string, std::string>> headers;
};

void send_json(Response& res, int status, const json& body);
void send_refusal(Response& res, Api api, const Refusal& r);

// The status a database error stands for; the caller's role decides between 401 and 403.
int status_for(const DbError& e, bool anon);
// A failed statement as a refusal. Server-side failures keep their words for the log only.
Refusal database_refusal(const DbError& e, Api api, bool anon);
// No connection to be had.
Refusal database_unavailable(Api api, const std::string& why);

}  // namespace pelliwig::backend
