/*
 * Runs SQL through libpq and lends out connections from a pool of bounded size. run and
 * run_pipeline report failures as a DbError, where an SQLSTATE of class 08 stands for a connection
 * failure; Lease::lost relies on that to decide whether to drop the connection. A lease gives its
 * connection back when destroyed, and give_back keeps it only if it is ready for another user.
 * created_ counts idle, lent and currently opening connections together, and it changes only under
 * mutex_.
 */
#include "db.h"

#include <chrono>

namespace pelliwig::backend {
namespace {

// Errors raised by libpq itself carry no SQLSTATE, and r may be null; both become 08000 and so
// count as a connection failure.
DbError error_of(const PGresult* r, PGconn* conn) {
    DbError e;
    auto field = [&](int code) -> std::optional<std::string> {
        const char* v = r ? PQresultErrorField(r, code) : nullptr;
        if (!v) return std::nullopt;
        return std::string(v);
    };
    e.sqlstate = field(PG_DIAG_SQLSTATE).value_or("08000");
    e.message = field(PG_DIAG_MESSAGE_PRIMARY).value_or(conn ? PQerrorMessage(conn) : "");
    e.detail = field(PG_DIAG_MESSAGE_DETAIL);
    e.hint = field(PG_DIAG_MESSAGE_HINT);
    if (e.message.empty()) e.message = "database connection failed";
    return e;
}

DbError connection_error(PGconn* conn) {
    DbError e;
    e.sqlstate = "08006";
    e.message = conn ? PQerrorMessage(conn) : "no database connection";
    if (e.message.empty()) e.message = "the database stopped answering";
    return e;
}

// The pointers borrow from params, which must outlive the returned vector. A null pointer is sent
// as SQL NULL.
std::vector<const char*> values_of(const std::vector<Param>& params) {
    std::vector<const char*> v;
    v.reserve(params.size());
    for (const auto& p : params) v.push_back(p ? p->c_str() : nullptr);
    return v;
}

}  // namespace

// The server infers the parameter types, and values travel as text both ways. After a failure the
// result may still hold the error result, so test ok() before reading rows.
Outcome run(PGconn* conn, const std::string& sql, const std::vector<Param>& params) {
    Outcome out;
    auto values = values_of(params);
    out.result.reset(PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0));
    auto st = out.result ? PQresultStatus(out.result.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        out.error = error_of(out.result.get(), conn);
    return out;
}

// The early returns leave the connection in pipeline mode, which makes give_back drop it rather
// than reuse it.
Outcome run_pipeline(PGconn* conn, const std::vector<Statement>& statements) {
    Outcome out;
    if (PQenterPipelineMode(conn) != 1) {
        out.error = connection_error(conn);
        return out;
    }
    for (const auto& s : statements) {
        auto values = values_of(s.params);
        if (PQsendQueryParams(conn, s.sql.c_str(), static_cast<int>(s.params.size()),
                              s.types.empty() ? nullptr : s.types.data(), values.data(), nullptr,
                              nullptr, 0) != 1) {
            out.error = connection_error(conn);
            return out;
        }
    }
    // The sync ends the implicit transaction: after an error the server skips the remaining
    // statements up to this point.
    if (PQpipelineSync(conn) != 1) {
        out.error = connection_error(conn);
        return out;
    }
    // Each statement yields at least one result (PIPELINE_ABORTED when an earlier one failed)
    // and then a null; the sync point ends the batch. A statement with no result at all, or
    // nulls where the sync belongs, means the server is gone: libpq then answers null for ever
    // without always marking the connection bad.
    for (std::size_t i = 0; i < statements.size(); ++i) {
        bool any = false;
        for (;;) {
            PgResult r(PQgetResult(conn));
            if (!r) break;
            any = true;
            auto st = PQresultStatus(r.get());
            if (st == PGRES_FATAL_ERROR) {
                // Keeps the first failure, the one that caused the later statements to be skipped.
                if (!out.error) out.error = error_of(r.get(), conn);
            } else if (st == PGRES_PIPELINE_ABORTED) {
                // skipped because an earlier statement failed
            } else if (i + 1 == statements.size()) {
                out.result = std::move(r);
            }
        }
        if (!any || PQstatus(conn) != CONNECTION_OK) {
            // A lost connection outranks an SQL error recorded earlier, so that lost recognises
            // it; an error already in class 08 is kept.
            if (!out.error || out.error->sqlstate.rfind("08", 0) != 0)
                out.error = connection_error(conn);
            out.result.reset();
            return out;
        }
    }
    // One null before the sync is tolerated; two in a row mean that no sync is coming. Without
    // this limit the loop could spin for ever.
    for (int nulls = 0;;) {
        PgResult r(PQgetResult(conn));
        if (r && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
        nulls = r ? 0 : nulls + 1;
        if (nulls >= 2 || PQstatus(conn) != CONNECTION_OK) {
            out.error = connection_error(conn);
            out.result.reset();
            return out;
        }
    }
    // give_back keeps only connections that are out of pipeline mode, so this is what lets the
    // connection be reused.
    PQexitPipelineMode(conn);
    if (out.error) out.result.reset();
    return out;
}

Pool::Pool(std::string conninfo, int size) : conninfo_(std::move(conninfo)), size_(size) {}

// Blocks on the network, so acquire calls it without holding mutex_. A failed attempt usually
// still returns a handle, which holds the error text.
PgConn Pool::connect(std::string& error) {
    PgConn c(PQconnectdb(conninfo_.c_str()));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        error = c ? PQerrorMessage(c.get()) : "out of memory";
        return nullptr;
    }
    PgResult r(PQexec(c.get(), "set application_name = 'pelliwig-backend'"));
    return c;
}

// Takes the most recently returned idle connection, else opens a new one while below size_, else
// waits for either to become possible.
std::optional<Pool::Lease> Pool::acquire(std::string& error) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            PgConn c = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(c), true);
        }
        if (created_ < size_) {
            // Reserves the slot before unlocking; otherwise several threads could each see room
            // and together exceed size_.
            ++created_;
            lock.unlock();
            PgConn c = connect(error);
            if (!c) {
                std::lock_guard again(mutex_);
                // Returns the reserved slot and wakes a waiter, which can now try to connect
                // itself.
                --created_;
                cv_.notify_one();
                return std::nullopt;
            }
            return Lease(this, std::move(c), false);
        }
        // The ten seconds apply to each wait, so a woken thread that finds nothing starts a new
        // one. After a timeout the state is checked again, as a connection or slot may have come
        // free at the same moment.
        if (cv_.wait_for(lock, std::chrono::seconds(10)) == std::cv_status::timeout &&
            idle_.empty() && created_ >= size_) {
            error = "no free database connection";
            return std::nullopt;
        }
    }
}

