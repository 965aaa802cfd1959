// What of the page's local storage has reached the disk. WebKit keeps an origin's local storage
// in one SQLite database under the data directory and writes changes out a moment after they
// are made; the page reads its own storage from the engine's memory, which keeps a write that
// never reached the disk (a full disk) for as long as the program runs.
#include <glib.h>
#include <sqlite3.h>

#include <memory>

#include "app.hpp"
#include "core/data_dir.hpp"
#include "gtk/page_origin.hpp"

namespace shell {

namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

std::string page_storage_file() {
    // WebKit names an origin's database "<scheme>_<host>_<port>.localstorage" (port 0: none).
    const std::string name = std::string(gtk::kScheme) + "_" + gtk::kHost + "_0.localstorage";
    g_autofree gchar* path =
        g_build_filename(page_data_dir().c_str(), "localstorage", name.c_str(), nullptr);
    return path;
}

}  // namespace

Result<std::optional<std::string>> stored_page_item(const std::string& key) {
    const std::string path = page_storage_file();
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return std::optional<std::string>{};
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (opened != SQLITE_OK) return Error{"cannot open " + path + ": " + sqlite3_errstr(opened)};
    // The engine may be writing right now; its write is short.
    sqlite3_busy_timeout(db.get(), 500);
    sqlite3_stmt* stmt = nullptr;
    const int prepared = sqlite3_prepare_v2(db.get(), "SELECT value FROM ItemTable WHERE key = ?1",
                                            -1, &stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> query(stmt);
    // A database the engine has not yet given its table holds nothing.
    if (prepared != SQLITE_OK) {
        if (std::string(sqlite3_errmsg(db.get())).starts_with("no such table"))
            return std::optional<std::string>{};
        return Error{std::string("cannot read ") + path + ": " + sqlite3_errmsg(db.get())};
    }
    sqlite3_bind_text(query.get(), 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(query.get());
    if (step == SQLITE_DONE) return std::optional<std::string>{};
    if (step != SQLITE_ROW) return Error{"cannot read " + path + ": " + sqlite3_errstr(step)};
    // The value is the text as UTF-16, little-endian, as the engine holds it.
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(query.get(), 0));
    const int size = sqlite3_column_bytes(query.get(), 0);
    std::u16string units(static_cast<std::size_t>(size) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* text =
        g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(units.data()),
                        static_cast<glong>(units.size()), nullptr, nullptr, &error);
    if (!text) return Error{"cannot read " + path + ": " + error->message};
    return std::optional<std::string>{text};
}

}  // namespace shell
