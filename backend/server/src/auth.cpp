// The auth API: e-mail codes, sessions with rotating refresh tokens, PKCE links, sign-out.
#include <curl/curl.h>

#include <regex>

#include "app.h"
#include "crypto.h"

namespace pelliwig::backend {
namespace {

// One text for an unknown address, an expired code and a wrong code, so the answer does not tell
// them apart.
const char* kCodeRefused = "Token has expired or is invalid";

// Runs fn inside an explicit transaction; rolls back when fn returns false or a statement fails.
struct Tx {
    // Borrowed from the pool lease in in_transaction; do not keep it beyond the callback.
    PGconn* conn;
    // Stays true once set. PostgreSQL rejects further statements in a failed transaction, so
    // callbacks may run several statements and check this once afterwards, before reading rows.
    bool failed = false;
    std::optional<DbError> error;
    // Keeps only the first error, as later ones merely report that the transaction is already
    // aborted.
    Outcome q(const std::string& sql, const std::vector<Param>& params = {}) {
        auto o = run(conn, sql, params);
        if (!o.ok() && !error) {
            error = o.error;
            failed = true;
        }
        return o;
    }
};

// Returns true only if fn returned true and the commit succeeded. When fn returns false with no
// failed statement, the work is rolled back and fn must have written the response itself. A failed
// statement overrides fn's result and replaces its response with a 500. Callers send their success
// answer after this returns, because the commit can still fail.
template <typename F>
bool in_transaction(App& app, httplib::Response& res, F fn) {
    std::string err;
    auto lease = app.pool.acquire(err);
    if (!lease) {
        std::fprintf(stderr, "pelliwig-backend: database unavailable: %s\n", err.c_str());
        auth_error(res, 503, "unexpected_failure", "The database is not available");
        return false;
    }
    Tx tx{lease->get(), false, std::nullopt};
    if (!tx.q("begin").ok()) {
        lease->check();
        auth_error(res, 503, "unexpected_failure", "The database is not available");
        return false;
    }
    bool commit = fn(tx);
    if (tx.failed) {
        run(tx.conn, "rollback");
        lease->check();
        std::fprintf(stderr, "pelliwig-backend: auth database error %s: %s\n",
                     tx.error->sqlstate.c_str(), tx.error->message.c_str());
        auth_error(res, 500, "unexpected_failure", "Database error");
        return false;
    }
    // fn returning true means "keep the changes", not "the request succeeded": handlers refuse a
    // request and still return true so that a counted attempt or a deleted row is committed.
    auto end = run(tx.conn, commit ? "commit" : "rollback");
    if (!end.ok()) {
        lease->check();
        auth_error(res, 500, "unexpected_failure", "Database error");
        return false;
    }
    return commit;
}

// The address ends up in a mail header and between angle brackets in the SMTP envelope, hence the
// ban on control characters, brackets and list separators. The length test comes first and bounds
// the work of the regex, which also wants a dot in the domain.
bool valid_email(const std::string& e) {
    static const std::regex form(R"([^@\s]+@[^@\s]+\.[^@\s]+)");
    if (e.size() > 254) return false;
    // unsigned char matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and be
    // refused as a control character.
    for (unsigned char c : e)
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';')
            return false;
    return std::regex_match(e, form);
}

// Trims white space and lowers ASCII letters only. The result keys the one-time code, its hash and
// the rate limit, so handle_otp and handle_verify must both use it. A missing, non-string or blank
// address gives an empty string.
std::string normalised_email(const json& body) {
    if (!body.contains("email") || !body["email"].is_string()) return "";
    std::string e = body["email"].get<std::string>();
    auto b = e.find_first_not_of(" \t\r\n");
    auto end = e.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    e = e.substr(b, end - b + 1);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

// Lets a whole URL travel as one query parameter: & becomes %26 and # becomes %23. The buffer
// belongs to libcurl and must go back through curl_free.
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
    // The flag admits schemes libcurl cannot transfer, such as an app's own. A URL that does not
    // parse leaves the result empty.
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

// Compares the origin alone, so path and query are free. Empty, overlong and unparsable addresses
// are refused.
bool redirect_allowed(const Settings& s, const std::string& url) {
    if (url.empty() || url.size() > 2048) return false;
    auto o = origin_of(url);
    return o && origin_allowed(s.redirect_allow, *o);
}

// A six-digit code has only a million values, so a plain hash could be reversed by trying them
// all; the secret key prevents that. Including the address makes the same code hash differently
// for two users. Changing jwt_secret voids pending codes.
std::string code_hash(const Settings& s, const std::string& email, const std::string& code) {
    return hmac_sha256_hex(s.jwt_secret, "otp:" + email + ":" + code);
}

json user_json(const Outcome& u, int row) {
    // Columns: id, email, meta, app_meta, confirmed, last_sign_in, created, updated.
    auto ts = [&](int col) -> json {
        // SQL null becomes JSON null, so a user who has not signed in yet has a null
        // last_sign_in_at, not an empty string.
        return u.is_null(row, col) ? json(nullptr) : json(u.get(row, col));
    };
    return {{"id", u.get(row, 0)},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", u.get(row, 1)},
            {"email_confirmed_at", ts(4)},
            {"phone", ""},
            {"confirmed_at", ts(4)},
            {"last_sign_in_at", ts(5)},
            {"app_metadata", json::parse(u.get(row, 3), nullptr, false)},
            {"user_metadata", json::parse(u.get(row, 2), nullptr, false)},
            {"identities", json::array()},
            {"created_at", ts(6)},
            {"updated_at", ts(7)},
            {"is_anonymous", false}};
}

// The order must stay in step with the column numbers in user_json. to_json followed by #>>'{}'
// gives a timestamp as ISO 8601 text without quotes. The trailing space lets callers append their
// where clause.
const char* kUserColumns =
    "select id::text, email, raw_user_meta_data::text, raw_app_meta_data::text, "
    "to_json(email_confirmed_at)#>>'{}', to_json(last_sign_in_at)#>>'{}', "
    "to_json(created_at)#>>'{}', to_json(updated_at)#>>'{}' from auth.users ";

// Issues an access token and a fresh refresh token for the session; answers the session.
json session_answer(App& app, Tx& tx, const std::string& session_id, const json& user) {
    // The clear token exists only in the answer; the table holds its SHA-256, which is also how
    // handle_token looks it up. The caller must check tx.failed before using the answer, since the
    // insert is not checked here.
    std::string refresh = random_token();
    tx.q("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
         {sha256_hex(refresh), session_id});
    std::int64_t now = unix_now();
    std::int64_t exp = now + app.settings.access_token_ttl;
    // resolve_caller reads sub, role and session_id back from these claims and refuses a signed-in
    // token without valid ones. E-mail and metadata are copies from the time of signing and change
    // only with the next token.
    json claims = {{"iss", app.settings.site_url + "/auth/v1"},
                   {"sub", user["id"]},
                   {"aud", "authenticated"},
                   {"exp", exp},
                   {"iat", now},
                   {"email", user["email"]},
                   {"phone", ""},
                   {"app_metadata", user["app_metadata"]},
                   {"user_metadata", user["user_metadata"]},
                   {"role", "authenticated"},
                   {"aal", "aal1"},
                   {"amr", json::array({{{"method", "otp"}, {"timestamp", now}}})},
                   {"session_id", session_id},
                   {"is_anonymous", false}};
    return {{"access_token", jwt_sign(claims, app.settings.jwt_secret)},
            {"token_type", "bearer"},
            {"expires_in", app.settings.access_token_ttl},
            {"expires_at", exp},
            {"refresh_token", refresh},
            {"user", user}};
}

// A new session for the user, with sign-in time recorded.
json new_session(App& app, Tx& tx, const std::string& user_id) {
    // Runs before the select below so that the answer shows the new sign-in time. Both ways in go
    // through the user's mailbox, so a sign-in also confirms the address; coalesce keeps the first
    // confirmation time.
    tx.q(
        "update auth.users set last_sign_in_at = now(), updated_at = now(), "
        "email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1",
        {user_id});
    auto s = tx.q("insert into auth.sessions (user_id) values ($1) returning id::text", {user_id});
    auto u = tx.q(std::string(kUserColumns) + "where id = $1", {user_id});
    // JSON null tells the caller that no session was made; it then returns false and the
    // transaction is rolled back.
    if (tx.failed || s.rows() != 1 || u.rows() != 1) return nullptr;
    return session_answer(app, tx, s.get(0, 0), user_json(u, 0));
}

bool read_body(const httplib::Request& req, httplib::Response& res, json& body) {
    // An empty body counts as an empty object. The is_object test catches syntax errors and too
    // much nesting, which arrive as a discarded value, as well as valid JSON of another kind such
    // as an array.
    body = req.body.empty() ? json::object() : parse_request_json(req.body);
    if (!body.is_object()) {
        auth_error(res, 400, "bad_json", "Could not parse request body as JSON");
        return false;
    }
    return true;
}

// A missing field and one of the wrong type both read as empty, so callers need a single check.
std::string string_field(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Sends a sign-in code by mail. The order is deliberate: input checks cost no rate-limit
// allowance, the limits come before any database work, and the mail goes out after the commit, so
// no row lock or connection is held while the relay answers and the mailed code is already stored.
void handle_otp(App& app, const httplib::Request& req, httplib::Response& res) {
    Caller caller;
    if (!resolve_caller(app, req, res, caller, true)) return;
    json body;
    if (!read_body(req, res, body)) return;
    std::string email = normalised_email(body);
    if (email.empty() && body.contains("phone")) {
        auth_error(res, 422, "phone_provider_disabled", "Phone sign-ins are disabled");
        return;
    }
    if (!valid_email(email)) {
        auth_error(res, 400, "validation_failed",
                   "Unable to validate email address: invalid format");
        return;
    }
    // Only a literal JSON false turns sign-up off; a missing field, null or the string "false"
    // leaves it on.
    bool create_user = !body.contains("create_user") || body["create_user"] != false;
    json data = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
    if (data.dump().size() > 4096) {
        auth_error(res, 400, "validation_failed", "User metadata is too large");
        return;
    }
    std::string challenge = string_field(body, "code_challenge");
    std::string method = string_field(body, "code_challenge_method");
    // Clients may send "S256"; handle_token compares the stored method with lower-case "s256".
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!challenge.empty()) {
        // The PKCE length range. An s256 challenge is 32 hash bytes in base64url without padding,
        // which is exactly 43 characters.
        static const std::regex form(R"([A-Za-z0-9._~-]{43,128})");
        if ((method != "s256" && method != "plain") || !std::regex_match(challenge, form)) {
            auth_error(res, 400, "validation_failed", "Code challenge is invalid");
            return;
        }
    }
    std::string redirect = req.has_param("redirect_to") ? req.get_param_value("redirect_to") : "";

    const Settings& s = app.settings;
    // hit returns 0 when allowed, otherwise the seconds for Retry-After. The prefixes keep client
    // and e-mail keys apart in the one limiter. A request that passes here has used up a client
    // hit even if the address limit below refuses it.
    if (int wait = app.limiter.hit("client:" + req.remote_addr, s.otp_per_client_per_hour, 0)) {
        res.set_header("Retry-After", std::to_string(wait));
        auth_error(res, 429, "over_request_rate_limit", "Request rate limit reached");
        return;
    }
    if (int wait =
            app.limiter.hit("email:" + email, s.otp_per_address_per_hour, s.otp_min_interval)) {
        res.set_header("Retry-After", std::to_string(wait));
        auth_error(res, 429, "over_email_send_rate_limit",
                   "For security purposes, you can only request this after " +
                       std::to_string(wait) + " seconds.");
        return;
    }

    // The code is for typing in, the longer token for the link. Only their hashes are stored.
    std::string code = random_code6();
    std::string link_token = random_token();
    bool sent_ok = in_transaction(app, res, [&](Tx& tx) {
        // The row lock makes parallel requests for an existing user take turns.
        auto u = tx.q("select id::text from auth.users where email = $1 for update", {email});
        if (tx.failed) return false;
        std::string user_id;
        if (u.rows() == 1) {
            user_id = u.get(0, 0);
        } else {
            if (!create_user || !s.signups_allowed) {
                auth_error(res, 422, "otp_disabled", "Signups not allowed for otp");
                return false;
            }
            // Two first requests for one address can both find no user. The conflict clause lets
            // the later one succeed, and it updates instead of doing nothing because "do nothing"
            // would return no id to read.
            auto n = tx.q(
                "insert into auth.users (email, raw_user_meta_data) values ($1, $2::jsonb) "
                "on conflict (email) do update set updated_at = now() returning id::text",
                {email, data.dump()});
            if (tx.failed) return false;
            user_id = n.get(0, 0);
        }
        // There is one row per address, so a new request replaces the earlier code and link and
        // resets the attempts. Without a challenge its columns stay null, and handle_verify_link
        // turns such a row down.
        tx.q(
            "insert into auth.one_time_codes (email, user_id, code_hash, link_hash, "
            "code_challenge, "
            "challenge_method, attempts, created_at, expires_at) "
            "values ($1, $2, $3, $4, $5, $6, 0, now(), now() + make_interval(secs => $7::int)) "
            "on conflict (email) do update set user_id = excluded.user_id, "
            "code_hash = excluded.code_hash, link_hash = excluded.link_hash, "
            "code_challenge = excluded.code_challenge, challenge_method = "
            "excluded.challenge_method, "
            "attempts = 0, created_at = excluded.created_at, expires_at = excluded.expires_at",
            {email, user_id, code_hash(s, email, code), sha256_hex(link_token),
             challenge.empty() ? Param() : Param(challenge),
             challenge.empty() ? Param() : Param(method), std::to_string(s.otp_ttl)});
        return !tx.failed;
    });
    if (!sent_ok) return;

    // Rounds up: 90 seconds gives (90 + 59) / 60 = 2 minutes, 60 gives 1.
    int minutes = (s.otp_ttl + 59) / 60;
    std::string text = "Your Pelliwig sign-in code is " + code +
                       ".\n\nType it into Pelliwig to sign in. It works for " +
                       std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
                       " and only once.\n";
    // The link ends in a PKCE exchange, so it is offered only if a challenge was sent and the
    // target is allowed; otherwise the mail carries just the code. "Same device" because the
    // verifier stays with the client that made the challenge.
    if (!challenge.empty() && redirect_allowed(s, redirect))
        text += "\nOr open this link on the same device:\n" + s.site_url +
                "/auth/v1/verify?token=" + link_token +
                "&type=magiclink&redirect_to=" + url_escape(redirect) + "\n";
    text += "\nIf you did not ask for this code, you can ignore this mail.\n";
    // The relay's error goes to the log and the client gets a general text. The stored code and
    // the used rate-limit hits remain.
    if (auto err = send_mail(s, {email, "Your Pelliwig sign-in code", text})) {
        std::fprintf(stderr, "pelliwig-backend: %s\n", err->c_str());
        auth_error(res, 500, "unexpected_failure", "Error sending magic link email");
        return;
    }
    send_json(res, 200, json::object());
}

// Exchanges an address and its code for a session. Refusals inside the transaction write a 403 and
// return true with answer still null, so that deletions and attempt counts are committed; answer
// is sent only if it was filled and the commit succeeded.
void handle_verify(App& app, const httplib::Request& req, httplib::Response& res) {
    Caller caller;
    if (!resolve_caller(app, req, res, caller, true)) return;
    json body;
    if (!read_body(req, res, body)) return;
    std::string type = string_field(body, "type");
    if (type != "email" && type != "magiclink") {
        auth_error(res, 400, "validation_failed", "Verify requires a verification type of email");
        return;
    }
    std::string email = normalised_email(body);
    std::string token = string_field(body, "token");
    if (email.empty() || token.empty() || token.size() > 64) {
        auth_error(res, 403, "otp_expired", kCodeRefused);
        return;
    }
    const Settings& s = app.settings;
    json answer;
    bool ok = in_transaction(app, res, [&](Tx& tx) {
        // The lock makes parallel guesses for one address wait for each other; without it two
        // could read the same count and be counted as one.
        auto row = tx.q(
            "select user_id::text, code_hash, attempts, expires_at <= now() "
            "from auth.one_time_codes where email = $1 for update",
            {email});
        if (tx.failed) return false;
        if (row.rows() != 1) {
            auth_error(res, 403, "otp_expired", kCodeRefused);
            return true;  // nothing changed; commit is harmless
        }
        // Booleans arrive as the text "t" or "f". Expiry is tested before the code, so a late code
        // fails even if it is right.
        if (row.get(0, 3) == "t") {
            tx.q("delete from auth.one_time_codes where email = $1", {email});
            auth_error(res, 403, "otp_expired", kCodeRefused);
            return true;
        }
        if (!equal_constant_time(code_hash(s, email, token), row.get(0, 1))) {
            int attempts = std::stoi(row.get(0, 2)) + 1;
            // With a limit of 5, wrong guesses one to four store 1 to 4; the fifth makes 4 + 1 = 5
            // and deletes the row, after which even the right code is refused.
            if (attempts >= s.otp_max_attempts)
                tx.q("delete from auth.one_time_codes where email = $1", {email});
            else
                tx.q("update auth.one_time_codes set attempts = $2::int where email = $1",
                     {email, std::to_string(attempts)});
            auth_error(res, 403, "otp_expired", kCodeRefused);
            return true;
        }
        // Makes the code single-use. Deletion and new session share the transaction, so if the
        // session cannot be made the rollback restores the code.
        tx.q("delete from auth.one_time_codes where email = $1", {email});
        answer = new_session(app, tx, row.get(0, 0));
        return !tx.failed && !answer.is_null();
    });
    if (ok && !answer.is_null()) send_json(res, 200, answer);
}

// The e-mail link: checks the link token and hands the page a PKCE code at its own address.
void handle_verify_link(App& app, const httplib::Request& req, httplib::Response& res) {
    // Opened by a browser from the mail, which sends no API key, so there is no resolve_caller
    // here; the link token is the credential.
    const Settings& s = app.settings;
    std::string token = req.get_param_value("token");
    std::string redirect = req.get_param_value("redirect_to");
    // Tested before the token is spent, and because both outcomes below redirect to this address.
    if (!redirect_allowed(s, redirect)) {
        auth_error(res, 400, "validation_failed", "The link's target address is not allowed");
        return;
    }
    // An address that already has a query gets "&code=...", any other "?code=...".
    std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
    std::string auth_code;
    bool ok = in_transaction(app, res, [&](Tx& tx) {
        // Deleting and reading in one statement means that of two simultaneous clicks only one
        // gets the row.
        auto row = tx.q(
            "delete from auth.one_time_codes where link_hash = $1 "
            "returning user_id::text, code_challenge, challenge_method, expires_at > now()",
            {sha256_hex(token)});
        if (tx.failed) return false;
        // Returning true commits the deletion, so an expired link is used up as well. The empty
        // auth_code marks the refusal for the code after the transaction.
        if (row.rows() != 1 || row.get(0, 3) != "t" || row.is_null(0, 1)) return true;
        auth_code = random_token();
        // The browser receives a short-lived code, not a session. The challenge moves along with
        // it so that handle_token can demand the matching verifier.
        tx.q(
            "insert into auth.flow_states (auth_code_hash, user_id, code_challenge, "
            "challenge_method, "
            "expires_at) values ($1, $2, $3, $4, now() + interval '5 minutes')",
            {sha256_hex(auth_code), row.get(0, 0), row.get(0, 1), row.get(0, 2)});
        return !tx.failed;
    });
    // The database error response is already written and must not become a redirect.
    if (!ok && res.status >= 500) return;
    res.status = 303;
    // The failure travels in the fragment, which browsers do not send to the server; the code
    // travels in the query.
    if (auth_code.empty())
        res.set_header("Location", redirect +
                                       "#error=access_denied&error_code=otp_expired"
                                       "&error_description=Email+link+is+invalid+or+has+expired");
    else
        res.set_header("Location", redirect + sep + "code=" + auth_code);
}

// Serves two grants: refresh_token continues an existing session with a new token, and pkce turns
// the code from handle_verify_link into a new session.
void handle_token(App& app, const httplib::Request& req, httplib::Response& res) {
    Caller caller;
    if (!resolve_caller(app, req, res, caller, true)) return;
    json body;
    if (!read_body(req, res, body)) return;
    std::string grant = req.get_param_value("grant_type");
    json answer;
    if (grant == "refresh_token") {
        std::string token = string_field(body, "refresh_token");
        if (token.empty() || token.size() > 256) {
            auth_error(res, 400, "refresh_token_not_found",
                       "Invalid Refresh Token: Refresh Token Not Found");
            return;
        }
        bool ok = in_transaction(app, res, [&](Tx& tx) {
            // Locks token and session, so two refreshes with the same token run one after the
            // other and the second sees the first one's revocation. The last column says whether
            // the token was revoked within the reuse interval; coalesce turns the null of an
            // unused token into false. The join means a token stops working once its session is
            // gone.
            auto row = tx.q(
                "select t.session_id::text, t.revoked, s.user_id::text, "
                "coalesce(t.revoked_at > now() - make_interval(secs => $2::int), false) "
                "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
                "where t.token_hash = $1 for update of t, s",
                {sha256_hex(token), std::to_string(app.settings.refresh_reuse_interval)});
            if (tx.failed) return false;
            if (row.rows() != 1) {
                auth_error(res, 400, "refresh_token_not_found",
                           "Invalid Refresh Token: Refresh Token Not Found");
                return true;
            }
            bool used = row.get(0, 1) == "t";
            // A short reuse window tolerates a client that retried or refreshed in two tabs. With
            // an interval of 10, a token used 4 seconds ago still gets a new one; after 15 seconds
            // its session is deleted. The refusal returns true so that this deletion is committed.
            if (used && row.get(0, 3) != "t") {
                // A used token came back: someone may hold a copy, so the session ends.
                tx.q("delete from auth.sessions where id = $1", {row.get(0, 0)});
                auth_error(res, 400, "refresh_token_already_used",
                           "Invalid Refresh Token: Already Used");
                return true;
            }
            // A token inside the reuse window keeps its first revoked_at; updating it would extend
            // the window with each reuse.
            if (!used)
                tx.q(
                    "update auth.refresh_tokens set revoked = true, revoked_at = now() "
                    "where token_hash = $1",
                    {sha256_hex(token)});
            tx.q("update auth.sessions set refreshed_at = now() where id = $1", {row.get(0, 0)});
            // Read afresh so that the new access token carries the user's current e-mail and
            // metadata.
            auto u = tx.q(std::string(kUserColumns) + "where id = $1", {row.get(0, 2)});
            if (tx.failed || u.rows() != 1) return false;
            answer = session_answer(app, tx, row.get(0, 0), user_json(u, 0));
            return !tx.failed;
        });
        if (ok && !answer.is_null()) send_json(res, 200, answer);
        return;
    }
    if (grant == "pkce") {
        std::string code = string_field(body, "auth_code");
        std::string verifier = string_field(body, "code_verifier");
        if (code.empty() || verifier.empty() || code.size() > 256 || verifier.size() > 256) {
            auth_error(res, 400, "validation_failed",
                       "invalid request: both auth code and code verifier should be non-empty");
            return;
        }
        bool ok = in_transaction(app, res, [&](Tx& tx) {
            // The row is deleted before expiry and verifier are examined, and the refusals below
            // commit, so a code allows a single try even with a wrong verifier.
            auto row = tx.q(
                "delete from auth.flow_states where auth_code_hash = $1 "
                "returning user_id::text, code_challenge, challenge_method, expires_at > now()",
                {sha256_hex(code)});
            if (tx.failed) return false;
            if (row.rows() != 1) {
                auth_error(res, 404, "flow_state_not_found",
                           "invalid flow state, no valid flow state found");
                return true;
            }
            if (row.get(0, 3) != "t") {
                auth_error(res, 400, "flow_state_expired",
                           "invalid flow state, flow state has expired");
                return true;
            }
            std::string expect = row.get(0, 1);
            // For s256 the challenge is the base64url form of the verifier's SHA-256; for plain it
            // is the verifier itself.
            std::string got =
                row.get(0, 2) == "s256" ? base64url_encode(sha256(verifier)) : verifier;
            if (!equal_constant_time(expect, got)) {
                auth_error(res, 403, "bad_code_verifier",
                           "code challenge does not match previously saved code verifier");
                return true;
            }
            answer = new_session(app, tx, row.get(0, 0));
            return !tx.failed && !answer.is_null();
        });
        if (ok && !answer.is_null()) send_json(res, 200, answer);
        return;
    }
    auth_error(res, 400, "unsupported_grant_type", "unsupported_grant_type");
}

// Ends sessions by deleting their rows: "global" all of the user's, "local" the one in the token,
// "others" all but that one. Refresh tokens of a deleted session no longer match in handle_token.
void handle_logout(App& app, const httplib::Request& req, httplib::Response& res) {
    Caller caller;
    if (!resolve_caller(app, req, res, caller, true)) return;
    if (caller.anon) {
        auth_error(res, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return;
    }
    std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
    // The scope only selects one of these fixed statements; the ids are passed as parameters.
    std::string sql;
    std::vector<Param> params;
    if (scope == "global") {
        sql = "delete from auth.sessions where user_id = $1";
        params = {caller.user_id};
    } else if (scope == "local") {
        sql = "delete from auth.sessions where id = $1";
        params = {caller.session_id};
    } else if (scope == "others") {
        sql = "delete from auth.sessions where user_id = $1 and id <> $2";
        params = {caller.user_id, caller.session_id};
    } else {
        auth_error(res, 400, "validation_failed", "Unsupported logout scope");
        return;
    }
    // The 204 is set only after the commit. Having nothing to delete also counts as success, so
    // signing out twice works.
    if (in_transaction(app, res, [&](Tx& tx) {
            tx.q(sql, params);
            return !tx.failed;
        }))
        res.status = 204;
}

// Returns the stored user for a signed-in caller. Refusals write their own response and leave user
// null, so nothing more is sent for them.
void handle_user(App& app, const httplib::Request& req, httplib::Response& res) {
    Caller caller;
    if (!resolve_caller(app, req, res, caller, true)) return;
    if (caller.anon) {
        auth_error(res, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return;
    }
    json user;
    in_transaction(app, res, [&](Tx& tx) {
        // resolve_caller checks only the token itself, so a session that was signed out while its
        // access token is still unexpired is caught here.
        auto s = tx.q("select 1 from auth.sessions where id = $1 and user_id = $2",
                      {caller.session_id, caller.user_id});
        if (tx.failed) return false;
        if (s.rows() != 1) {
            auth_error(res, 403, "session_not_found",
                       "Session from session_id claim in JWT does not exist");
            return true;
        }
        auto u = tx.q(std::string(kUserColumns) + "where id = $1", {caller.user_id});
        if (tx.failed) return false;
        if (u.rows() != 1) {
            auth_error(res, 403, "user_not_found", "User from sub claim in JWT does not exist");
            return true;
        }
        user = user_json(u, 0);
        return true;
    });
    if (!user.is_null()) send_json(res, 200, user);
}

}  // namespace

void register_auth(httplib::Server& svr, App& app) {
    // Adapts a handler to the server's callback type. app is captured by reference and must
    // outlive the server; f is a local parameter and has to be copied.
    auto h = [&app](void (*f)(App&, const httplib::Request&, httplib::Response&)) {
        return [&app, f](const httplib::Request& req, httplib::Response& res) { f(app, req, res); };
    };
    // Needs neither key nor database, so it shows only that the process answers.
    svr.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200,
                  {{"name", "pelliwig-backend"}, {"description", "Pelliwig local backend"}});
    });
    svr.Post("/auth/v1/otp", h(handle_otp));
    svr.Post("/auth/v1/verify", h(handle_verify));
    // Same path as above: POST checks a typed code, GET serves the mailed link.
    svr.Get("/auth/v1/verify", h(handle_verify_link));
    svr.Post("/auth/v1/token", h(handle_token));
    svr.Post("/auth/v1/logout", h(handle_logout));
    svr.Get("/auth/v1/user", h(handle_user));
}

}  // namespace pelliwig::backend
