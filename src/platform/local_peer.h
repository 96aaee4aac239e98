#pragma once

#include <cstdint>
#include <string>

namespace vocadra::platform {

// Who is on the other end of the program's local socket (the one a second start hands its command line
// to), so nothing is taken from, or handed to, another user's process.

// This user, as the system numbers users: part of names that must differ between the users of a machine.
std::string thisUserId();
// Whether the peer of the connected local socket `descriptor` runs as this user; false when it cannot be
// told.
bool peerIsThisUser(std::intptr_t descriptor);

}  // namespace vocadra::platform
