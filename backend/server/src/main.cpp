// pelliwig-backend: the local stand-in for the hosted backend's auth and data API.
#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "app.h"

using namespace pelliwig::backend;

namespace {

httplib::Server* g_server = nullptr;

void on_signal(int) {
    if (g_server) g_server->stop();
}

const char* kAllowHeaders =
    "apikey, authorization, content-type, x-client-info, x-supabase-api-version, accept-profile, "
    "content-profile, prefer, x-retry-count, accept, range";
const char* kExposeHeaders = "X-Supabase-Api-Version, Content-Range, Retry-After";

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (auto err = load_settings(argc, argv, settings)) {
        std::fprintf(stderr, "pelliwig-backend: %s\n", err->c_str());
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    App app(std::move(settings));
    const Settings& s = app.settings;

    {
        std::string err;
        auto lease = app.pool.acquire(err);
        if (!lease) {
            std::fprintf(stderr, "pelliwig-backend: cannot reach the database: %s\n", err.c_str());
            return 1;
        }
        if (auto e = app.catalog.load(lease->get())) {
            std::fprintf(stderr, "pelliwig-backend: cannot read the catalogue: %s\n", e->c_str());
            return 1;
        }
    }

    httplib::Server svr;
    g_server = &svr;
    int threads = s.http_threads;
    svr.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    // Headers and body leave in separate writes: without this the body waits for the client's
    // delayed acknowledgement (~40 ms) on every reused connection.
    svr.set_tcp_nodelay(true);
    svr.set_payload_max_length(s.max_body);
    svr.set_keep_alive_max_count(10000);
    svr.set_keep_alive_timeout(30);
    svr.set_read_timeout(30);
    svr.set_write_timeout(30);

    svr.set_pre_routing_handler([&app](const httplib::Request& req, httplib::Response& res) {
        std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin_allowed(app.settings.cors_origins, origin)) {
            res.set_header("Access-Control-Allow-Origin", origin);
            res.set_header("Vary", "Origin");
            res.set_header("Access-Control-Expose-Headers", kExposeHeaders);
            if (req.method == "OPTIONS") {
                res.set_header("Access-Control-Allow-Methods",
                               "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
                res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
                res.set_header("Access-Control-Max-Age", "600");
            }
        }
        if (req.path.rfind("/auth/", 0) == 0)
            res.set_header("X-Supabase-Api-Version", "2024-01-01");
        if (req.method == "OPTIONS") {
            res.status = 204;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 404)
            rest_error(res, 404, "PGRST125", "Invalid path specified in request URL");
        else if (res.status == 413)
            rest_error(res, 413, "PGRST413", "Request body too large");
        else if (res.status == 405)
            rest_error(res, 405, "PGRST117", "Unsupported HTTP method");
        else if (res.status >= 400 && res.status < 500)
            rest_error(res, res.status, "PGRST100", "Bad request");
    });
    svr.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "pelliwig-backend: internal error: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "pelliwig-backend: internal error\n");
            }
            rest_error(res, 500, "PGRST000", "Internal server error");
        });

    register_auth(svr, app);
    register_rest(svr, app);

    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);

    std::fprintf(stderr, "pelliwig-backend: listening on http://%s:%d (mail to %s)\n",
                 s.host.c_str(), s.port, s.smtp_url.empty() ? "the outbox" : "the SMTP relay");
    if (!svr.listen(s.host, s.port)) {
        std::fprintf(stderr, "pelliwig-backend: cannot listen on %s:%d\n", s.host.c_str(), s.port);
        return 1;
    }
    curl_global_cleanup();
    return 0;
}