// A null conn means the connection is already closed and only its slot returns. One still inside a
// transaction is dropped, or the next user would inherit its state and locks.
void Pool::give_back(PgConn conn) {
    std::lock_guard lock(mutex_);
    if (conn && PQstatus(conn.get()) == CONNECTION_OK &&
        PQpipelineStatus(conn.get()) == PQ_PIPELINE_OFF &&
        PQtransactionStatus(conn.get()) == PQTRANS_IDLE) {
        idle_.push_back(std::move(conn));
    } else {
        --created_;  // dropped; a new one is made on demand
    }
    // Needed in both cases, since a waiter can use either an idle connection or a free slot.
    cv_.notify_one();
}

Pool::Lease::~Lease() {
    // A moved-from lease holds no connection, so each one is given back once.
    if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

void Pool::drop_idle() {
    // Declared outside the locked block so that the connections close after mutex_ is released.
    std::vector<PgConn> dropped;
    {
        std::lock_guard lock(mutex_);
        // Must come before the swap, which empties idle_. Connections out on lease are not
        // touched.
        created_ -= static_cast<int>(idle_.size());
        dropped.swap(idle_);
        cv_.notify_all();
    }
}

// Besides class 08, codes starting with 57P count, among them the server's shutdown errors. After
// a true answer get() is null, and calling again changes nothing.
bool Pool::Lease::lost(const DbError& e) {
    if (!conn_) return true;
    bool gone = PQstatus(conn_.get()) != CONNECTION_OK || e.sqlstate.rfind("08", 0) == 0 ||
                e.sqlstate.rfind("57P", 0) == 0;
    if (!gone) return false;
    // Emptying conn_ first keeps the destructor from giving the slot back a second time.
    conn_.reset();
    pool_->give_back(nullptr);
    pool_->drop_idle();
    return true;
}

}  // namespace pelliwig::backend
