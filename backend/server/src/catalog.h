// What the exposed schemas hold, read from the database catalogue. Every table, column and
// function name in a request is checked against it before it reaches SQL.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "db.h"

namespace pelliwig::backend {

struct Table {
    std::vector<std::string> columns;  // in table order
    std::vector<std::string> primary_key;
    bool has(const std::string& c) const {
        for (const auto& x : columns)
            if (x == c) return true;
        return false;
    }
};

struct Function {
    std::vector<std::string> arg_names;  // in declaration order
    std::vector<Oid> arg_types;
    Oid return_type = 0;
    bool returns_set = false;
};

struct SchemaCatalog {
    std::map<std::string, Table> tables;
    std::multimap<std::string, Function> functions;
};

class Catalog {
  public:
    explicit Catalog(std::vector<std::string> schemas) : schemas_(std::move(schemas)) {}
    std::optional<std::string> load(PGconn* conn);
    // Reloads (at most once a second) when a name is missing, so a schema change is picked up.
    std::optional<Table> table(PGconn* conn, const std::string& schema, const std::string& name);
    std::vector<Function> functions(PGconn* conn, const std::string& schema,
                                    const std::string& name);

  private:
    void maybe_reload(PGconn* conn);
    std::vector<std::string> schemas_;
    std::map<std::string, SchemaCatalog> data_;
    std::chrono::steady_clock::time_point loaded_at_{};
    std::shared_mutex mutex_;
    std::mutex reload_mutex_;
};

}  // namespace pelliwig::backend
