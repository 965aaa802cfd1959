// Sign-in by e-mail: six-digit codes, the mail link that hands a PKCE code to the page, and the
// limits on how often codes are sent.
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "auth_common.h"
#include "crypto.h"
#include "log.h"
#include "mail.h"
#include "peer.h"
#include "rate_limit.h"
#include "refusal_pace.h"

namespace pelliwig::backend {
namespace {

const char* kCodeRefused = "Token has expired or is invalid";

bool valid_email(const std::string& e) {
    static const std::regex form(R"([^@\s]+@[^@\s]+\.[^@\s]+)");
    if (e.size() > 254) return false;
    for (unsigned char c : e)
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';')
            return false;
    return std::regex_match(e, form);
}

// Trimmed and lower-cased; a domain written with its root dot ("example.com.") names the same
// mailbox as without it, so it gets the same account and the same limits.
std::string normalised_email(const json& body) {
    std::string e = string_field(body, "email");
    auto b = e.find_first_not_of(" \t\r\n");
    auto end = e.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    e = e.substr(b, end - b + 1);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (e.find('@') != std::string::npos && !e.empty() && e.back() == '.') e.pop_back();
    return e;
}

std::string url_escape(const std::string& s) {
    char* out = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size()));
    std::string r = out ? out : "";
    curl_free(out);
    return r;
}

