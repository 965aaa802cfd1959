// The asset packer's working parts, kept apart from its main so they can be tested.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pack {

struct PackedFile {
    std::string path;  // "/" + path relative to the packed folder
    std::vector<std::uint8_t> stored;
    std::size_t size = 0;
    bool is_script = false;
    std::string script_hash;  // set for scripts
    // The background an HTML page declares for each colour scheme.
    std::optional<std::string> theme_light, theme_dark;
};

struct Index {
    std::uint32_t seed = 0;
    std::vector<std::int32_t> slots;  // power-of-two length
};

// Brotli at the highest quality: the cost is paid once, at build time.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes);

// "'sha256-" + Base64(SHA-256(bytes)) + "'": the text a content security policy takes.
std::string script_hash(const std::vector<std::uint8_t>& bytes);

// A seed and slot table under which every path lands in a slot of its own.
std::optional<Index> build_index(const std::vector<std::string>& paths);

// Every regular file below `root`, sorted by path; an empty result when `root` is no folder.
std::vector<PackedFile> pack_folder(const std::filesystem::path& root);

// C++ source defining `const shell::EmbeddedTable <symbol>` in namespace `ns`.
std::string generate_source(const std::vector<PackedFile>& files, const Index& index,
                            const std::string& ns, const std::string& symbol);

}  // namespace pack
