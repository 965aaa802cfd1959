// The data API: table reads, upserts and deletes, and remote procedures, each run in its own
// transaction as the caller so that the row-level policies decide what is reached.
#include <algorithm>
#include <optional>
#include <set>

#include "app.h"
#include "request.h"
#include "rest_query.h"

namespace pelliwig::backend {
namespace {

std::string quote_ident(PGconn* conn, const std::string& name) {
    char* q = PQescapeIdentifier(conn, name.data(), name.size());
    if (!q) throw std::runtime_error("cannot quote identifier");
    std::string out(q);
    PQfreemem(q);
    return out;
}

bool wants_object(const Request& req) {
    return req.get_header_value("Accept").find("application/vnd.pgrst.object+json") !=
           std::string::npos;
}

// The schema from Accept-Profile (reads) or Content-Profile (writes); the first exposed one
// by default.
std::string pick_schema(const App& app, const Request& req, bool write) {
    std::string want = req.get_header_value(write ? "Content-Profile" : "Accept-Profile");
    if (want.empty()) return app.settings.schemas.front();
    for (const auto& s : app.settings.schemas)
        if (s == want) return s;
    std::string list;
    for (const auto& s : app.settings.schemas) list += (list.empty() ? "" : ", ") + s;
    throw Refusal{406, "PGRST106", "The schema must be one of the following: " + list};
}

// Everything a data request needs before its own SQL: caller, schema, a connection.
struct Context {
    Caller caller;
    std::string schema;
    std::optional<Pool::Lease> lease;
    PGconn* conn() const { return lease->get(); }
};

Pool::Lease connection(App& app) {
    std::string why;
    auto lease = app.pool.acquire(why);
    if (!lease) throw database_unavailable(Api::rest, why);
    return std::move(*lease);
}

Context begin(App& app, const Request& req, bool write) {
    Context ctx;
    ctx.caller = resolve_caller(app.settings, req, Api::rest);
    ctx.schema = pick_schema(app, req, write);
    ctx.lease = connection(app);
    return ctx;
}

// Runs the statement as the caller: session check (signed-in callers: the token's session exists
// and is its user's) with role and claims for this transaction only, then the statement; one
// round trip. A failure refuses the request.
Outcome run_as(App& app, Context& ctx, Statement main) {
    const char* settings =
        "set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
        "set_config('statement_timeout', '15s', true)";
    std::vector<Statement> batch;
    // If the session check fails the transaction fails with it, so the role and claims set in
    // the same statement never outlive it.
    if (ctx.caller.anon)
        batch.push_back(
            {std::string("select ") + settings, {ctx.caller.role, ctx.caller.claims}, {}});
    else
        batch.push_back(
            {std::string("select auth.require_session($3, $4), ") + settings,
             {ctx.caller.role, ctx.caller.claims, ctx.caller.session_id, ctx.caller.user_id},
             {0, 0, kUuidOid, kUuidOid}});
    batch.push_back(std::move(main));
    auto out = run_pipeline(ctx.conn(), batch);
    // A pooled connection that a database restart ended never ran the batch: once more on a
    // fresh one, rather than failing the request.
    if (!out.ok() && ctx.lease->lost(*out.error) && ctx.lease->reused()) {
        ctx.lease = connection(app);
        out = run_pipeline(ctx.conn(), batch);
        if (!out.ok()) ctx.lease->lost(*out.error);
    }
    if (!out.ok()) throw database_refusal(*out.error, Api::rest, ctx.caller.anon);
    return out;
}

// What every table request starts with: the caller's transaction, the table from the catalogue
// and the query string.
struct TableRequest {
    Context ctx;
    std::string name;
    Table table;
    RestQuery query;
};

TableRequest open_table(App& app, const Request& req, bool write) {
    TableRequest r{begin(app, req, write), req.matches[1], {}, {}};
    auto t = app.catalog.table(r.ctx.conn(), r.ctx.schema, r.name);
    if (!t)
        throw Refusal{
            404, "PGRST205",
            "Could not find the table '" + r.ctx.schema + "." + r.name + "' in the schema cache"};
    r.table = std::move(*t);
    if (auto e = parse_rest_query({req.params.begin(), req.params.end()}, r.query))
        throw Refusal{e->status, e->code, e->message,
                      e->details.empty() ? json(nullptr) : json(e->details)};
    // Ignoring them would write or delete more rows than the caller asked for.
    if (write && (!r.query.order.empty() || r.query.limit || r.query.offset))
        throw Refusal{400, "PGRST100", "order, limit and offset apply to reads only"};
    return r;
}

void check_column(const TableRequest& r, const std::string& column) {
    if (!r.table.has(column))
        throw Refusal{400, "42703", "column " + r.name + "." + column + " does not exist"};
}

// WHERE clause for the filters; every column checked, every value a parameter.
std::string where_clause(const TableRequest& r, std::vector<Param>& params) {
    std::string w;
    for (const auto& f : r.query.filters) {
        check_column(r, f.column);
        for (const auto& v : f.values)
            if (v.find('\0') != std::string::npos)
                throw Refusal{400, "PGRST100", "filter values cannot hold a NUL character"};
        std::string col = quote_ident(r.ctx.conn(), f.column);
        std::string cond;
        if (f.op == "in") {
            if (f.values.empty()) {
                cond = "false";
            } else {
                cond = col + " in (";
                for (std::size_t i = 0; i < f.values.size(); ++i) {
                    params.push_back(f.values[i]);
                    cond += (i ? ", $" : "$") + std::to_string(params.size());
                }
                cond += ")";
            }
        } else {
            params.push_back(f.values.front());
            cond = col + (f.op == "eq" ? " = $" : " >= $") + std::to_string(params.size());
        }
        w += (w.empty() ? " where " : " and ") + cond;
    }
    return w;
}

std::string select_list(const TableRequest& r) {
    if (r.query.select_all) return "*";
    std::string s;
    for (const auto& c : r.query.select)
        s += (s.empty() ? "" : ", ") + quote_ident(r.ctx.conn(), c);
    return s;
}

// Wraps a row source (a query, or a CTE name) into: the rows as a JSON array, their count, the
// first row alone and, given a source to count, how many rows that one holds. The database
// writes every value, so numbers beyond a double's range reach the client as stored.
std::string rows_answer(const std::string& source, const std::string& counted = "") {
    return "select coalesce(_a, '[]')::text, _n, (_a -> 0)::text" +
           (counted.empty() ? "" : ", (select count(*) from " + counted + " _c)") +
           " from (select json_agg(_r) _a, count(*) _n from " + source + " _r) _x";
}

// Where a read's rows sit in its whole result: the first one's index, and the whole result's
// size when the client asked for a count.
struct Span {
    long long offset = 0;
    std::optional<long long> total;
};

// Content-Range ("first-last/total", "*" for what is unknown or empty) and the status, as the
// hosted service gives them: 206 while rows remain beyond the answer, 416 past the end.
void set_range(Response& res, int& status, long long count, const Span& span) {
    long long first = span.offset, last = span.offset + count - 1;
    bool empty = span.total == 0 || first > last;
    res.set_header("Content-Range",
                   (empty ? std::string("*") : std::to_string(first) + "-" + std::to_string(last)) +
                       "/" + (span.total ? std::to_string(*span.total) : std::string("*")));
    if (!span.total) return;
    if (first > *span.total)
        throw Refusal{416, "PGRST103", "Requested range not satisfiable",
                      "An offset of " + std::to_string(first) +
                          " was requested, but there are only " + std::to_string(*span.total) +
                          " rows."};
    if (count < *span.total) status = 206;
}

// Answers the rows, or the single row when the client asked for an object.
void send_rows(const Request& req, Response& res, int status, const Outcome& out,
               std::optional<Span> span) {
    int count = std::stoi(out.get(0, 1));
    if (span) set_range(res, status, count, *span);
    res.status = status;
    if (wants_object(req)) {
        if (count != 1)
            throw Refusal{406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                          "The result contains " + std::to_string(count) + " rows"};
        res.set_content(out.get(0, 2), "application/json; charset=utf-8");
        return;
    }
    res.set_content(out.get(0, 0), "application/json; charset=utf-8");
}

std::string order_clause(const TableRequest& r) {
    std::string o;
    for (const auto& t : r.query.order) {
        check_column(r, t.column);
        o += (o.empty() ? " order by " : ", ") + quote_ident(r.ctx.conn(), t.column) +
             (t.ascending ? " asc" : " desc");
        if (t.nulls_first) o += *t.nulls_first ? " nulls first" : " nulls last";
    }
    return o;
}

// The rows one read may answer: what the client asked for, never more than the server's cap.
std::optional<long long> row_limit(const App& app, const TableRequest& r) {
    auto cap = app.settings.max_rows;
    if (cap > 0) return r.query.limit ? std::min<long long>(*r.query.limit, cap) : cap;
    return r.query.limit;
}

void handle_select(App& app, const Request& req, Response& res) {
    TableRequest r = open_table(app, req, false);
    for (const auto& c : r.query.select) check_column(r, c);
    PGconn* c = r.ctx.conn();
    std::vector<Param> params;
    std::string inner = "select " + select_list(r) + " from " + quote_ident(c, r.ctx.schema) + "." +
                        quote_ident(c, r.name) + where_clause(r, params);
    std::string page = inner + order_clause(r);
    if (auto limit = row_limit(app, r)) page += " limit " + std::to_string(*limit);
    if (r.query.offset) page += " offset " + std::to_string(r.query.offset);
    bool count = parse_prefer(req.get_header_value("Prefer")).count;
    auto out = run_as(app, r.ctx,
                      {rows_answer("(" + page + ")", count ? "(" + inner + ")" : ""), params, {}});
    Span span{r.query.offset, std::nullopt};
    if (count) span.total = std::stoll(out.get(0, 3));
    send_rows(req, res, 200, out, span);
}

// A row holds at most `max_row_keys` keys (an upsert's: one per column of its table).
json parse_body(const Request& req, std::size_t max_row_keys = SIZE_MAX) {
    BodyFault fault = BodyFault::none;
    json body = parse_request_json(req.body, max_row_keys, &fault);
    if (fault == BodyFault::row_too_wide)
        throw Refusal{400, "PGRST102", "Empty or invalid json",
                      "a row holds more keys than the table has columns"};
    if (body.is_discarded()) throw Refusal{400, "PGRST102", "Empty or invalid json"};
    return body;
}

// The columns an upsert writes: from columns= or from the rows' keys, which must agree.
std::vector<std::string> upsert_columns(const TableRequest& r, const json& rows) {
    std::vector<std::string> cols;
    if (r.query.columns) {
        cols = *r.query.columns;
    } else if (!rows.empty()) {
        std::set<std::string> first;
        for (auto it = rows[0].begin(); it != rows[0].end(); ++it) {
            cols.push_back(it.key());
            first.insert(it.key());
        }
        for (const auto& row : rows) {
            std::set<std::string> keys;
            for (auto it = row.begin(); it != row.end(); ++it) keys.insert(it.key());
            if (keys != first) throw Refusal{400, "PGRST102", "All object keys must match"};
        }
    }
    std::set<std::string> seen;
    for (const auto& c : cols) {
        if (!r.table.has(c))
            throw Refusal{
                400, "PGRST204",
                "Could not find the '" + c + "' column of '" + r.name + "' in the schema cache"};
        if (!seen.insert(c).second) throw Refusal{400, "PGRST100", "column " + c + " named twice"};
    }
    return cols;
}

void handle_upsert(App& app, const Request& req, Response& res) {
    TableRequest r = open_table(app, req, true);
    if (!r.query.filters.empty())
        throw Refusal{400, "PGRST100", "filters are not allowed when inserting"};
    json rows = parse_body(req, r.table.columns.size());
    if (rows.is_object()) rows = json::array({rows});
    if (!rows.is_array()) throw Refusal{400, "PGRST102", "Empty or invalid json"};
    for (const auto& row : rows)
        if (!row.is_object())
            throw Refusal{400, "PGRST102", "Empty or invalid json", "every row must be an object"};
    std::vector<std::string> cols = upsert_columns(r, rows);
    Prefer prefer = parse_prefer(req.get_header_value("Prefer"));
    if (rows.empty()) {
        if (prefer.representation) {
            res.set_content("[]", "application/json; charset=utf-8");
        }
        res.status = 201;
        return;
    }
    // Rows without a single column would write nothing while answering "created".
    if (cols.empty()) throw Refusal{400, "PGRST102", "Empty or invalid json", "a row is empty"};

    if (r.query.on_conflict) {
        std::set<std::string> want(r.query.on_conflict->begin(), r.query.on_conflict->end());
        std::set<std::string> pk(r.table.primary_key.begin(), r.table.primary_key.end());
        if (want != pk)
            throw Refusal{400, "42P10", "on_conflict must name the table's primary key columns"};
    }

    PGconn* c = r.ctx.conn();
    std::string qt = quote_ident(c, r.ctx.schema) + "." + quote_ident(c, r.name);
    std::string col_list;
    for (const auto& x : cols) col_list += (col_list.empty() ? "" : ", ") + quote_ident(c, x);
    std::string sql = "insert into " + qt + " as _t (" + col_list + ") select " + col_list +
                      " from json_populate_recordset(null::" + qt + ", $1)";
    if (prefer.resolution != Prefer::Resolution::none) {
        const auto& target = r.table.primary_key;
        if (target.empty())
            throw Refusal{400, "PGRST100", "table " + r.name + " has no primary key to merge on"};
        std::string tl;
        for (const auto& x : target) tl += (tl.empty() ? "" : ", ") + quote_ident(c, x);
        std::string set;
        for (const auto& x : cols) {
            if (std::find(target.begin(), target.end(), x) != target.end()) continue;
            set +=
                (set.empty() ? "" : ", ") + quote_ident(c, x) + " = excluded." + quote_ident(c, x);
        }
        if (prefer.resolution == Prefer::Resolution::ignore || set.empty())
            sql += " on conflict (" + tl + ") do nothing";
        else
            sql += " on conflict (" + tl + ") do update set " + set;
    }
    if (prefer.representation) sql = "with _w as (" + sql + " returning _t.*) " + rows_answer("_w");
    auto out = run_as(
        app, r.ctx, {sql, {rows.dump(-1, ' ', false, json::error_handler_t::replace)}, {kJsonOid}});
    if (prefer.representation) return send_rows(req, res, 201, out, std::nullopt);
    res.status = 201;
}

void handle_delete(App& app, const Request& req, Response& res) {
    TableRequest r = open_table(app, req, true);
    PGconn* c = r.ctx.conn();
    std::vector<Param> params;
    std::string sql = "delete from " + quote_ident(c, r.ctx.schema) + "." + quote_ident(c, r.name) +
                      where_clause(r, params);
    Prefer prefer = parse_prefer(req.get_header_value("Prefer"));
    if (prefer.representation) sql = "with _w as (" + sql + " returning *) " + rows_answer("_w");
    auto out = run_as(app, r.ctx, {sql, params, {}});
    if (prefer.representation) return send_rows(req, res, 200, out, std::nullopt);
    res.status = 204;
}

// The one function of that name whose parameters are exactly the given ones.
Function find_function(App& app, const Context& ctx, const std::string& name, const json& args) {
    std::set<std::string> given;
    for (auto it = args.begin(); it != args.end(); ++it) given.insert(it.key());
    for (const auto& f : app.catalog.functions(ctx.conn(), ctx.schema, name)) {
        std::set<std::string> names(f.arg_names.begin(), f.arg_names.end());
        if (names == given && names.size() == f.arg_names.size()) return f;
    }
    std::string list;
    for (const auto& g : given) list += (list.empty() ? "" : ", ") + g;
    throw Refusal{404, "PGRST202",
                  "Could not find the function " + ctx.schema + "." + name +
                      (given.empty() ? " without parameters" : "(" + list + ")") +
                      " in the schema cache"};
}

void handle_rpc(App& app, const Request& req, Response& res) {
    Context ctx = begin(app, req, true);
    std::string name = req.matches[1];
    json args = req.body.empty() ? json::object() : parse_body(req);
    if (!args.is_object())
        throw Refusal{400, "PGRST102", "Empty or invalid json",
                      "the arguments must be a JSON object"};
    Function fn = find_function(app, ctx, name, args);
    PGconn* c = ctx.conn();
    std::string call = quote_ident(c, ctx.schema) + "." + quote_ident(c, name) + "(";
    std::vector<Param> params;
    for (std::size_t i = 0; i < fn.arg_names.size(); ++i) {
        const json& v = args[fn.arg_names[i]];
        Oid type = fn.arg_types[i];
        if (v.is_null()) {
            params.emplace_back(std::nullopt);
        } else if (v.is_string() && type != kJsonOid && type != kJsonbOid) {
            // The database would end the text at the NUL and store what came before it.
            std::string text = v.get<std::string>();
            if (text.find('\0') != std::string::npos)
                throw Refusal{400, "PGRST100", "text arguments cannot hold a NUL character"};
            params.emplace_back(std::move(text));
        } else {
            params.emplace_back(v.dump(-1, ' ', false, json::error_handler_t::replace));
        }
        call += (i ? ", " : "") + quote_ident(c, fn.arg_names[i]) + " => $" + std::to_string(i + 1);
    }
    call += ")";
    std::string sql;
    if (fn.returns_set)
        sql = "select coalesce(json_agg(_r), '[]')::text from " + call + " _r";
    else if (fn.return_type == kVoidOid)
        sql = "select " + call;
    else
        sql = "select to_json(" + call + ")::text";
    auto out = run_as(app, ctx, {sql, params, fn.arg_types});
    if (fn.return_type == kVoidOid && !fn.returns_set) {
        res.status = 204;
        return;
    }
    res.status = 200;
    res.set_content(out.get(0, 0), "application/json; charset=utf-8");
}

}  // namespace

void register_rest(Router& router, App& app) {
    auto h = [&app](void (*f)(App&, const Request&, Response&)) {
        return [&app, f](const Request& req, Response& res) { f(app, req, res); };
    };
    const std::string table = R"(/rest/v1/([^/]+))";
    router.add("POST", R"(/rest/v1/rpc/([^/]+))", h(handle_rpc));
    router.add("GET", table, h(handle_select));
    router.add("POST", table, h(handle_upsert));
    router.add("DELETE", table, h(handle_delete));
}

}  // namespace pelliwig::backend
