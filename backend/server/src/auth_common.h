// What the auth API's handlers share: transactions on the server's own tables, users as the
// client library reads them, and sessions with their tokens.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "request.h"
#include "responses.h"

namespace pelliwig::backend {

// The statements of one explicit transaction. A failed statement makes the whole request fail;
// a refusal recorded here is answered after the transaction ends, so what it wrote (say a
// counted wrong try) stays when the function asked for a commit.
struct Tx {
    PGconn* conn = nullptr;
    std::optional<DbError> error;
    std::optional<Refusal> refusal;
    Outcome q(const std::string& sql, const std::vector<Param>& params = {});
    bool failed() const { return error.has_value(); }
    // Records the refusal; answers `commit` so that a handler can `return tx.refuse(...)`.
    bool refuse(Refusal r, bool commit) {
        refusal = std::move(r);
        return commit;
    }
};

// Runs fn(tx) in a transaction: commits when it answers true, else rolls back. Throws the
// recorded refusal, or a 500/503 refusal when the database failed.
void in_transaction(App& app, const std::function<bool(Tx&)>& fn);

// Runs the statements as one implicit transaction in a single round trip (see run_pipeline), so
// that nothing they lock waits on the network; once more on a fresh connection when a pooled one
// turned out dead. Answers the last statement's rows; throws a 500/503 refusal on failure.
Outcome in_one_round_trip(App& app, const std::vector<Statement>& statements);

// A user row as the client library reads it.
json user_json(const Outcome& u, int row);
// select ... from auth.users; append "where ...".
extern const char* const kUserColumns;

// A new session for the user, with sign-in time recorded; null when a statement failed.
json new_session(App& app, Tx& tx, const std::string& user_id);
// An access token and the given refresh token for the session, with the user.
json session_answer(const App& app, const std::string& session_id, const json& user,
                    const std::string& refresh_token);
// The refresh token that follows the given one. Derived, not drawn, so that a token used
// again within the grace gets the same successor rather than forking the session.
std::string successor_token(const Settings& s, const std::string& refresh_token);

// A signed-in caller whose session still exists; a token whose session ended (signed out,
// reused refresh token) is refused with 401 like any token that no longer holds.
bool session_alive(Tx& tx, const Caller& caller);
Refusal no_session();
// 401 for anonymous callers of endpoints that need a signed-in one.
void require_signed_in(const Caller& caller);

}  // namespace pelliwig::backend
