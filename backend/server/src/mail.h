// Sign-in mail: through the SMTP relay when one is set, else one file per mail in the outbox.
#pragma once

#include <optional>
#include <string>

#include "settings.h"

namespace pelliwig::backend {

struct Mail {
    std::string to;
    std::string subject;
    std::string body;
};
// Answers an error text when the mail could not be handed on.
std::optional<std::string> send_mail(const Settings& s, const Mail& m);

}  // namespace pelliwig::backend
