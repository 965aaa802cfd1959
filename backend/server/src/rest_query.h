// The data API's query grammar: select lists, column lists, filters and the Prefer header.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelliwig::backend {

struct Filter {
    std::string column;
    std::string op;  // "eq", "gte" or "in"
    std::vector<std::string> values;
};

struct RestQuery {
    bool select_all = true;           // "*" was asked for (or no select at all)
    std::vector<std::string> select;  // the other names asked for, beside "*" or not
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::string>> on_conflict;
    std::vector<Filter> filters;
};

struct QueryError {
    int status = 400;
    std::string code = "PGRST100";
    std::string message;
    std::string details;
};

// Parses decoded query parameters; the first problem found is returned as an error.
std::optional<QueryError> parse_rest_query(
    const std::vector<std::pair<std::string, std::string>>& params, RestQuery& out);

// "(a,"b,c",d)" -> a | b,c | d. Quoted items may hold commas, parentheses and \" escapes.
std::optional<std::vector<std::string>> parse_in_list(const std::string& text);

// A comma-separated list of names, each optionally in double quotes.
std::vector<std::string> parse_name_list(const std::string& text);

struct Prefer {
    enum class Resolution { none, merge, ignore } resolution = Resolution::none;
    bool representation = false;
};
Prefer parse_prefer(const std::string& header);

}  // namespace pelliwig::backend
