/*
 * Builds the call to auth.hit_limit and decodes its one-cell answer, so that callers inside and
 * outside a transaction share the same SQL.
 */
#include "rate_limit.h"

#include "auth_common.h"

namespace pelliwig::backend {

Statement hit_limit_statement(const std::string& bucket, int per_hour, int min_interval_s) {
    return {"select auth.hit_limit($1, $2::int, $3::int)",
            {bucket, std::to_string(per_hour), std::to_string(min_interval_s)},
            {}};
}

int hit_limit_wait(const Outcome& out) { return out.rows() == 1 ? std::stoi(out.get(0, 0)) : 0; }

int hit_limit(Tx& tx, const std::string& bucket, int per_hour, int min_interval_s) {
    auto hit = hit_limit_statement(bucket, per_hour, min_interval_s);
    auto out = tx.q(hit.sql, hit.params);
    // A failed transaction also answers 0, so 0 alone does not prove the event was recorded.
    return tx.failed() ? 0 : hit_limit_wait(out);
}

}  // namespace pelliwig::backend
