/*
 * Keeps an in-memory copy of the tables, columns, primary keys and functions of the configured
 * schemas and answers lookups from it. load builds a fresh map from three catalogue queries and
 * swaps it in under mutex_. table and functions search under a shared lock, and a miss goes
 * through maybe_reload before a second search. Both hand out copies, so a result stays valid when
 * a later load replaces the map.
 */
#include "catalog.h"

#include <sstream>

#include <nlohmann/json.hpp>

namespace pelliwig::backend {
namespace {

// {"a", "b"} gives "a,b". The queries split this text on commas again, so a schema name must not
// contain one.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

std::vector<std::string> split_pg_array_of_names(const std::string& s) {
    // Names come back as a json array text (see the query) so no array-literal parsing is needed.
    auto j = nlohmann::json::parse(s, nullptr, false);
    std::vector<std::string> out;
    if (j.is_array())
        for (auto& x : j) out.push_back(x.is_string() ? x.get<std::string>() : "");
    return out;
}

}  // namespace

// Returns the database's message on failure and nullopt on success. A failed query returns before
// the swap, so the previous data stays in use.
std::optional<std::string> Catalog::load(PGconn* conn) {
    std::map<std::string, SchemaCatalog> data;
    Param list = joined(schemas_);
    // attnum > 0 leaves out system columns, and attisdropped must be tested because dropped
    // columns keep their row in pg_attribute.
    auto cols = run(conn,
                    "select n.nspname, c.relname, a.attname from pg_class c "
                    "join pg_namespace n on n.oid = c.relnamespace "
                    "join pg_attribute a on a.attrelid = c.oid "
                    "where n.nspname = any(string_to_array($1, ',')) "
                    "and c.relkind in ('r', 'p', 'v', 'm', 'f') and a.attnum > 0 "
                    "and not a.attisdropped order by 1, 2, a.attnum",
                    {list});
    if (!cols.ok()) return cols.error->message;
    for (int i = 0; i < cols.rows(); ++i)
        data[cols.get(i, 0)].tables[cols.get(i, 1)].columns.push_back(cols.get(i, 2));

    // array_position sorts by place in the key, not in the table: primary key (b, a) gives b, a
    // even when a is the first column.
    auto pks = run(conn,
                   "select n.nspname, c.relname, a.attname from pg_index i "
                   "join pg_class c on c.oid = i.indrelid "
                   "join pg_namespace n on n.oid = c.relnamespace "
                   "join pg_attribute a on a.attrelid = c.oid and a.attnum = any(i.indkey) "
                   "where i.indisprimary and n.nspname = any(string_to_array($1, ',')) "
                   "order by 1, 2, array_position(i.indkey::int2[], a.attnum)",
                   {list});
    if (!pks.ok()) return pks.error->message;
    for (int i = 0; i < pks.rows(); ++i)
        data[pks.get(i, 0)].tables[pks.get(i, 1)].primary_key.push_back(pks.get(i, 2));

    // Only plain functions whose arguments are all input ones are kept. proargmodes is null when
    // that holds for every argument, and proargnames is null when none is named, hence the
    // coalesce.
    auto fns = run(
        conn,
        "select n.nspname, p.proname, "
        "coalesce(to_json(p.proargnames[1:p.pronargs]), '[]')::text, "
        "array_to_string(p.proargtypes::oid[], ','), p.prorettype, p.proretset "
        "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
        "where p.prokind = 'f' and n.nspname = any(string_to_array($1, ',')) "
        "and (p.proargmodes is null or not p.proargmodes && array['o','b','v','t']::\"char\"[])",
        {list});
    if (!fns.ok()) return fns.error->message;
    for (int i = 0; i < fns.rows(); ++i) {
        Function f;
        f.arg_names = split_pg_array_of_names(fns.get(i, 2));
        std::stringstream ss(fns.get(i, 3));
        // "23,25" gives two types; an empty text gives none, as for a function without arguments.
        std::string t;
        while (std::getline(ss, t, ',')) f.arg_types.push_back(static_cast<Oid>(std::stoul(t)));
        // Pads with empty names when the arguments are unnamed, so both vectors can be indexed
        // together.
        f.arg_names.resize(f.arg_types.size());
        f.return_type = static_cast<Oid>(std::stoul(fns.get(i, 4)));
        f.returns_set = fns.get(i, 5) == "t";
        // Overloads share a name, so the multimap keeps one entry for each.
        data[fns.get(i, 0)].functions.emplace(fns.get(i, 1), std::move(f));
    }

    // Taken only for the swap: readers go on with the old data while the queries run.
    std::unique_lock lock(mutex_);
    data_ = std::move(data);
    loaded_at_ = std::chrono::steady_clock::now();
    return std::nullopt;
}

// Callers that miss together queue on reload_mutex_; once the first has loaded, the next ones find
// a recent loaded_at_ and return.
void Catalog::maybe_reload(PGconn* conn) {
    std::lock_guard guard(reload_mutex_);
    {
        // This lock must end before load, which takes mutex_ exclusively and would otherwise
        // deadlock.
        std::shared_lock lock(mutex_);
        if (std::chrono::steady_clock::now() - loaded_at_ < std::chrono::seconds(1)) return;
    }
    load(conn);
}

std::optional<Table> Catalog::table(PGconn* conn, const std::string& schema,
                                    const std::string& name) {
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::shared_lock lock(mutex_);
            auto s = data_.find(schema);
            if (s != data_.end()) {
                auto t = s->second.tables.find(name);
                if (t != s->second.tables.end()) return t->second;
            }
        }
        // The shared lock is already released here, as the reload needs it exclusively. A second
        // miss ends in nullopt.
        if (pass == 0) maybe_reload(conn);
    }
    return std::nullopt;
}

// Gives every overload of the name, or an empty vector when a second search also finds none.
std::vector<Function> Catalog::functions(PGconn* conn, const std::string& schema,
                                         const std::string& name) {
    std::vector<Function> out;
    for (int pass = 0; pass < 2 && out.empty(); ++pass) {
        if (pass == 1) maybe_reload(conn);
        std::shared_lock lock(mutex_);
        auto s = data_.find(schema);
        if (s == data_.end()) continue;
        auto [a, b] = s->second.functions.equal_range(name);
        for (auto it = a; it != b; ++it) out.push_back(it->second);
    }
    return out;
}

}  // namespace pelliwig::backend
