// Sliding one-hour windows of events per bucket, plus a minimum gap between two events. The
// events live in the database (auth.hit_limit keeps the rule), so every server instance on it
// counts them together and a restart forgets none.
#pragma once

#include <string>

#include "db.h"

namespace pelliwig::backend {

struct Tx;

// Records the event and answers 0 when allowed; else the seconds to wait. Unless the bucket is
// already over its limit, takes a lock on it for the rest of the transaction, so that
// concurrent requests on any instance are counted one after another.
int hit_limit(Tx& tx, const std::string& bucket, int per_hour, int min_interval_s);

// The same for a caller outside a transaction: the statement to run, and the wait it answered.
Statement hit_limit_statement(const std::string& bucket, int per_hour, int min_interval_s);
int hit_limit_wait(const Outcome& out);

}  // namespace pelliwig::backend
