// The Unix account at the other end of a TCP connection made on this computer. The local server
// of the desktop program and of `script/server` serves only its own account: any other account
// of the computer can reach the loopback address and knows the port, so the server asks the
// kernel who owns the socket that connected before it reads a byte of the request.
#pragma once

#include <sys/types.h>

#include <optional>

namespace sorvane::web {

// The account (effective uid) owning the socket at the other end of the connected TCP socket
// `fd`, IPv4 or IPv6 (an IPv4 client of a dual-stack listener included). The kernel is asked for
// that exact socket by the connection's addresses and ports (sock_diag); where the kernel refuses
// that question, its table `/proc/net/tcp` (or `tcp6`) is read for the same four values.
// Nothing when no socket of this computer matches (a client of another machine, a connection
// already gone, a socket in TIME_WAIT, which has no owner any more) or when the kernel cannot be
// asked: the caller treats that as a stranger. Safe from several threads; blocks only for the
// kernel's answer.
std::optional<uid_t> compte_du_pair(int fd);

}  // namespace sorvane::web
