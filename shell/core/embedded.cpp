/*
 * Looks a path up in the packed table, inflates its Brotli stream into a fresh buffer, and can
 * give the streams' memory pages back to the system. A text read builds on the byte read, which
 * chains the lookup and the decompressor, so an unknown path and a bad stream both come out as
 * nothing.
 */
#include "embedded.hpp"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace shell {

const EmbeddedFile* find_file(const EmbeddedTable& table, std::string_view path) {
    if (table.slot_count == 0) return nullptr;
    // The mask works as a modulo only because slot_count is a power of two: with 8 slots, hash 29
    // & 7 gives slot 5.
    const std::size_t slot = path_hash(table.seed, path) & (table.slot_count - 1);
    const std::int32_t index = table.slots[slot];
    if (index < 0 || static_cast<std::size_t>(index) >= table.file_count) return nullptr;
    const EmbeddedFile& file = table.files[index];
    // A path outside the table can still hash to an occupied slot, so the stored path has the last
    // word.
    return path == file.path ? &file : nullptr;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(const unsigned char* data,
                                                           std::size_t size,
                                                           std::size_t expected_size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    // One byte more than expected, so that a stream that would run longer is caught.
    std::vector<std::uint8_t> out(expected_size + 1);
    std::size_t avail_in = size;
    const std::uint8_t* next_in = data;
    std::size_t avail_out = out.size();
    std::uint8_t* next_out = out.data();
    // The whole stream goes in with one call, so a result asking for more input or more output is
    // as final as a decoding error.
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t written = out.size() - avail_out;
    // Leftover input means bytes after the stream's end. For an expected size of 10 the buffer
    // holds 11: an 11-byte result succeeds but fails the size test, and a longer one runs out of
    // room.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || written != expected_size) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

std::optional<std::vector<std::uint8_t>> read_file(const EmbeddedTable& table,
                                                   std::string_view path) {
    const EmbeddedFile* file = find_file(table, path);
    if (!file) return std::nullopt;
    return brotli_decompress(file->stored, file->stored_size, file->size);
}

std::optional<std::string> read_text(const EmbeddedTable& table, std::string_view path) {
    auto bytes = read_file(table, path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void release_stored(const EmbeddedTable& table) {
    if (table.file_count == 0) return;
    // The files may lie in any order, so the span runs from the lowest start to the highest end.
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    for (std::size_t i = 0; i < table.file_count; ++i) {
        const auto at = reinterpret_cast<std::uintptr_t>(table.files[i].stored);
        low = std::min(low, at);
        high = std::max(high, at + table.files[i].stored_size);
    }
    // Whole pages only: what shares a page with the streams stays.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start rounds up and the end rounds down: with 4096-byte pages, 5000 to 13000 becomes
    // 8192 to 12288. A span inside one page leaves low at or above high, and nothing is dropped.
    low = (low + page - 1) & ~(page - 1);
    high &= ~(page - 1);
    // Pages of a read-only file mapping: dropped, they come back from the file unchanged.
    if (low < high) madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

}  // namespace shell
