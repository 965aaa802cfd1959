/*
 * Builds the server's settings from a config file and the environment, and decides which web
 * origins match a pattern. load_settings first gathers raw text into one map, where a later write
 * to a key replaces an earlier one, so the environment beats the file. It then converts and
 * range-checks each entry into Settings, whose defaults stay where a key was not given. Checks
 * that need the final values, such as required settings and the derived site_url, come last. An
 * error is returned as text and nullopt means success; after an error the struct may be partly
 * filled.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>

namespace pelliwig::backend {
namespace {

// The reverse search finds the last character that is not a blank, and base() turns that into the
// forward position just after it, where the erase begins.
std::string trim(std::string s) {
    auto sp = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), sp));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), sp).base(), s.end());
    return s;
}

// Empty items are dropped, so "a, ,b" gives a and b, and a value of commas alone gives an empty
// list.
std::vector<std::string> split_list(const std::string& v) {
    std::vector<std::string> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim(item);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// Takes the usual words in either case. Other text returns false and leaves `out` as it was.
bool parse_bool(const std::string& v, bool& out) {
    std::string l = v;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    if (l == "1" || l == "true" || l == "yes" || l == "on") return out = true, true;
    if (l == "0" || l == "false" || l == "no" || l == "off") return out = false, true;
    return false;
}

// Both bounds are inclusive, and `out` is written only on success.
bool parse_int(const std::string& v, long min, long max, long& out) {
    try {
        std::size_t used = 0;
        long n = std::stol(v, &used);
        // stol stops at the first character it cannot use, so "60s" would read as 60; comparing
        // `used` with the length refuses it. Text without a number, or one too large for long,
        // throws and is caught below.
        if (used != v.size() || n < min || n > max) return false;
        out = n;
        return true;
    } catch (...) {
        return false;
    }
}

// Returns the error, not the content: nullopt means the file was read into `out`.
std::optional<std::string> read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    std::stringstream ss;
    ss << in.rdbuf();
    // Trimming keeps the newline that usually ends a text file from becoming part of the secret.
    out = trim(ss.str());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> load_settings(int argc, char** argv, Settings& s) {
    std::map<std::string, std::string> values;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--config" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            if (!in) return std::string("cannot read config file ") + argv[i];
            std::string line;
            while (std::getline(in, line)) {
                line = trim(line);
                if (line.empty() || line[0] == '#') continue;
                auto eq = line.find('=');
                if (eq == std::string::npos) return "config line without '=': " + line;
                // Only the first '=' splits the line, so a value may hold more of them: "db =
                // host=x user=y" sets db to "host=x user=y".
                values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
            }
        } else {
            return "unknown argument " + a + " (usage: pelliwig-backend [--config FILE])";
        }
    }
    // These names are the ones looked up in the environment. A new setting needs an entry here as
    // well as a branch below; without the entry it could be set from the file alone.
    static const char* keys[] = {"host",
                                 "port",
                                 "db",
                                 "jwt_secret",
                                 "jwt_secret_file",
                                 "public_key",
                                 "site_url",
                                 "access_token_ttl",
                                 "refresh_reuse_interval",
                                 "otp_ttl",
                                 "otp_max_attempts",
                                 "otp_min_interval",
                                 "otp_per_address_per_hour",
                                 "otp_per_client_per_hour",
                                 "verify_per_client_per_hour",
                                 "signups_allowed",
                                 "cors_origins",
                                 "redirect_allow",
                                 "smtp_url",
                                 "smtp_user",
                                 "smtp_password",
                                 "mail_from",
                                 "outbox",
                                 "schemas",
                                 "db_pool",
                                 "http_threads",
                                 "max_body",
                                 "max_rows",
                                 "request_timeout",
                                 "idle_timeout",
                                 "max_connections",
                                 "max_connections_per_client"};
    for (const char* k : keys) {
        std::string env = "PELLIWIG_BACKEND_";
        // Upper-cases the key after the prefix: db_pool becomes PELLIWIG_BACKEND_DB_POOL.
        for (const char* p = k; *p; ++p) env += static_cast<char>(std::toupper(*p));
        if (const char* v = std::getenv(env.c_str())) values[k] = v;
    }

    // The map yields its keys in sorted order, so jwt_secret_file comes after jwt_secret and the
    // file's content wins when both are set.
    for (auto& [k, v] : values) {
        long n = 0;
        // Parses the value within the given range and casts it to the field's own type, so one
        // helper serves int, long and size_t fields. The field keeps its default when the number
        // is refused.
        auto num = [&](long min, long max, auto& field) -> std::optional<std::string> {
            if (!parse_int(v, min, max, n)) return "setting " + k + " must be a number";
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            return std::nullopt;
        };
        std::optional<std::string> err;
        if (k == "host")
            s.host = v;
        else if (k == "port")
            err = num(1, 65535, s.port);
        else if (k == "db")
            s.db = v;
        else if (k == "jwt_secret")
            s.jwt_secret = v;
        else if (k == "jwt_secret_file")
            err = read_file(v, s.jwt_secret);
        else if (k == "public_key")
            s.public_key = v;
        else if (k == "site_url")
            s.site_url = v;
        else if (k == "access_token_ttl")
            err = num(60, 86400 * 7, s.access_token_ttl);
        else if (k == "refresh_reuse_interval")
            err = num(0, 3600, s.refresh_reuse_interval);
        else if (k == "otp_ttl")
            err = num(1, 86400, s.otp_ttl);
        else if (k == "otp_max_attempts")
            err = num(1, 100, s.otp_max_attempts);
        else if (k == "otp_min_interval")
            err = num(0, 86400, s.otp_min_interval);
        else if (k == "otp_per_address_per_hour")
            err = num(1, 1000000, s.otp_per_address_per_hour);
        else if (k == "otp_per_client_per_hour")
            err = num(1, 1000000, s.otp_per_client_per_hour);
        else if (k == "verify_per_client_per_hour")
            err = num(1, 1000000, s.verify_per_client_per_hour);
        else if (k == "signups_allowed") {
            if (!parse_bool(v, s.signups_allowed))
                err = "setting signups_allowed must be true or false";
        } else if (k == "cors_origins")
            s.cors_origins = split_list(v);
        else if (k == "redirect_allow")
            s.redirect_allow = split_list(v);
        else if (k == "smtp_url")
            s.smtp_url = v;
        else if (k == "smtp_user")
            s.smtp_user = v;
        else if (k == "smtp_password")
            s.smtp_password = v;
        else if (k == "mail_from")
            s.mail_from = v;
        else if (k == "outbox")
            s.outbox = v;
        else if (k == "schemas")
            s.schemas = split_list(v);
        else if (k == "db_pool")
            err = num(1, 1000, s.db_pool);
        else if (k == "http_threads")
            err = num(1, 4096, s.http_threads);
        else if (k == "max_body")
            err = num(1024, 1L << 30, s.max_body);
        else if (k == "max_rows")
            err = num(0, 1000000000, s.max_rows);
        else if (k == "request_timeout")
            err = num(1, 600, s.request_timeout);
        else if (k == "idle_timeout")
            err = num(1, 600, s.idle_timeout);
        else if (k == "max_connections")
            err = num(16, 1000000, s.max_connections);
        else if (k == "max_connections_per_client")
            err = num(1, 1000000, s.max_connections_per_client);
        else
            err = "unknown setting " + k;
        if (err) return err;
    }

    // These run after all sources are merged, since a required value may come from either the file
    // or the environment.
    if (s.db.empty()) return std::string("setting db (PELLIWIG_BACKEND_DB) is required");
    if (s.jwt_secret.size() < 32)
        return std::string("the token secret (jwt_secret_file) must hold at least 32 characters");
    if (s.public_key.empty()) return std::string("setting public_key is required");
    if (s.schemas.empty()) return std::string("setting schemas must name a schema");
    if (s.smtp_url.empty() && s.outbox.empty())
        return std::string("set smtp_url or outbox so that sign-in codes can be sent");
    if (s.site_url.empty()) s.site_url = "http://" + s.host + ":" + std::to_string(s.port);
    while (!s.site_url.empty() && s.site_url.back() == '/') s.site_url.pop_back();
    return std::nullopt;
}

// Tries the patterns in turn; the first match decides and an empty list allows nothing.
bool origin_allowed(const std::vector<std::string>& patterns, const std::string& origin) {
    // Browsers send "null" for origins they will not name, so it is refused before even a "*"
    // pattern can match.
    if (origin.empty() || origin == "null") return false;
    for (const auto& p : patterns) {
        if (p == "*") return true;
        if (p.size() > 4 && p.compare(p.size() - 4, 4, "://*") == 0) {
            std::string prefix = p.substr(0, p.size() - 1);
            if (origin.size() > prefix.size() && origin.compare(0, prefix.size(), prefix) == 0 &&
                origin.find_first_of("/?#@ ", prefix.size()) == std::string::npos)
                return true;
        } else if (p.size() > 2 && p.compare(p.size() - 2, 2, ":*") == 0) {
            std::string base = p.substr(0, p.size() - 2);
            if (origin == base) return true;
            if (origin.size() > base.size() + 1 && origin.compare(0, base.size(), base) == 0 &&
                origin[base.size()] == ':' &&
                std::all_of(origin.begin() + static_cast<long>(base.size()) + 1, origin.end(),
                            [](unsigned char c) { return std::isdigit(c) != 0; }))
                return true;
        } else if (p == origin) {
            return true;
        }
    }
    return false;
}

}  // namespace pelliwig::backend
