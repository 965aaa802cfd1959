// The server's log on standard error, with repeats of one kind of line held back so that a
// failure hit by every request (say the database being down) cannot flood it.
#pragma once

#include <string>

namespace pelliwig::backend {

// Writes "pelliwig-backend: <text>". Lines of the same kind are written at most once a second;
// the next one written says how many were held back.
void log_line(const std::string& kind, const std::string& text);

}  // namespace pelliwig::backend
