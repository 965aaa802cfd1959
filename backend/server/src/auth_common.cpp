/*
 * Runs the auth handlers' SQL and turns its results into the JSON a client gets. A handler gives
 * in_transaction a function whose statements go through Tx::q; the first failure sticks to the Tx
 * and later statements are skipped, so one failed() check can cover several calls. new_session
 * works inside such a transaction: it writes the session and its refresh token, then has user_json
 * and session_answer build the reply.
 */
#include "auth_common.h"

#include "crypto.h"

namespace pelliwig::backend {

Outcome Tx::q(const std::string& sql, const std::vector<Param>& params) {
    if (error) return {};  // the transaction is already lost; run nothing more
    auto o = run(conn, sql, params);
    if (!o.ok()) error = o.error;
    return o;
}

void in_transaction(App& app, const std::function<bool(Tx&)>& fn) {
    // The retry can only happen before fn is called, so fn runs at most once and may fill
    // variables it captured.
    for (int attempt = 0;; ++attempt) {
        std::string why;
        auto lease = app.pool.acquire(why);
        if (!lease) throw database_unavailable(Api::auth, why);
        Tx tx;
        tx.conn = lease->get();
        auto begun = run(tx.conn, "begin");
        if (!begun.ok()) {
            // A pooled connection that a database restart ended: once more on a fresh one.
            if (lease->lost(*begun.error) && lease->reused() && attempt == 0) continue;
            throw database_refusal(*begun.error, Api::auth, false);
        }
        bool commit = fn(tx);
        // A failed statement outranks what fn answered or recorded: even a true ends without a
        // commit, in a database refusal.
        if (tx.error) {
            if (!lease->lost(*tx.error)) run(tx.conn, "rollback");
            throw database_refusal(*tx.error, Api::auth, false);
        }
        auto end = run(tx.conn, commit ? "commit" : "rollback");
        if (!end.ok()) {
            lease->lost(*end.error);
            throw database_refusal(*end.error, Api::auth, false);
        }
        // Thrown last, so a refusal that asked for a commit goes out only once its writes are
        // kept.
        if (tx.refusal) throw *tx.refusal;
        return;
    }
}

Outcome in_one_round_trip(App& app, const std::vector<Statement>& statements) {
    // At most two tries: a failure on a fresh connection, or a second loss, is thrown at once.
    for (int attempt = 0;; ++attempt) {
        std::string why;
        auto lease = app.pool.acquire(why);
        if (!lease) throw database_unavailable(Api::auth, why);
        auto out = run_pipeline(lease->get(), statements);
        if (out.ok()) return out;
        // A pooled connection that a database restart ended never ran them: once more.
        if (lease->lost(*out.error) && lease->reused() && attempt == 0) continue;
        throw database_refusal(*out.error, Api::auth, false);
    }
}

// user_json reads these columns by position, so both must change together. The #>>'{}' takes a
// timestamp out of its JSON form as bare text without quotes, and a NULL stays NULL.
const char* const kUserColumns =
    "select id::text, email, raw_user_meta_data::text, raw_app_meta_data::text, "
    "to_json(email_confirmed_at)#>>'{}', to_json(last_sign_in_at)#>>'{}', "
    "to_json(created_at)#>>'{}', to_json(updated_at)#>>'{}' from auth.users ";

json user_json(const Outcome& u, int row) {
    // Columns: id, email, meta, app_meta, confirmed, last_sign_in, created, updated.
    auto ts = [&](int col) -> json {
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

json session_answer(const App& app, const std::string& session_id, const json& user,
                    const std::string& refresh_token) {
    // Read once, so that iat, exp and the amr timestamp agree: with a lifetime of 3600, a token
    // issued at 1000000 has exp 1003600.
    std::int64_t now = unix_now();
    std::int64_t exp = now + app.settings.access_token_ttl;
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
            {"refresh_token", refresh_token},
            {"user", user}};
}

// The prefix keeps these values apart from the sign-in code hashes, which use the same key. A
// changed jwt_secret changes the successors too, so a token rotated before the change no longer
// leads to the stored one.
std::string successor_token(const Settings& s, const std::string& refresh_token) {
    return hmac_sha256_hex(s.jwt_secret, "refresh-successor:" + refresh_token);
}

json new_session(App& app, Tx& tx, const std::string& user_id) {
    // Keeps the first confirmation time; later sign-ins move only the other two columns.
    tx.q(
        "update auth.users set last_sign_in_at = now(), updated_at = now(), "
        "email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1",
        {user_id});
    auto s = tx.q("insert into auth.sessions (user_id) values ($1) returning id::text", {user_id});
    auto u = tx.q(std::string(kUserColumns) + "where id = $1", {user_id});
    if (tx.failed() || s.rows() != 1 || u.rows() != 1) return nullptr;
    std::string refresh = random_token();
    // The table gets only the hash; the token itself leaves in the answer alone.
    tx.q("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
         {sha256_hex(refresh), s.get(0, 0)});
    if (tx.failed()) return nullptr;
    return session_answer(app, s.get(0, 0), user_json(u, 0), refresh);
}

// False also when the query itself failed, so callers look at tx.failed() before they blame the
// session.
bool session_alive(Tx& tx, const Caller& caller) {
    auto s = tx.q("select 1 from auth.sessions where id = $1 and user_id = $2",
                  {caller.session_id, caller.user_id});
    return !tx.failed() && s.rows() == 1;
}

Refusal no_session() {
    return {401,
            "session_not_found",
            "Session from session_id claim in JWT does not exist",
            nullptr,
            nullptr,
            {{"WWW-Authenticate", "Bearer"}}};
}

// Looks only at the resolved caller; whether the session still exists is for session_alive to find
// out.
void require_signed_in(const Caller& caller) {
    if (caller.anon)
        throw Refusal{401, "no_authorization", "This endpoint requires a valid Bearer token"};
}

}  // namespace pelliwig::backend
