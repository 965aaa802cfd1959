// The server's shared state and its routes.
#pragma once

#include "catalog.h"
#include "db.h"
#include "http.h"
#include "settings.h"

namespace pelliwig::backend {

struct App {
    explicit App(Settings s)
        : settings(std::move(s)), pool(settings.db, settings.db_pool), catalog(settings.schemas) {}
    Settings settings;
    Pool pool;
    Catalog catalog;
};

// Sign-in codes and mail links; sessions, token grants, sign-out and the user.
void register_auth_codes(Router& router, App& app);
void register_auth_sessions(Router& router, App& app);
void register_rest(Router& router, App& app);

// Answers one request: CORS, routing, and refusals and failures in the API's error shape.
void serve(const App& app, const Router& router, Request& req, Response& res);

}  // namespace pelliwig::backend
