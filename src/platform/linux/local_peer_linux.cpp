#include "platform/local_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vocadra::platform {

std::string thisUserId() {
  return std::to_string(::getuid());
}

bool peerIsThisUser(std::intptr_t descriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

}  // namespace vocadra::platform
