// The system keyring, for a user who chose to have his password kept.
// Nothing falls back to a file: without a keyring nothing is kept.
#pragma once

#include <link/link.hpp>

#include <optional>

namespace hostlink {

std::optional<QString> ReadKeptPassword(const Profile& profile);
// An empty text when kept; otherwise why not.
QString KeepPassword(const Profile& profile, const QString& password);
void ForgetPassword(const Profile& profile);

}  // namespace hostlink
