#include "rate_limit.h"

#include "auth_common.h"

namespace pelliwig::backend {

int hit_limit(Tx& tx, const std::string& bucket, int per_hour, int min_interval_s) {
    auto wait = tx.q("select auth.hit_limit($1, $2::int, $3::int)",
                     {bucket, std::to_string(per_hour), std::to_string(min_interval_s)});
    if (tx.failed() || wait.rows() != 1) return 0;
    return std::stoi(wait.get(0, 0));
}

}  // namespace pelliwig::backend
