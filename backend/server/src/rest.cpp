// The data API: table reads, upserts and deletes, and remote procedures, each run in its own
// transaction as the caller so that the row-level policies decide what is reached.
#include <set>

#include "app.h"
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

std::vector<std::pair<std::string, std::string>> params_of(const httplib::Request& req) {
    return {req.params.begin(), req.params.end()};
}

bool wants_object(const httplib::Request& req) {
    return req.get_header_value("Accept").find("application/vnd.pgrst.object+json") !=
           std::string::npos;
}

// The schema from Accept-Profile (reads) or Content-Profile (writes); the first exposed one
// by default.
bool pick_schema(const App& app, const httplib::Request& req, httplib::Response& res, bool write,
                 std::string& schema) {
    std::string want = req.get_header_value(write ? "Content-Profile" : "Accept-Profile");
    if (want.empty()) {
        schema = app.settings.schemas.front();
        return true;
    }
    for (const auto& s : app.settings.schemas)
        if (s == want) {
            schema = s;
            return true;
        }
    std::string list;
    for (const auto& s : app.settings.schemas) list += (list.empty() ? "" : ", ") + s;
    rest_error(res, 406, "PGRST106", "The schema must be one of the following: " + list);
    return false;
}

// Everything a data request needs before its own SQL: caller, schema, a connection.
struct Context {
    Caller caller;
    std::string schema;
    std::optional<Pool::Lease> lease;
    PGconn* conn() const { return lease->get(); }
};

bool begin(App& app, const httplib::Request& req, httplib::Response& res, bool write,
           Context& ctx) {
    if (!resolve_caller(app, req, res, ctx.caller, false)) return false;
    if (!pick_schema(app, req, res, write, ctx.schema)) return false;
    std::string err;
    ctx.lease = app.pool.acquire(err);
    if (!ctx.lease) {
        std::fprintf(stderr, "pelliwig-backend: database unavailable: %s\n", err.c_str());
        rest_error(res, 503, "PGRST000", "Database client error. Retrying the connection.");
        return false;
    }
    return true;
}

// Runs the statement as the caller: session check (signed-in callers) with role and claims for
// this transaction only, then the statement; one round trip.
Outcome run_as(Context& ctx, Statement main) {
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
        batch.push_back({std::string("select auth.require_session($3), ") + settings,
                         {ctx.caller.role, ctx.caller.claims, ctx.caller.session_id},
                         {0, 0, kUuidOid}});
    batch.push_back(std::move(main));
    auto out = run_pipeline(ctx.conn(), batch);
    if (!out.ok()) ctx.lease->check();
    return out;
}

std::optional<Table> find_table(App& app, Context& ctx, const std::string& name,
                                httplib::Response& res) {
    auto t = app.catalog.table(ctx.conn(), ctx.schema, name);
    if (!t)
        rest_error(
            res, 404, "PGRST205",
            "Could not find the table '" + ctx.schema + "." + name + "' in the schema cache");
    return t;
}

// What every table request starts with: the caller's transaction, the table from the catalogue
// and the query string; on failure the answer is already written.
struct TableRequest {
    Context ctx;
    std::string name;
    std::optional<Table> table;
    RestQuery query;
};

bool open_table(App& app, const httplib::Request& req, httplib::Response& res, bool write,
                TableRequest& r) {
    if (!begin(app, req, res, write, r.ctx)) return false;
    r.name = req.matches[1];
    r.table = find_table(app, r.ctx, r.name, res);
    if (!r.table) return false;
    if (auto e = parse_rest_query(params_of(req), r.query)) {
        rest_error(res, e->status, e->code, e->message,
                   e->details.empty() ? json(nullptr) : json(e->details));
        return false;
    }
    return true;
}

