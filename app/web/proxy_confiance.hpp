// The client behind a reverse proxy. The operator names the proxies the service trusts
// (SORVANE_PROXY_CONFIANCE: addresses or networks, comma-separated, empty by default). Only a
// request whose connection comes from one of them has its client address taken from
// X-Forwarded-For (the rightmost address that is not itself a trusted proxy) and its scheme from
// X-Forwarded-Proto; from any other peer those headers are ignored, so that no client chooses
// the address its attempts are counted under or written in the journal with.
//
// Thread safety: a ProxiesConfiance is read-only once built; share it freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Poco/Net/IPAddress.h>

namespace sorvane::web {

struct Requete;

class ProxiesConfiance {
 public:
  // None trusted: the headers are always ignored.
  ProxiesConfiance() = default;
  // Reads the setting ("10.0.0.5, 10.0.0.0/8, fd00::/8"; blanks and empty items aside). Throws
  // std::invalid_argument with a French message naming the first item that is neither an
  // address nor a network.
  static ProxiesConfiance lire(const std::string& reglage);

  bool vide() const { return reseaux_.empty(); }
  // Whether `adresse` (an IPv4-mapped IPv6 address counts as its IPv4 one) lies in a trusted
  // network.
  bool contient(const Poco::Net::IPAddress& adresse) const;

  // Sets `req.adresse_client` and `req.schema` from the forwarding headers when the peer in
  // `req.adresse_client` is trusted; leaves them as they are otherwise. An X-Forwarded-For item
  // that is not an address ends the walk: the nearest hop that wrote it is then the client.
  void resoudre(Requete& req) const;

 private:
  struct Reseau {
    Poco::Net::IPAddress adresse;
    unsigned prefixe;
  };
  std::vector<Reseau> reseaux_;
};

}  // namespace sorvane::web
