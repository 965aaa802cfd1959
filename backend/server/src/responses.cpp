#include "responses.h"

#include "log.h"

namespace pelliwig::backend {

Api api_of(const std::string& path) { return path.rfind("/auth/", 0) == 0 ? Api::auth : Api::rest; }

void send_json(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void send_refusal(Response& res, Api api, const Refusal& r) {
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (api == Api::auth)
        send_json(res, r.status, {{"code", r.status}, {"error_code", r.code}, {"msg", r.message}});
    else
        send_json(
            res, r.status,
            {{"code", r.code}, {"message", r.message}, {"details", r.details}, {"hint", r.hint}});
}

int status_for(const DbError& e, bool anon) {
    const std::string& c = e.sqlstate;
    if (c == "42501") return anon ? 401 : 403;
    if (c == "PW401") return 401;
    if (c == "23505" || c == "23503") return 409;
    if (c == "42P01" || c == "42883") return 404;
    if (c == "42601") return 500;
    if (c == "57014") return 504;
    if (c == "53400") return 500;  // a limit of the database's own configuration
    auto cls = c.substr(0, 2);
    if (cls == "08" || cls == "53" || cls == "57") return 503;
    // 54: a value or statement beyond the database's limits (say a key too long to index);
    // the request's doing, like bad input.
    if (cls == "22" || cls == "23" || cls == "21" || cls == "42" || cls == "P0" || cls == "2B" ||
        cls == "2D" || cls == "44" || cls == "54")
        return 400;
    return 500;
}

Refusal database_unavailable(Api api, const std::string& why) {
    log_line("database unavailable", "database unavailable: " + why);
    if (api == Api::auth) return {503, "unexpected_failure", "The database is not available"};
    return {503, "PGRST000", "The database is not available"};
}

namespace {

// Class 53: the database ran out of disk, memory or connections. The log names the cause; the
// client gets the status and code the hosted service answers, in words without file names.
Refusal out_of_resources(const DbError& e, Api api) {
    struct Cause {
        const char* sqlstate;
        const char* name;
        const char* message;
    };
    static const Cause causes[] = {
        {"53100", "disk full", "The database has no disk space left"},
        {"53200", "out of memory", "The database is out of memory"},
        {"53300", "too many connections", "The database has too many connections"},
        {"53400", "configuration limit exceeded", "A limit of the database was reached"},
    };
    Cause cause{e.sqlstate.c_str(), "insufficient resources", "The database is out of resources"};
    for (const auto& c : causes)
        if (e.sqlstate == c.sqlstate) cause = c;
    log_line("database " + e.sqlstate, "database out of resources (SQLSTATE " + e.sqlstate + ", " +
                                           cause.name + "): " + e.message);
    // The auth API's statements are the server's own: it answers any failure of theirs as 500.
    if (api == Api::auth) return {500, "unexpected_failure", "Database error"};
    return {status_for(e, false), e.sqlstate, cause.message};
}

}  // namespace

Refusal database_refusal(const DbError& e, Api api, bool anon) {
    if (e.sqlstate.rfind("53", 0) == 0) return out_of_resources(e, api);
    int status = status_for(e, anon);
    if (status == 503) return database_unavailable(api, e.sqlstate + ": " + e.message);
    // The auth API's statements are the server's own: any failure of theirs is the server's.
    if (api == Api::auth && status != 504) status = 500;
    if (status >= 500 && status != 504) {
        // Never hand internals to a client; the server log keeps the code and message.
        log_line("database error " + e.sqlstate, "database error " + e.sqlstate + ": " + e.message);
        if (api == Api::auth) return {500, "unexpected_failure", "Database error"};
        return {status, e.sqlstate, "Internal server error"};
    }
    if (api == Api::auth) return {status, "unexpected_failure", e.message};
    return {status, e.sqlstate, e.message, e.detail ? json(*e.detail) : json(nullptr),
            e.hint ? json(*e.hint) : json(nullptr)};
}

}  // namespace pelliwig::backend
