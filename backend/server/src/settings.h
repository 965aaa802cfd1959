// Settings of the local backend: defaults, then an optional config file (key = value lines),
// then PELLIWIG_BACKEND_<KEY> environment variables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelliwig::backend {

struct Settings {
    std::string host = "127.0.0.1";
    int port = 54321;
    std::string db;          // libpq connection string of the authenticator role
    std::string jwt_secret;  // never built in; read from jwt_secret_file by our scripts
    std::string public_key;  // the page's public client key (not a secret)
    std::string site_url;    // this server's own address, for token issuer and mail links

    int access_token_ttl = 3600;
    // A used refresh token presented again within this many seconds gets the same successor as
    // its first use; later, its session ends. It covers two tabs refreshing at once and the
    // client library retrying a refresh whose answer was lost, which it does for up to 30 s.
    int refresh_reuse_interval = 60;
    int otp_ttl = 600;
    int otp_max_attempts = 5;
    int otp_min_interval = 60;  // seconds between two codes to one address
    int otp_per_address_per_hour = 10;
    int otp_per_client_per_hour = 60;  // code requests from one client address
    // Codes checked from one client: as many tries as the codes it may ask for allow.
    int verify_per_client_per_hour = 300;
    bool signups_allowed = true;

    // Origin patterns: exact "scheme://host[:port]", "scheme://host:*" (any port) or
    // "scheme://*" (any host of that scheme).
    std::vector<std::string> cors_origins = {"pelliwig://*", "http://127.0.0.1:*",
                                             "http://localhost:*", "http://[::1]:*"};
    // Same patterns, matched against the origin of a sign-in link's target.
    std::vector<std::string> redirect_allow = {"pelliwig://*", "http://127.0.0.1:*",
                                               "http://localhost:*", "http://[::1]:*"};

    std::string smtp_url;  // e.g. smtp://relay:25; empty = write mails to the outbox
    std::string smtp_user;
    std::string smtp_password;
    std::string mail_from = "Pelliwig <no-reply@pelliwig.invalid>";
    std::string outbox;

    std::vector<std::string> schemas = {"pelliwig_app"};
    int db_pool = 16;
    int http_threads = 64;  // threads that run handlers (the database calls block)
    std::size_t max_body = 1 << 20;
    // At most this many rows in one read's answer, as the hosted service caps them (1000 there
    // by default); 0 answers every row.
    long max_rows = 0;
    // A request must arrive whole within request_timeout seconds of its first byte; a kept-alive
    // connection may wait idle_timeout seconds for the next one.
    int request_timeout = 10;
    int idle_timeout = 5;
    int max_connections = 4096;
    int max_connections_per_client = 1024;  // per client (see client_key_of)
};

// Fills settings from file and environment; returns an error text when they are unusable.
std::optional<std::string> load_settings(int argc, char** argv, Settings& out);

// True when the origin (scheme://host[:port]) matches one of the patterns.
bool origin_allowed(const std::vector<std::string>& patterns, const std::string& origin);

}  // namespace pelliwig::backend
