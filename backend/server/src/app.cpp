/*
 * Helpers that the HTTP handlers share: rate limiting, outgoing mail, depth-limited JSON parsing,
 * two JSON error shapes and the check of who is calling. A handler calls resolve_caller first,
 * which either settles the Caller or writes the 401 itself. Database errors pass through db_error,
 * which takes the status from status_for and builds the body. Mail goes to an SMTP relay or, when
 * none is configured, into a directory as files. Only the rate limiter keeps state between calls,
 * under its mutex.
 */
#include "app.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "crypto.h"

namespace pelliwig::backend {

// Wall-clock seconds. Tokens are stamped and checked with this same function, so issue and expiry
// times are comparable.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sliding one-hour window per key. Returns 0 and records the hit if it is allowed, otherwise the
// seconds to wait, at least 1 so that a refusal never reads as 0. Refused calls are not recorded,
// so retrying does not lengthen the wait. A min_interval_s of 0 turns the spacing check off.
int RateLimiter::hit(const std::string& key, int per_hour, int min_interval_s) {
    using namespace std::chrono;
    auto now = steady_clock::now();
    std::lock_guard lock(mutex_);
    // Every 1024th call drops keys whose last hit is over an hour old, or the map would keep one
    // entry for each key ever seen. This has to come before q is taken below, since erasing that
    // entry would leave the reference dangling.
    if (++calls_ % 1024 == 0) {
        for (auto it = events_.begin(); it != events_.end();) {
            if (it->second.empty() || now - it->second.back() > hours(1))
                it = events_.erase(it);
            else
                ++it;
        }
    }
    auto& q = events_[key];
    while (!q.empty() && now - q.front() > hours(1)) q.pop_front();
    if (!q.empty() && min_interval_s > 0 && now - q.back() < seconds(min_interval_s)) {
        // The elapsed time is cut to whole seconds, which rounds the wait up: with an interval of
        // 60 and 12.7 s gone, the answer is 60 - 12 = 48.
        auto wait = seconds(min_interval_s) - duration_cast<seconds>(now - q.back());
        return static_cast<int>(std::max<long>(1, wait.count()));
    }
    if (static_cast<int>(q.size()) >= per_hour) {
        // The window frees a place when its oldest hit turns one hour old, so the wait is counted
        // from the front, not the back.
        auto wait = hours(1) - duration_cast<seconds>(now - q.front());
        return static_cast<int>(std::max<long>(1, duration_cast<seconds>(wait).count()));
    }
    q.push_back(now);
    return 0;
}

namespace {

std::string rfc2822_date() {
    char buf[64];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // UTC, to match the fixed +0000 below; gmtime_r fills a local buffer, so parallel callers do
    // not share one.
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// Turns "Name <mailbox>" into "mailbox" for the SMTP envelope; text without brackets is returned
// whole.
std::string address_of(const std::string& from) {
    auto lt = from.find('<');
    auto gt = from.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos) return from.substr(lt + 1, gt - lt - 1);
    return from;
}

struct Upload {
    std::string data;
    std::size_t pos = 0;
};

// libcurl calls this repeatedly for the next piece of the message. pos never passes the end of
// data, and the 0 returned once all is sent tells libcurl that the upload is complete.
size_t read_upload(char* out, size_t size, size_t n, void* user) {
    auto* u = static_cast<Upload*>(user);
    size_t len = std::min(size * n, u->data.size() - u->pos);
    std::memcpy(out, u->data.data() + u->pos, len);
    u->pos += len;
    return len;
}

}  // namespace

// Returns nothing on success and a short error text on failure.
std::optional<std::string> send_mail(const Settings& s, const Mail& m) {
    // Addresses were validated (no white space), so they cannot add header lines.
    std::string text = "Date: " + rfc2822_date() + "\r\nFrom: " + s.mail_from + "\r\nTo: " + m.to +
                       "\r\nSubject: " + m.subject +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8"
                       "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // Mail lines end in CR LF, so bodies are written with plain newlines and converted here; a
    // body that already held CR LF would get a second CR.
    for (char c : m.body) {
        if (c == '\n')
            text += "\r\n";
        else
            text += c;
    }

    // No relay: store the message as a file. mkdir fails harmlessly if the directory exists, and
    // chmod then sets the mode on that older directory too. Other trouble shows up when the file
    // is opened.
    if (s.smtp_url.empty()) {
        ::mkdir(s.outbox.c_str(), 0700);
        ::chmod(s.outbox.c_str(), 0700);
        char name[64];
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        // Zero-padded milliseconds make the names sort by time; the random part separates mails of
        // the same millisecond.
        std::snprintf(name, sizeof name, "%016lld-%s.eml", static_cast<long long>(ms),
                      sha256_hex(random_bytes(8)).substr(0, 12).c_str());
        std::string path = s.outbox + "/" + name;
        // O_EXCL makes a name clash an error instead of overwriting an earlier mail.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot write to the outbox";
        bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // close comes first in the condition so that the descriptor is released even after a
        // failed or short write.
        ok = ::close(fd) == 0 && ok;
        if (!ok) return "cannot write to the outbox";
        return std::nullopt;
    }

    CURL* curl = curl_easy_init();
    if (!curl) return "mail client unavailable";
    Upload up{text, 0};
    // libcurl keeps only pointers to this list and to up, so both must live until
    // curl_easy_perform returns. The option strings set below are copied, which is why temporaries
    // will do there.
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m.to + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, s.smtp_url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + address_of(s.mail_from) + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a multi-threaded
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!s.smtp_user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, s.smtp_user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.smtp_password.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::string("mail relay failed: ") + curl_easy_strerror(rc);
    return std::nullopt;
}

// Does not throw: a syntax error or too much nesting yields a discarded value, which callers
// detect because it is not an object.
json parse_request_json(const std::string& text) {
    bool too_deep = false;
    json j = json::parse(
        text,
        [&too_deep](int depth, json::parse_event_t event, json&) {
            if ((event == json::parse_event_t::object_start ||
                 event == json::parse_event_t::array_start) &&
                depth >= kMaxBodyDepth) {
                // Returning false only drops this one container and parsing goes on, so the flag
                // is needed to reject the document as a whole.
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
    return too_deep ? json(json::value_t::discarded) : j;
}

// Invalid UTF-8 in a string is replaced on output; with the default handler dump would throw.
void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void rest_error(httplib::Response& res, int status, const std::string& code,
                const std::string& message, const json& details, const json& hint) {
    send_json(res, status,
              {{"code", code}, {"message", message}, {"details", details}, {"hint", hint}});
}

void auth_error(httplib::Response& res, int status, const std::string& error_code,
                const std::string& msg) {
    send_json(res, status, {{"code", status}, {"error_code", error_code}, {"msg", msg}});
}

// Exact codes are tested before their two-character classes, and that order matters: 42501 (no
// privilege) would otherwise fall to class 42 and give 400, and 57014 (query cancelled) to class
// 57 and give 503. An anonymous caller gets 401 for missing privilege, a signed-in one 403.
int status_for(const DbError& e, bool anon) {
    const std::string& c = e.sqlstate;
    if (c == "42501") return anon ? 401 : 403;
    if (c == "PW401") return 401;
    if (c == "23505" || c == "23503") return 409;
    if (c == "42P01" || c == "42883") return 404;
    if (c == "42601") return 500;
    if (c == "57014") return 504;
    auto cls = c.substr(0, 2);
    if (cls == "08" || cls == "53" || cls == "57") return 503;
    // 54: a value or statement beyond the database's limits (say a key too long to index);
    // the request's doing, like bad input.
    if (cls == "22" || cls == "23" || cls == "21" || cls == "42" || cls == "P0" || cls == "2B" ||
        cls == "2D" || cls == "44" || cls == "54")
        return 400;
    return 500;
}

void db_error(httplib::Response& res, const DbError& e, bool anon) {
    int status = status_for(e, anon);
    // 504 is left out of this branch, so a cancelled query reports its own message to the client.
    if (status >= 500 && status != 504) {
        // Never hand internals to a client; the server log keeps the code and message.
        std::fprintf(stderr, "pelliwig-backend: database error %s: %s\n", e.sqlstate.c_str(),
                     e.message.c_str());
        rest_error(res, status, e.sqlstate,
                   status == 503 ? "The database is not available" : "Internal server error");
        return;
    }
    rest_error(res, status, e.sqlstate, e.message, e.detail ? json(*e.detail) : json(nullptr),
               e.hint ? json(*e.hint) : json(nullptr));
}

// Returns false once a 401 has been written, so the handler must simply return. True with caller
// untouched means anonymous; the caller's fields are set only after every check on the token has
// passed. Pass in a fresh Caller for that reason.
bool resolve_caller(const App& app, const httplib::Request& req, httplib::Response& res,
                    Caller& caller, bool auth_style_errors) {
    auto fail = [&](const std::string& code, const std::string& msg) {
        if (auth_style_errors)
            auth_error(res, 401, code, msg);
        else
            rest_error(res, 401, code, msg);
        res.set_header("WWW-Authenticate", "Bearer");
        return false;
    };
    // The header wins; the query parameter serves requests that cannot set headers.
    std::string key = req.get_header_value("apikey");
    if (key.empty() && req.has_param("apikey")) key = req.get_param_value("apikey");
    if (key.empty()) return fail("no_api_key", "No API key found in request");
    if (!equal_constant_time(key, app.settings.public_key))
        return fail("invalid_api_key", "Invalid API key");

    std::string auth = req.get_header_value("Authorization");
    std::string token;
    if (auth.size() > 7 && strncasecmp(auth.c_str(), "Bearer ", 7) == 0) token = auth.substr(7);
    // The public key (or anything else that is not a token) means "anonymous".
    if (token.empty() || !looks_like_jwt(token)) return true;

    auto v = jwt_verify(token, app.settings.jwt_secret, unix_now());
    if (!v.claims) {
        if (v.error == JwtError::expired)
            return fail(auth_style_errors ? "bad_jwt" : "PGRST303", "JWT expired");
        return fail(auth_style_errors ? "bad_jwt" : "PGRST301", "invalid JWT");
    }
    const json& c = *v.claims;
    std::string role = c.value("role", "");
    // The type checks keep get from throwing on a claim of another type; such a claim becomes
    // empty and then fails is_uuid.
    std::string sub = c.contains("sub") && c["sub"].is_string() ? c["sub"].get<std::string>() : "";
    std::string sid = c.contains("session_id") && c["session_id"].is_string()
                          ? c["session_id"].get<std::string>()
                          : "";
    if (role == "anon") return true;
    if (role != "authenticated" || !is_uuid(sub) || !is_uuid(sid))
        return fail(auth_style_errors ? "bad_jwt" : "PGRST301", "invalid JWT");
    caller.anon = false;
    caller.role = role;
    caller.user_id = sub;
    caller.session_id = sid;
    caller.claims = c.dump();
    return true;
}

}  // namespace pelliwig::backend