// WHERE clause for the filters; every column checked, every value a parameter.
bool where_clause(Context& ctx, const Table& t, const std::string& table_name,
                  const std::vector<Filter>& filters, std::vector<Param>& params, std::string& sql,
                  httplib::Response& res) {
    std::string w;
    for (const auto& f : filters) {
        if (!t.has(f.column)) {
            rest_error(res, 400, "42703",
                       "column " + table_name + "." + f.column + " does not exist");
            return false;
        }
        for (const auto& v : f.values)
            if (v.find('\0') != std::string::npos) {
                rest_error(res, 400, "PGRST100", "filter values cannot hold a NUL character");
                return false;
            }
        std::string col = quote_ident(ctx.conn(), f.column);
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
    sql += w;
    return true;
}

std::string select_list(Context& ctx, const RestQuery& q) {
    if (q.select_all) return "*";
    std::string s;
    for (const auto& c : q.select) s += (s.empty() ? "" : ", ") + quote_ident(ctx.conn(), c);
    return s;
}

// Answers a JSON array text of rows, or the single row when the client asked for an object.
void send_rows(const httplib::Request& req, httplib::Response& res, int status,
               const std::string& rows_json, int count, bool content_range) {
    if (content_range)
        res.set_header("Content-Range",
                       count > 0 ? "0-" + std::to_string(count - 1) + "/*" : std::string("*/0"));
    if (wants_object(req)) {
        if (count != 1) {
            rest_error(res, 406, "PGRST116",
                       "JSON object requested, multiple (or no) rows returned",
                       "The result contains " + std::to_string(count) + " rows");
            return;
        }
        auto rows = json::parse(rows_json);
        send_json(res, status, rows.at(0));
        return;
    }
    res.status = status;
    res.set_content(rows_json, "application/json; charset=utf-8");
}

void handle_select(App& app, const httplib::Request& req, httplib::Response& res) {
    TableRequest r;
    if (!open_table(app, req, res, false, r)) return;
    auto& [ctx, name, t, q] = r;
    for (const auto& c : q.select)
        if (!t->has(c)) {
            rest_error(res, 400, "42703", "column " + name + "." + c + " does not exist");
            return;
        }
    std::vector<Param> params;
    std::string inner = "select " + select_list(ctx, q) + " from " +
                        quote_ident(ctx.conn(), ctx.schema) + "." + quote_ident(ctx.conn(), name);
    if (!where_clause(ctx, *t, name, q.filters, params, inner, res)) return;
    auto out =
        run_as(ctx, {"select coalesce(json_agg(_r), '[]')::text, count(*) from (" + inner + ") _r",
                     params,
                     {}});
    if (!out.ok()) return db_error(res, *out.error, ctx.caller.anon);
    send_rows(req, res, 200, out.get(0, 0), std::stoi(out.get(0, 1)), true);
}

bool parse_body(const httplib::Request& req, httplib::Response& res, json& body) {
    body = parse_request_json(req.body);
    if (body.is_discarded()) {
        rest_error(res, 400, "PGRST102", "Empty or invalid json");
        return false;
    }
    return true;
}

void handle_upsert(App& app, const httplib::Request& req, httplib::Response& res) {
    TableRequest r;
    if (!open_table(app, req, res, true, r)) return;
    auto& [ctx, name, t, q] = r;
    if (!q.filters.empty()) {
        rest_error(res, 400, "PGRST100", "filters are not allowed when inserting");
        return;
    }
    json body;
    if (!parse_body(req, res, body)) return;
    if (body.is_object()) body = json::array({body});
    if (!body.is_array()) {
        rest_error(res, 400, "PGRST102", "Empty or invalid json");
        return;
    }
    for (const auto& row : body)
        if (!row.is_object()) {
            rest_error(res, 400, "PGRST102", "Empty or invalid json",
                       "every row must be an object");
            return;
        }

    std::vector<std::string> cols;
    if (q.columns) {
        cols = *q.columns;
    } else if (!body.empty()) {
        std::set<std::string> first;
        for (auto it = body[0].begin(); it != body[0].end(); ++it) {
            cols.push_back(it.key());
            first.insert(it.key());
        }
        for (const auto& row : body) {
            std::set<std::string> keys;
            for (auto it = row.begin(); it != row.end(); ++it) keys.insert(it.key());
            if (keys != first) {
                rest_error(res, 400, "PGRST102", "All object keys must match");
                return;
            }
        }
    }
    std::set<std::string> seen;
    for (const auto& c : cols) {
        if (!t->has(c)) {
            rest_error(
                res, 400, "PGRST204",
                "Could not find the '" + c + "' column of '" + name + "' in the schema cache");
            return;
        }
        if (!seen.insert(c).second) {
            rest_error(res, 400, "PGRST100", "column " + c + " named twice");
            return;
        }
    }
    Prefer prefer = parse_prefer(req.get_header_value("Prefer"));
    if (body.empty() || cols.empty()) {
        if (prefer.representation) return send_rows(req, res, 201, "[]", 0, false);
        res.status = 201;
        return;
    }

    std::vector<std::string> target = t->primary_key;
    if (q.on_conflict) {
        std::set<std::string> want(q.on_conflict->begin(), q.on_conflict->end());
        std::set<std::string> pk(t->primary_key.begin(), t->primary_key.end());
        if (want != pk) {
            rest_error(res, 400, "42P10",
                       "there is no unique or exclusion constraint matching the ON CONFLICT "
                       "specification");
            return;
        }
    }

    PGconn* c = ctx.conn();
    std::string qt = quote_ident(c, ctx.schema) + "." + quote_ident(c, name);
    std::string col_list;
    for (const auto& x : cols) col_list += (col_list.empty() ? "" : ", ") + quote_ident(c, x);
    std::string sql = "insert into " + qt + " as _t (" + col_list + ") select " + col_list +
                      " from json_populate_recordset(null::" + qt + ", $1)";
    if (prefer.resolution != Prefer::Resolution::none) {
        if (target.empty()) {
            rest_error(res, 400, "PGRST100", "table " + name + " has no primary key to merge on");
            return;
        }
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
    if (prefer.representation)
        sql = "with _w as (" + sql +
              " returning _t.*) select coalesce(json_agg(_w), '[]')::text, count(*) from _w";
    auto out =
        run_as(ctx, {sql, {body.dump(-1, ' ', false, json::error_handler_t::replace)}, {kJsonOid}});
    if (!out.ok()) return db_error(res, *out.error, ctx.caller.anon);
    if (prefer.representation)
        return send_rows(req, res, 201, out.get(0, 0), std::stoi(out.get(0, 1)), false);
    res.status = 201;
}

void handle_delete(App& app, const httplib::Request& req, httplib::Response& res) {
    TableRequest r;
    if (!open_table(app, req, res, true, r)) return;
    auto& [ctx, name, t, q] = r;
    std::vector<Param> params;
    std::string sql =
        "delete from " + quote_ident(ctx.conn(), ctx.schema) + "." + quote_ident(ctx.conn(), name);
    if (!where_clause(ctx, *t, name, q.filters, params, sql, res)) return;
    Prefer prefer = parse_prefer(req.get_header_value("Prefer"));
    if (prefer.representation)
        sql = "with _w as (" + sql +
              " returning *) select coalesce(json_agg(_w), '[]')::text, count(*) from _w";
    auto out = run_as(ctx, {sql, params, {}});
    if (!out.ok()) return db_error(res, *out.error, ctx.caller.anon);
    if (prefer.representation)
        return send_rows(req, res, 200, out.get(0, 0), std::stoi(out.get(0, 1)), false);
    res.status = 204;
}

void handle_rpc(App& app, const httplib::Request& req, httplib::Response& res) {
    Context ctx;
    if (!begin(app, req, res, true, ctx)) return;
    std::string name = req.matches[1];
    json args = json::object();
    if (!req.body.empty() && !parse_body(req, res, args)) return;
    if (!args.is_object()) {
        rest_error(res, 400, "PGRST102", "Empty or invalid json",
                   "the arguments must be a JSON object");
        return;
    }
    std::set<std::string> given;
    for (auto it = args.begin(); it != args.end(); ++it) given.insert(it.key());
    const Function* fn = nullptr;
    auto candidates = app.catalog.functions(ctx.conn(), ctx.schema, name);
    for (const auto& f : candidates) {
        std::set<std::string> names(f.arg_names.begin(), f.arg_names.end());
        if (names == given && names.size() == f.arg_names.size()) {
            fn = &f;
            break;
        }
    }
    if (!fn) {
        std::string list;
        for (const auto& g : given) list += (list.empty() ? "" : ", ") + g;
        rest_error(res, 404, "PGRST202",
                   "Could not find the function " + ctx.schema + "." + name +
                       (given.empty() ? " without parameters" : "(" + list + ")") +
                       " in the schema cache");
        return;
    }
    PGconn* c = ctx.conn();
    std::string call = quote_ident(c, ctx.schema) + "." + quote_ident(c, name) + "(";
    std::vector<Param> params;
    for (std::size_t i = 0; i < fn->arg_names.size(); ++i) {
        const json& v = args[fn->arg_names[i]];
        Oid type = fn->arg_types[i];
        if (v.is_null())
            params.emplace_back(std::nullopt);
        else if (v.is_string() && type != kJsonOid && type != kJsonbOid)
            params.emplace_back(v.get<std::string>());
        else
            params.emplace_back(v.dump(-1, ' ', false, json::error_handler_t::replace));
        call +=
            (i ? ", " : "") + quote_ident(c, fn->arg_names[i]) + " => $" + std::to_string(i + 1);
    }
    call += ")";
    std::string sql;
    if (fn->returns_set)
        sql = "select coalesce(json_agg(_r), '[]')::text from " + call + " _r";
    else if (fn->return_type == kVoidOid)
        sql = "select " + call;
    else
        sql = "select to_json(" + call + ")::text";
    auto out = run_as(ctx, {sql, params, fn->arg_types});
    if (!out.ok()) return db_error(res, *out.error, ctx.caller.anon);
    if (fn->return_type == kVoidOid && !fn->returns_set) {
        res.status = 204;
        return;
    }
    res.status = 200;
    res.set_content(out.get(0, 0), "application/json; charset=utf-8");
}

template <typename F>
httplib::Server::Handler guarded(App& app, F f) {
    return [&app, f](const httplib::Request& req, httplib::Response& res) { f(app, req, res); };
}

}  // namespace

void register_rest(httplib::Server& svr, App& app) {
    const std::string table = R"(/rest/v1/([^/]+))";
    const std::string rpc = R"(/rest/v1/rpc/([^/]+))";
    svr.Post(rpc, guarded(app, handle_rpc));
    svr.Get(table, guarded(app, handle_select));
    svr.Post(table, guarded(app, handle_upsert));
    svr.Delete(table, guarded(app, handle_delete));
}

}  // namespace pelliwig::backend
