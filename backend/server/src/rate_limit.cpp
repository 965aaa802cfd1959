#include "rate_limit.h"

#include <algorithm>

#include "auth_common.h"

namespace pelliwig::backend {

int hit_limit(Tx& tx, const std::string& bucket, int per_hour, int min_interval_s) {
    tx.q("select pg_advisory_xact_lock(hashtextextended('code-requests:' || $1, 0))", {bucket});
    // The database's clock, shared by every instance; waits rounded up to whole seconds.
    auto seen = tx.q(
        "select count(*), "
        "ceil(extract(epoch from min(requested_at) + interval '1 hour' - now()))::bigint, "
        "ceil(extract(epoch from max(requested_at) + make_interval(secs => $2::int) - now()))"
        "::bigint "
        "from auth.code_requests where bucket = $1 and requested_at > now() - interval '1 hour'",
        {bucket, std::to_string(min_interval_s)});
    if (tx.failed() || seen.rows() != 1) return 0;
    long count = std::stol(seen.get(0, 0));
    if (count > 0 && min_interval_s > 0) {
        long wait = std::stol(seen.get(0, 2));
        if (wait > 0) return static_cast<int>(std::max(1L, wait));
    }
    if (count >= per_hour) return static_cast<int>(std::max(1L, std::stol(seen.get(0, 1))));
    tx.q("insert into auth.code_requests (bucket, requested_at) values ($1, now())", {bucket});
    return 0;
}

void forget_old_hits(Tx& tx) {
    // Rows another transaction is removing are skipped rather than waited for.
    tx.q(
        "delete from auth.code_requests where ctid = any(array("
        "select ctid from auth.code_requests where requested_at <= now() - interval '1 hour' "
        "limit 200 for update skip locked))");
}

}  // namespace pelliwig::backend
