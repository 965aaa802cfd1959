// Files compiled into the program: one Brotli stream per file, found through a perfect-hash
// index. The packer (tools/asset_packer) writes the tables; the shell reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedFile {
    const char* path;             // absolute, "/" separated, e.g. "/assets/index-x.js"
    const unsigned char* stored;  // one Brotli stream
    std::size_t stored_size;
    std::size_t size;  // size of the file once decompressed
    // An HTML page's background for the light and the dark colour scheme, when it declares one.
    const char* theme_light = nullptr;
    const char* theme_dark = nullptr;
};

struct EmbeddedTable {
    const EmbeddedFile* files;
    std::size_t file_count;
    const std::int32_t* slots;  // slot -> index into files, or -1
    std::size_t slot_count;     // a power of two
    std::uint32_t seed;
    const char* const* script_hashes;
    std::size_t script_hash_count;
};

// FNV-1a over the seed's bytes, then the key. Packer and reader must agree on it.
constexpr std::uint32_t path_hash(std::uint32_t seed, std::string_view key) {
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < 4; ++i) {
        h ^= (seed >> (8 * i)) & 0xffu;
        h *= 16777619u;
    }
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Exact-match lookup: one hash, one comparison.
const EmbeddedFile* find_file(const EmbeddedTable& table, std::string_view path);

// Decompresses a stored stream; nothing when it is corrupt, truncated or of the wrong size.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const unsigned char* data,
                                                           std::size_t size,
                                                           std::size_t expected_size);

// Reads a file of the table, decompressing it again on every call.
std::optional<std::vector<std::uint8_t>> read_file(const EmbeddedTable& table,
                                                   std::string_view path);

// The same, as text (for the page scripts that the shell places in the page).
std::optional<std::string> read_text(const EmbeddedTable& table, std::string_view path);

// Lets the system take back the memory pages holding a table compiled into the program (its
// read-only data): the stored streams are read from the program's file again when next needed.
void release_stored(const EmbeddedTable& table);

}  // namespace shell
