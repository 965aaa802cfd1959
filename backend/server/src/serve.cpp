/*
 * Wraps the router for one request: CORS headers first, then the preflight answer or the handler,
 * and one common form for refusals. The CORS and version headers must be set before the snapshot
 * in `kept`, because a refusal resets the response to that snapshot. Unknown paths, wrong methods
 * and thrown errors all go through `refuse`, with a code that suits the API of the path.
 */
#include <cstdio>

#include "app.h"
#include "log.h"
#include "responses.h"

namespace pelliwig::backend {
namespace {

const char* kAllowHeaders =
    "apikey, authorization, content-type, x-client-info, x-supabase-api-version, accept-profile, "
    "content-profile, prefer, x-retry-count, accept, range";
const char* kExposeHeaders = "X-Supabase-Api-Version, Content-Range, Retry-After";

void add_cors(const Settings& s, const Request& req, Response& res) {
    std::string origin = req.get_header_value("Origin");
    // An origin that is not allowed gets no CORS headers, but the request itself still goes on.
    if (origin.empty() || !origin_allowed(s.cors_origins, origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    // The allowed origin is echoed, so the answer differs by origin and caches must keep them
    // apart.
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", kExposeHeaders);
    if (req.method == "OPTIONS") {
        res.set_header("Access-Control-Allow-Methods",
                       "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
        res.set_header("Access-Control-Max-Age", "600");
    }
}

}  // namespace

void serve(const App& app, const Router& router, Request& req, Response& res) {
    Api api = api_of(req.path);
    add_cors(app.settings, req, res);
    if (api == Api::auth) res.set_header("X-Supabase-Api-Version", "2024-01-01");
    // Preflights end here, before any handler runs.
    if (req.method == "OPTIONS") {
        res.status = 204;
        return;
    }
    // A refusal replaces whatever the handler had begun to write, but keeps the CORS headers.
    Headers kept = res.headers;
    auto refuse = [&](const Refusal& r) {
        res.headers = kept;
        res.body.clear();
        send_refusal(res, api, r);
    };
    try {
        switch (router.dispatch(req, res)) {
            case Router::Match::found:
                return;
            case Router::Match::no_path:
                return refuse({404, api == Api::auth ? "not_found" : "PGRST125",
                               "Invalid path specified in request URL"});
            case Router::Match::no_method:
                return refuse({405, api == Api::auth ? "method_not_allowed" : "PGRST117",
                               "Unsupported HTTP method"});
        }
    } catch (const Refusal& r) {
        refuse(r);
    } catch (const std::exception& e) {
        // The exception's text goes to the log; the client gets a fixed message.
        log_line("internal error", std::string("internal error: ") + e.what());
        refuse(
            {500, api == Api::auth ? "unexpected_failure" : "PGRST000", "Internal server error"});
    }
}

}  // namespace pelliwig::backend
