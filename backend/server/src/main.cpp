// pelliwig-backend: the local stand-in for the hosted backend's auth and data API.
#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "app.h"
#include "http_server.h"
#include "memory.h"

using namespace pelliwig::backend;

namespace {

// Idle and slow connections each hold a descriptor: allow as many as the system lets us.
void raise_descriptor_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

HttpLimits limits_of(const Settings& s) {
    HttpLimits l;
    l.max_body = s.max_body;
    l.request_timeout = std::chrono::seconds(s.request_timeout);
    l.idle_timeout = std::chrono::seconds(s.idle_timeout);
    l.first_byte_timeout = std::min(l.first_byte_timeout, l.request_timeout);
    l.max_connections = s.max_connections;
    l.max_connections_per_client = s.max_connections_per_client;
    l.handler_threads = s.http_threads;
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    tune_allocator();
    Settings settings;
    if (auto err = load_settings(argc, argv, settings)) {
        std::fprintf(stderr, "pelliwig-backend: %s\n", err->c_str());
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    App app(std::move(settings));
    const Settings& s = app.settings;
    Router router;
    register_auth_codes(router, app);
    register_auth_sessions(router, app);
    register_rest(router, app);
    {
        HttpServer server(limits_of(s), [&app, &router](Request& req, Response& res) {
            serve(app, router, req, res);
        });
        // The port first: a server that cannot have it fails at once, before the slow work, and
        // callers that connect meanwhile wait in the backlog.
        if (auto err = server.listen(s.host, s.port)) {
            std::fprintf(stderr, "pelliwig-backend: cannot listen on %s:%d: %s\n", s.host.c_str(),
                         s.port, err->c_str());
            return 1;
        }
        {
            std::string err;
            auto lease = app.pool.acquire(err);
            if (!lease) {
                std::fprintf(stderr, "pelliwig-backend: cannot reach the database: %s\n",
                             err.c_str());
                return 1;
            }
            if (auto e = app.catalog.load(lease->get())) {
                std::fprintf(stderr, "pelliwig-backend: cannot read the catalogue: %s\n",
                             e->c_str());
                return 1;
            }
        }
        std::fprintf(stderr, "pelliwig-backend: listening on http://%s:%d (mail to %s)\n",
                     s.host.c_str(), s.port, s.smtp_url.empty() ? "the outbox" : "the SMTP relay");
        server.run();
    }
    curl_global_cleanup();
    return 0;
}
