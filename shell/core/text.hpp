// Texts that go from the page to the desktop (notifications, tray labels), and the largest
// message the page may send.
#pragma once

#include <cstddef>
#include <string>

namespace shell {

// No command needs more: the largest arguments are a tray image (a few KiB as JSON numbers) and
// a notification's texts. A bigger message is refused before it is read.
constexpr std::size_t kMaxMessageBytes = 1u << 20;

// Valid UTF-8 without NUL characters: what D-Bus strings and C APIs take. Invalid sequences
// become U+FFFD; NULs are dropped.
std::string desktop_text(const std::string& text);

}  // namespace shell
