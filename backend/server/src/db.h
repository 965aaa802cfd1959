// PostgreSQL through libpq: owned handles, a small connection pool and the one-round-trip
// "run as the caller" used by every data request.
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelliwig::backend {

struct PgResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
struct PgConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;
using PgConn = std::unique_ptr<PGconn, PgConnFree>;

struct DbError {
    std::string sqlstate;  // "08000" for a lost connection
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
};

using Param = std::optional<std::string>;  // nullopt = SQL NULL

struct Outcome {
    PgResult result;               // the last statement's rows
    std::optional<DbError> error;  // first failure, if any
    bool ok() const { return !error; }
    int rows() const { return result ? PQntuples(result.get()) : 0; }
    bool is_null(int row, int col) const { return PQgetisnull(result.get(), row, col) != 0; }
    std::string get(int row, int col) const {
        return std::string(PQgetvalue(result.get(), row, col),
                           static_cast<std::size_t>(PQgetlength(result.get(), row, col)));
    }
};

struct Statement {
    std::string sql;
    std::vector<Param> params;
    std::vector<Oid> types;  // empty = let the server infer every parameter's type
};

// Runs the statements in one implicit transaction with a single round trip (pipeline mode);
// the first failure rolls back all of them. The result is the last statement's. A connection
// that stops answering midway fails with class 08 rather than being waited on.
Outcome run_pipeline(PGconn* conn, const std::vector<Statement>& statements);

// One statement on its own (used inside explicit transactions).
Outcome run(PGconn* conn, const std::string& sql, const std::vector<Param>& params = {});

class Pool {
  public:
    Pool(std::string conninfo, int size);
    class Lease {
      public:
        Lease(Pool* pool, PgConn conn, bool reused)
            : pool_(pool), conn_(std::move(conn)), reused_(reused) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = default;
        ~Lease();
        PGconn* get() const { return conn_.get(); }
        // Taken from the idle ones rather than made for this request.
        bool reused() const { return reused_; }
        // Call after a failure. When the failure lost the connection it leaves the pool, and so
        // do the idle ones (a database restart ends them all); answers whether it was lost.
        bool lost(const DbError& e);

      private:
        Pool* pool_;
        PgConn conn_;
        bool reused_ = false;
    };
    // Waits for a free connection; nullopt when none can be made.
    std::optional<Lease> acquire(std::string& error);

  private:
    PgConn connect(std::string& error);
    void give_back(PgConn conn);
    void drop_idle();

    std::string conninfo_;
    int size_;
    int created_ = 0;
    std::vector<PgConn> idle_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Oids used when a parameter's type must be fixed.
constexpr Oid kJsonOid = 114;
constexpr Oid kJsonbOid = 3802;
constexpr Oid kTextOid = 25;
constexpr Oid kUuidOid = 2950;
constexpr Oid kVoidOid = 2278;

}  // namespace pelliwig::backend
