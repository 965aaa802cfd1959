// Sessions: token grants (refresh with rotation, PKCE from a mail link), sign-out, the user.
#include "auth_common.h"
#include "crypto.h"

namespace pelliwig::backend {
namespace {

// One answer for an empty, oversized or unknown token and for a reused one whose successor is
// gone, so a client cannot tell these apart.
Refusal refresh_not_found() {
    return {400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
}

// Rotates the refresh token. A token used again within the grace (two tabs refreshing at
// once, a retry after a lost answer) gets the successor its first use made; later, its whole
// session ends.
json refresh_grant(App& app, const json& body) {
    std::string token = string_field(body, "refresh_token");
    if (token.empty() || token.size() > 256) throw refresh_not_found();
    const Settings& s = app.settings;
    json answer;
    in_transaction(app, [&](Tx& tx) {
        // The last column says whether the first use lies within the grace: with an interval of
        // 10, a token revoked 8 seconds ago gives true, 12 seconds ago false, and an unused one
        // false through coalesce. The lock makes a second request with the same token wait for the
        // first, then see it as revoked. The join finds no row for a token whose session is gone.
        auto row = tx.q(
            "select t.session_id::text, t.revoked, s.user_id::text, "
            "coalesce(t.revoked_at > now() - make_interval(secs => $2::int), false) "
            "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
            "where t.token_hash = $1 for update of t, s",
            {sha256_hex(token), std::to_string(s.refresh_reuse_interval)});
        if (tx.failed()) return false;
        if (row.rows() != 1) return tx.refuse(refresh_not_found(), false);
        std::string session_id = row.get(0, 0);
        bool used = row.get(0, 1) == "t";
        if (used && row.get(0, 3) != "t") {
            // A used token came back: someone may hold a copy, so the session ends.
            tx.q("delete from auth.sessions where id = $1", {session_id});
            // The commit keeps the deletion; a rollback would leave the session running behind the
            // same refusal.
            return tx.refuse(
                {400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"}, true);
        }
        std::string next = successor_token(s, token);
        // Within the grace nothing is inserted: if token A was exchanged for B, A again yields B,
        // provided B's row is still there under this session.
        if (used) {
            auto known =
                tx.q("select 1 from auth.refresh_tokens where token_hash = $1 and session_id = $2",
                     {sha256_hex(next), session_id});
            if (tx.failed()) return false;
            if (known.rows() != 1) return tx.refuse(refresh_not_found(), false);
        } else {
            // The used row stays, marked, because a later return of this token can only be
            // recognised by it.
            tx.q(
                "update auth.refresh_tokens set revoked = true, revoked_at = now() "
                "where token_hash = $1",
                {sha256_hex(token)});
            tx.q("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
                 {sha256_hex(next), session_id});
        }
        tx.q("update auth.sessions set refreshed_at = now() where id = $1", {session_id});
        // Read anew, so that the access token carries the user's present metadata rather than that
        // of the sign-in.
        auto u = tx.q(std::string(kUserColumns) + "where id = $1", {row.get(0, 2)});
        if (tx.failed() || u.rows() != 1) return false;
        answer = session_answer(app, session_id, user_json(u, 0), next);
        return true;
    });
    return answer;
}

// The code a mail link handed to the page, with the verifier only that page holds.
json pkce_grant(App& app, const json& body) {
    std::string code = string_field(body, "auth_code");
    std::string verifier = string_field(body, "code_verifier");
    if (code.empty() || verifier.empty() || code.size() > 256 || verifier.size() > 256)
        throw Refusal{400, "validation_failed",
                      "invalid request: both auth code and code verifier should be non-empty"};
    json answer;
    in_transaction(app, [&](Tx& tx) {
        // Deleting and reading in one statement lets only one of two requests with the same code
        // get the row.
        auto row = tx.q(
            "delete from auth.flow_states where auth_code_hash = $1 "
            "returning user_id::text, code_challenge, challenge_method, expires_at > now()",
            {sha256_hex(code)});
        if (tx.failed()) return false;
        // The flow state is gone either way: a wrong verifier gets no second try.
        if (row.rows() != 1)
            return tx.refuse(
                {404, "flow_state_not_found", "invalid flow state, no valid flow state found"},
                true);
        if (row.get(0, 3) != "t")
            return tx.refuse(
                {400, "flow_state_expired", "invalid flow state, flow state has expired"}, true);
        // The method was put in lower case when the sign-in code was requested. For s256 the
        // challenge is the base64url text of the verifier's raw digest; plain, the only other
        // method accepted there, compares the verifier itself.
        std::string got = row.get(0, 2) == "s256" ? base64url_encode(sha256(verifier)) : verifier;
        if (!equal_constant_time(row.get(0, 1), got))
            return tx.refuse({403, "bad_code_verifier",
                              "code challenge does not match previously saved code verifier"},
                             true);
        // If this fails, the rollback also brings the flow state back, so the page can try the
        // same code again until it expires.
        answer = new_session(app, tx, row.get(0, 0));
        return !answer.is_null();
    });
    return answer;
}

void handle_token(App& app, const Request& req, Response& res) {
    // The resolved caller is not used further: the token or code in the body decides whose session
    // it is.
    resolve_caller(app.settings, req, Api::auth);
    json body = auth_body(req);
    std::string grant = req.get_param_value("grant_type");
    if (grant == "refresh_token") return send_json(res, 200, refresh_grant(app, body));
    if (grant == "pkce") return send_json(res, 200, pkce_grant(app, body));
    throw Refusal{400, "unsupported_grant_type", "unsupported_grant_type"};
}

void handle_logout(App& app, const Request& req, Response& res) {
    Caller caller = resolve_caller(app.settings, req, Api::auth);
    require_signed_in(caller);
    // A missing scope means global, while an empty one is refused below.
    std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
    // For a user with sessions A, B and C, calling from A: global ends all three, local ends A,
    // others ends B and C.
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
        throw Refusal{400, "validation_failed", "Unsupported logout scope"};
    }
    in_transaction(app, [&](Tx& tx) {
        // Only a live session may end sessions: a signed-out one's token is spent.
        if (!session_alive(tx, caller)) return tx.failed() ? false : tx.refuse(no_session(), false);
        // With the session row gone, its refresh tokens fail the join in refresh_grant and its
        // access tokens fail session_alive.
        tx.q(sql, params);
        return true;
    });
    res.status = 204;
}

void handle_user(App& app, const Request& req, Response& res) {
    Caller caller = resolve_caller(app.settings, req, Api::auth);
    require_signed_in(caller);
    json user;
    in_transaction(app, [&](Tx& tx) {
        if (!session_alive(tx, caller)) return tx.failed() ? false : tx.refuse(no_session(), false);
        // The answer comes from the table, not from the token's claims, which may be older.
        auto u = tx.q(std::string(kUserColumns) + "where id = $1", {caller.user_id});
        if (tx.failed()) return false;
        if (u.rows() != 1)
            return tx.refuse({401, "user_not_found", "User from sub claim in JWT does not exist"},
                             false);
        user = user_json(u, 0);
        return true;
    });
    send_json(res, 200, user);
}

}  // namespace

void register_auth_sessions(Router& router, App& app) {
    // Both lambdas hold app by reference, so it must outlive the router's handlers.
    auto h = [&app](void (*f)(App&, const Request&, Response&)) {
        return [&app, f](const Request& req, Response& res) { f(app, req, res); };
    };
    router.add("POST", "/auth/v1/token", h(handle_token));
    router.add("POST", "/auth/v1/logout", h(handle_logout));
    router.add("GET", "/auth/v1/user", h(handle_user));
}

}  // namespace pelliwig::backend