// The origin of an absolute URL (scheme://host[:port]), through libcurl's URL parser.
std::optional<std::string> origin_of(const std::string& url) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        curl_url_get(u, CURLUPART_PORT, &port, 0);
        if (scheme && host) {
            std::string o = std::string(scheme) + "://" + host;
            if (port) o += std::string(":") + port;
            out = o;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

bool redirect_allowed(const Settings& s, const std::string& url) {
    if (url.empty() || url.size() > 2048) return false;
    auto o = origin_of(url);
    return o && origin_allowed(s.redirect_allow, *o);
}

std::string code_hash(const Settings& s, const std::string& email, const std::string& code) {
    return hmac_sha256_hex(s.jwt_secret, "otp:" + email + ":" + code);
}

Refusal code_refused() { return {403, "otp_expired", kCodeRefused}; }

struct CodeRequest {
    std::string email;
    bool create_user = true;
    json data;
    std::string challenge;
    std::string method;
    std::string redirect;
};

CodeRequest read_code_request(const Request& req) {
    json body = auth_body(req);
    CodeRequest r;
    r.email = normalised_email(body);
    if (r.email.empty() && body.contains("phone"))
        throw Refusal{422, "phone_provider_disabled", "Phone sign-ins are disabled"};
    if (!valid_email(r.email))
        throw Refusal{400, "validation_failed", "Unable to validate email address: invalid format"};
    r.create_user = !body.contains("create_user") || body["create_user"] != false;
    r.data = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
    std::string data = r.data.dump(-1, ' ', false, json::error_handler_t::replace);
    if (data.size() > 4096) throw Refusal{400, "validation_failed", "User metadata is too large"};
    // The database keeps metadata as jsonb, which holds no NUL character.
    if (data.find("\\u0000") != std::string::npos)
        throw Refusal{400, "validation_failed", "User metadata cannot hold a NUL character"};
    r.challenge = string_field(body, "code_challenge");
    r.method = string_field(body, "code_challenge_method");
    for (char& c : r.method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!r.challenge.empty()) {
        static const std::regex form(R"([A-Za-z0-9._~-]{43,128})");
        if ((r.method != "s256" && r.method != "plain") || !std::regex_match(r.challenge, form))
            throw Refusal{400, "validation_failed", "Code challenge is invalid"};
    }
    r.redirect = req.get_param_value("redirect_to");
    return r;
}

// A client over its limit of code requests or of code checks.
Refusal over_request_rate_limit(int wait) {
    return {429,
            "over_request_rate_limit",
            "Request rate limit reached",
            nullptr,
            nullptr,
            {{"Retry-After", std::to_string(wait)}}};
}

// Per client (see client_key_of: the local user behind a loopback connection) and per address,
// counted in the database. A request refused for its address still counts for its client.
// Answers whether the request may go on; otherwise the refusal is recorded on the transaction.
bool within_code_request_limits(Tx& tx, const Settings& s, const std::string& client,
                                const std::string& email) {
    int wait = hit_limit(tx, "client:" + client, s.otp_per_client_per_hour, 0);
    if (tx.failed()) return false;
    if (wait) {
        tx.refuse(over_request_rate_limit(wait), true);
        return false;
    }
    wait = hit_limit(tx, "email:" + email, s.otp_per_address_per_hour, s.otp_min_interval);
    if (tx.failed()) return false;
    if (wait) {
        tx.refuse({429,
                   "over_email_send_rate_limit",
                   "For security purposes, you can only request this after " +
                       std::to_string(wait) + " seconds.",
                   nullptr,
                   nullptr,
                   {{"Retry-After", std::to_string(wait)}}},
                  true);
        return false;
    }
    return true;
}

std::string code_mail_text(const Settings& s, const CodeRequest& r, const std::string& code,
                           const std::string& link_token) {
    int minutes = (s.otp_ttl + 59) / 60;
    std::string text = "Your Pelliwig sign-in code is " + code +
                       ".\n\nType it into Pelliwig to sign in. It works for " +
                       std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
                       " and only once.\n";
    if (!r.challenge.empty() && redirect_allowed(s, r.redirect))
        text += "\nOr open this link on the same device:\n" + s.site_url +
                "/auth/v1/verify?token=" + link_token +
                "&type=magiclink&redirect_to=" + url_escape(r.redirect) + "\n";
    text += "\nIf you did not ask for this code, you can ignore this mail.\n";
    return text;
}

// The address's live code before a new one replaced it, as a row of auth.one_time_codes in JSON;
// null when there was none.
using EarlierCode = std::optional<std::string>;

// The new code's mail could not be sent: the code nobody received goes, and the earlier one,
// which the person may still hold, comes back, unless yet another request replaced ours since.
void restore_earlier_code(App& app, const std::string& email, const std::string& our_hash,
                          const EarlierCode& earlier) {
    in_transaction(app, [&](Tx& tx) {
        auto gone =
            tx.q("delete from auth.one_time_codes where email = $1 and code_hash = $2 returning 1",
                 {email, our_hash});
        if (tx.failed()) return false;
        if (gone.rows() == 1 && earlier)
            tx.q(
                "insert into auth.one_time_codes "
                "select * from jsonb_populate_record(null::auth.one_time_codes, $1::jsonb)",
                {*earlier});
        return !tx.failed();
    });
}

void handle_otp(App& app, const Request& req, Response& res) {
    resolve_caller(app.settings, req, Api::auth);
    CodeRequest r = read_code_request(req);
    const Settings& s = app.settings;
    std::string code = random_code6();
    std::string link_token = random_token();
    std::string our_hash = code_hash(s, r.email, code);
    EarlierCode earlier;
    in_transaction(app, [&](Tx& tx) {
        if (!within_code_request_limits(tx, s, req.client_key, r.email)) return !tx.failed();
        auto u = tx.q("select id::text from auth.users where email = $1 for update", {r.email});
        if (tx.failed()) return false;
        std::string user_id;
        if (u.rows() == 1) {
            user_id = u.get(0, 0);
        } else {
            // Refused, yet counted against the limits like any other request.
            if (!r.create_user || !s.signups_allowed)
                return tx.refuse({422, "otp_disabled", "Signups not allowed for otp"}, true);
            auto n = tx.q(
                "insert into auth.users (email, raw_user_meta_data) values ($1, $2::jsonb) "
                "on conflict (email) do update set updated_at = now() returning id::text",
                {r.email, r.data.dump(-1, ' ', false, json::error_handler_t::replace)});
            if (tx.failed()) return false;
            user_id = n.get(0, 0);
        }
        auto old =
            tx.q("select to_jsonb(c)::text from auth.one_time_codes c where email = $1", {r.email});
        if (tx.failed()) return false;
        if (old.rows() == 1) earlier = old.get(0, 0);
        tx.q(
            "insert into auth.one_time_codes (email, user_id, code_hash, link_hash, "
            "code_challenge, challenge_method, attempts, created_at, expires_at) "
            "values ($1, $2, $3, $4, $5, $6, 0, now(), now() + make_interval(secs => $7::int)) "
            "on conflict (email) do update set user_id = excluded.user_id, "
            "code_hash = excluded.code_hash, link_hash = excluded.link_hash, "
            "code_challenge = excluded.code_challenge, "
            "challenge_method = excluded.challenge_method, "
            "attempts = 0, created_at = excluded.created_at, expires_at = excluded.expires_at",
            {r.email, user_id, our_hash, sha256_hex(link_token),
             r.challenge.empty() ? Param() : Param(r.challenge),
             r.challenge.empty() ? Param() : Param(r.method), std::to_string(s.otp_ttl)});
        return true;
    });
    if (auto err = send_mail(
            s, {r.email, "Your Pelliwig sign-in code", code_mail_text(s, r, code, link_token)})) {
        log_line("mail", *err);
        try {
            restore_earlier_code(app, r.email, our_hash, earlier);
        } catch (const Refusal&) {
            log_line("mail", "the earlier sign-in code could not be restored");
        }
        throw Refusal{500, "unexpected_failure", "Error sending magic link email"};
    }
    send_json(res, 200, json::object());
}

// Code checks per client, counted in the database like code requests, so that every instance
// shares the count. One round trip that does not wait for the disk: the client's count stays
// locked only while the database counts, and a count lost to a crash costs nothing.
void within_code_check_limit(App& app, const std::string& client) {
    auto out =
        in_one_round_trip(app, {{"select set_config('synchronous_commit', 'off', true)", {}, {}},
                                hit_limit_statement("verify-client:" + client,
                                                    app.settings.verify_per_client_per_hour, 0)});
    if (int wait = hit_limit_wait(out)) throw over_request_rate_limit(wait);
}

void handle_verify(App& app, const Request& req, Response& res) {
    using Clock = RefusedCodePace::Clock;
    static RefusedCodePace pace;
    resolve_caller(app.settings, req, Api::auth);
    json body = auth_body(req);
    std::string type = string_field(body, "type");
    if (type != "email" && type != "magiclink")
        throw Refusal{400, "validation_failed", "Verify requires a verification type of email"};
    std::string email = normalised_email(body);
    std::string token = string_field(body, "token");
    if (email.empty() || token.empty() || token.size() > 64) throw code_refused();
    within_code_check_limit(app, req.client_key);
    const Settings& s = app.settings;
    std::string presented = code_hash(s, email, token);
    std::optional<Clock::time_point> looked_up;
    bool wrote = false;
    json answer;
    try {
        in_transaction(app, [&](Tx& tx) {
            auto row = tx.q(
                "select user_id::text, code_hash, attempts, expires_at <= now() "
                "from auth.one_time_codes where email = $1 for update",
                {email});
            if (tx.failed()) return false;
            // The own work starts here: waits for a connection and for the row's lock are behind.
            looked_up = Clock::now();
            if (row.rows() != 1) return tx.refuse(code_refused(), false);
            wrote = true;
            if (row.get(0, 3) == "t") {
                tx.q("delete from auth.one_time_codes where email = $1", {email});
                return tx.refuse(code_refused(), true);
            }
            if (!equal_constant_time(presented, row.get(0, 1))) {
                int attempts = std::stoi(row.get(0, 2)) + 1;
                if (attempts >= s.otp_max_attempts)
                    tx.q("delete from auth.one_time_codes where email = $1", {email});
                else
                    tx.q("update auth.one_time_codes set attempts = $2::int where email = $1",
                         {email, std::to_string(attempts)});
                return tx.refuse(code_refused(), true);
            }
            tx.q("delete from auth.one_time_codes where email = $1", {email});
            answer = new_session(app, tx, row.get(0, 0));
            return !answer.is_null();
        });
    } catch (const Refusal& r) {
        // Every refused code, with a live code or without, leaves at the same time after its
        // lookup; a wrong try's own work teaches that time.
        if (r.status == 403 && looked_up) {
            auto now = Clock::now();
            res.not_before =
                *looked_up + std::chrono::duration_cast<Clock::duration>(pace.wait(now));
            if (wrote) pace.record(now - *looked_up, now);
        }
        throw;
    }
    send_json(res, 200, answer);
}

// The e-mail link: checks the link token and hands the page a PKCE code at its own address.
void handle_verify_link(App& app, const Request& req, Response& res) {
    const Settings& s = app.settings;
    std::string token = req.get_param_value("token");
    std::string redirect = req.get_param_value("redirect_to");
    if (!redirect_allowed(s, redirect))
        throw Refusal{400, "validation_failed", "The link's target address is not allowed"};
    std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
    std::string auth_code;
    in_transaction(app, [&](Tx& tx) {
        auto row = tx.q(
            "delete from auth.one_time_codes where link_hash = $1 "
            "returning user_id::text, code_challenge, challenge_method, expires_at > now()",
            {sha256_hex(token)});
        if (tx.failed()) return false;
        if (row.rows() != 1 || row.get(0, 3) != "t" || row.is_null(0, 1)) return true;
        auth_code = random_token();
        tx.q(
            "insert into auth.flow_states (auth_code_hash, user_id, code_challenge, "
            "challenge_method, expires_at) "
            "values ($1, $2, $3, $4, now() + interval '5 minutes')",
            {sha256_hex(auth_code), row.get(0, 0), row.get(0, 1), row.get(0, 2)});
        return true;
    });
    res.status = 303;
    if (auth_code.empty())
        res.set_header("Location", redirect +
                                       "#error=access_denied&error_code=otp_expired"
                                       "&error_description=Email+link+is+invalid+or+has+expired");
    else
        res.set_header("Location", redirect + sep + "code=" + auth_code);
}

}  // namespace

void register_auth_codes(Router& router, App& app) {
    auto h = [&app](void (*f)(App&, const Request&, Response&)) {
        return [&app, f](const Request& req, Response& res) { f(app, req, res); };
    };
    router.add("GET", "/auth/v1/health", [](const Request&, Response& res) {
        // The process id tells a caller which server answered: another may hold the port.
        send_json(res, 200,
                  {{"name", "pelliwig-backend"},
                   {"description", "Pelliwig local backend"},
                   {"instance", static_cast<long>(::getpid())}});
    });
    router.add("POST", "/auth/v1/otp", h(handle_otp));
    router.add("POST", "/auth/v1/verify", h(handle_verify));
    router.add("GET", "/auth/v1/verify", h(handle_verify_link));
}

}  // namespace pelliwig::backend
