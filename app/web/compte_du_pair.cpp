/*
 * Finds who owns the far end of a connected TCP socket by looking that end up as a socket in its
 * own right: the peer's address and port serve as the local end, ours as the remote one. Both ends
 * are read from the descriptor into one common form, then sought through a netlink query and, if
 * that gives no usable answer, in the kernel's text table. Ends that are both IPv4-mapped are
 * tried as IPv4 first, then as they stand. No state is kept between calls.
 */
#include "app/web/compte_du_pair.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sorvane::web {

namespace {

// States of the kernel's TCP sockets that have no owner any more (include/net/tcp_states.h).
constexpr int ETAT_TIME_WAIT = 6;
constexpr int ETAT_NEW_SYN_RECV = 12;

// One end of the connection: its family, its address in network order, its port.
struct Bout {
  int famille = 0;
  unsigned char adresse[16] = {};
  uint16_t port = 0;
  // Bytes of `adresse` in use; an IPv4 address fills the first 4 and comparisons ignore the rest.
  std::size_t longueur() const { return famille == AF_INET ? 4 : 16; }
  bool operator==(const Bout& o) const {
    return famille == o.famille && port == o.port && std::memcmp(adresse, o.adresse, longueur()) == 0;
  }
};

// The port is kept in host order while the address stays in network order, so a query must convert
// the port back. Another family gives false and leaves `b` untouched.
bool lire_bout(const sockaddr_storage& sa, Bout& b) {
  if (sa.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
    b.famille = AF_INET;
    std::memcpy(b.adresse, &a.sin_addr, 4);
    b.port = ntohs(a.sin_port);
    return true;
  }
  if (sa.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
    b.famille = AF_INET6;
    std::memcpy(b.adresse, &a.sin6_addr, 16);
    b.port = ntohs(a.sin6_port);
    return true;
  }
  return false;
}

// The IPv4 form of an IPv4-mapped IPv6 end (::ffff:a.b.c.d), as the client's own socket has it.
bool en_ipv4(const Bout& b, Bout& v4) {
  static const unsigned char prefixe[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (b.famille != AF_INET6 || std::memcmp(b.adresse, prefixe, 12) != 0) return false;
  v4.famille = AF_INET;
  std::memcpy(v4.adresse, b.adresse + 12, 4);
  v4.port = b.port;
  return true;
}

// `absent` is a definite answer and ends the lookup; `sans_reponse` means the question itself
// failed, so another source may be tried. `compte` is written only with `trouve`.
enum class Issue { trouve, absent, sans_reponse };

// Asks the kernel for the one socket whose own end is `pair` and whose other end is `moi`.
Issue par_sock_diag(const Bout& pair, const Bout& moi, uid_t& compte) {
  int s = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (s < 0) return Issue::sans_reponse;
  // Without this limit a reply that never comes would block the caller; after one second `recv`
  // fails and the issue stays `sans_reponse`.
  timeval delai{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
  struct {
    nlmsghdr entete;
    inet_diag_req_v2 demande;
  } message{};
  message.entete.nlmsg_len = sizeof message;
  message.entete.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.entete.nlmsg_flags = NLM_F_REQUEST;
  message.entete.nlmsg_seq = 1;
  auto& d = message.demande;
  d.sdiag_family = static_cast<uint8_t>(pair.famille);
  d.sdiag_protocol = IPPROTO_TCP;
  d.idiag_states = ~0u;
  // Seen from the peer: for a client on port 50000 connected to our port 8080, the source is 50000
  // and the destination 8080.
  d.id.idiag_sport = htons(pair.port);
  d.id.idiag_dport = htons(moi.port);
  std::memcpy(d.id.idiag_src, pair.adresse, pair.longueur());
  std::memcpy(d.id.idiag_dst, moi.adresse, moi.longueur());
  d.id.idiag_cookie[0] = d.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl noyau{};
  noyau.nl_family = AF_NETLINK;
  Issue issue = Issue::sans_reponse;
  if (::sendto(s, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&noyau), sizeof noyau) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char tampon[8192];
    ssize_t n;
    do n = ::recv(s, tampon, sizeof tampon, 0);
    while (n < 0 && errno == EINTR);
    // A failed receive counts as zero bytes, so the loop ends before reading the unfilled buffer.
    int reste = n > 0 ? static_cast<int>(n) : 0;
    for (auto* h = reinterpret_cast<nlmsghdr*>(tampon); NLMSG_OK(h, reste); h = NLMSG_NEXT(h, reste)) {
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // ENOENT is the kernel saying that no such socket exists; any other error means it did not
        // answer the question.
        issue = e->error == -ENOENT ? Issue::absent : Issue::sans_reponse;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      issue = Issue::absent;
      // The kernel reports uid 0 for these ownerless states, which would pass for root.
      if (m->idiag_state == ETAT_TIME_WAIT || m->idiag_state == ETAT_NEW_SYN_RECV) break;
      // The lookup can fall back to a listening socket, whose remote port is 0; its owner must not
      // be taken for the peer's.
      if (ntohs(m->id.idiag_sport) != pair.port || ntohs(m->id.idiag_dport) != moi.port) break;
      compte = m->idiag_uid;
      issue = Issue::trouve;
      break;
    }
  }
  ::close(s);
  return issue;
}

// "0100007F:1F90": the address as the kernel prints it, 32 bits at a time in the machine's own
// order, then the port.
bool lire_bout_proc(const std::string& texte, int famille, Bout& b) {
  auto deux_points = texte.find(':');
  b.famille = famille;
  // IPv4 needs 8 hex digits before the colon, IPv6 32, and the port 4 after it; a missing colon
  // fails here too.
  if (deux_points != b.longueur() * 2 || texte.size() != deux_points + 5) return false;
  for (std::size_t i = 0; i < b.longueur() / 4; ++i) {
    uint32_t mot = static_cast<uint32_t>(std::stoul(texte.substr(i * 8, 8), nullptr, 16));
    std::memcpy(b.adresse + i * 4, &mot, 4);
  }
  b.port = static_cast<uint16_t>(std::stoul(texte.substr(deux_points + 1), nullptr, 16));
  return true;
}

Issue par_proc(const Bout& pair, const Bout& moi, uid_t& compte) {
  std::ifstream table(pair.famille == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!table) return Issue::sans_reponse;
  std::string ligne;
  std::getline(table, ligne);  // the column names
  while (std::getline(table, ligne)) {
    std::istringstream champs(ligne);
    std::string numero, local, distant, etat, files, minuteur, reprises;
    unsigned long uid = 0;
    if (!(champs >> numero >> local >> distant >> etat >> files >> minuteur >> reprises >> uid)) continue;
    Bout l, d;
    try {
      if (!lire_bout_proc(local, pair.famille, l) || !lire_bout_proc(distant, pair.famille, d)) continue;
      if (!(l == pair) || !(d == moi)) continue;
      // The state is printed in hexadecimal, and a TIME_WAIT row also shows uid 0, so it must be
      // turned away before the uid is used.
      if (std::stoi(etat, nullptr, 16) == ETAT_TIME_WAIT) return Issue::absent;
    } catch (const std::exception&) {
      continue;
    }
    compte = static_cast<uid_t>(uid);
    return Issue::trouve;
  }
  return Issue::absent;
}

Issue chercher(const Bout& pair, const Bout& moi, uid_t& compte) {
  Issue issue = par_sock_diag(pair, moi, compte);
  if (issue == Issue::sans_reponse) issue = par_proc(pair, moi, compte);
  return issue;
}

}  // namespace

std::optional<uid_t> compte_du_pair(int fd) {
  sockaddr_storage local{}, distant{};
  socklen_t l = sizeof local, d = sizeof distant;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&distant), &d) != 0)
    return std::nullopt;
  Bout moi, pair;
  if (!lire_bout(local, moi) || !lire_bout(distant, pair)) return std::nullopt;
  uid_t compte = 0;
  // A client of a dual-stack listener that connected with an IPv4 socket: its socket is found
  // under IPv4; one that connected with an IPv6 socket to a mapped address, under IPv6.
  Bout pair4, moi4;
  if (en_ipv4(pair, pair4) && en_ipv4(moi, moi4) && chercher(pair4, moi4, compte) == Issue::trouve) return compte;
  if (chercher(pair, moi, compte) == Issue::trouve) return compte;
  return std::nullopt;
}

}  // namespace sorvane::web
