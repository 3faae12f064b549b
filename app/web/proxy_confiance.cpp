#include "app/web/proxy_confiance.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <strings.h>

#include "app/web/http.hpp"

namespace sorvane::web {

namespace {

std::string sans_blancs(const std::string& s) {
  auto debut = s.find_first_not_of(" \t");
  if (debut == std::string::npos) return {};
  return s.substr(debut, s.find_last_not_of(" \t") - debut + 1);
}

std::vector<std::string> elements(const std::string& liste) {
  std::vector<std::string> r;
  std::size_t debut = 0;
  while (debut <= liste.size()) {
    auto virgule = liste.find(',', debut);
    if (virgule == std::string::npos) virgule = liste.size();
    r.push_back(sans_blancs(liste.substr(debut, virgule - debut)));
    debut = virgule + 1;
  }
  return r;
}

// An IPv4-mapped IPv6 address ("::ffff:10.0.0.1", as a dual-stack socket reports an IPv4 peer)
// is the IPv4 address it carries.
Poco::Net::IPAddress simple(const Poco::Net::IPAddress& a) {
  if (a.family() == Poco::Net::IPAddress::IPv6 && a.isIPv4Mapped()) {
    auto texte = a.toString();
    return Poco::Net::IPAddress(texte.substr(texte.rfind(':') + 1));
  }
  return a;
}

std::optional<Poco::Net::IPAddress> adresse(const std::string& texte) {
  // The strict written forms only ("10.0.0" or "0x0a.0.0.1" are not addresses here), and no
  // name is ever looked up.
  unsigned char octets[16];
  const bool v6 = texte.find(':') != std::string::npos;
  if (texte.empty() || inet_pton(v6 ? AF_INET6 : AF_INET, texte.c_str(), octets) != 1) return std::nullopt;
  Poco::Net::IPAddress a;
  if (!Poco::Net::IPAddress::tryParse(texte, a)) return std::nullopt;
  return simple(a);
}

// A hop of X-Forwarded-For: an address, possibly with its port ("203.0.113.7:4711",
// "[2001:db8::7]:4711").
std::optional<Poco::Net::IPAddress> saut(const std::string& texte) {
  if (!texte.empty() && texte.front() == '[') {
    auto fin = texte.find(']');
    if (fin == std::string::npos) return std::nullopt;
    auto reste = texte.substr(fin + 1);
    if (!reste.empty() && (reste[0] != ':' || reste.size() == 1 ||
                           reste.find_first_not_of("0123456789", 1) != std::string::npos))
      return std::nullopt;
    return adresse(texte.substr(1, fin - 1));
  }
  if (auto a = adresse(texte)) return a;
  auto deux_points = texte.find(':');
  if (deux_points != std::string::npos && texte.find(':', deux_points + 1) == std::string::npos &&
      deux_points + 1 < texte.size() && texte.find_first_not_of("0123456789", deux_points + 1) == std::string::npos) {
    auto a = adresse(texte.substr(0, deux_points));
    if (a && a->family() == Poco::Net::IPAddress::IPv4) return a;
  }
  return std::nullopt;
}

}  // namespace

ProxiesConfiance ProxiesConfiance::lire(const std::string& reglage) {
  ProxiesConfiance p;
  for (const auto& e : elements(reglage)) {
    if (e.empty()) continue;
    auto refus = [&] {
      return std::invalid_argument("SORVANE_PROXY_CONFIANCE : « " + e +
                                   " » n'est ni une adresse IP ni un réseau (exemples : 10.0.0.5, 10.0.0.0/8, "
                                   "fd00::/8).");
    };
    auto barre = e.find('/');
    auto a = adresse(e.substr(0, barre));
    if (!a) throw refus();
    unsigned max = a->family() == Poco::Net::IPAddress::IPv4 ? 32 : 128;
    unsigned prefixe = max;
    if (barre != std::string::npos) {
      auto n = e.substr(barre + 1);
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) throw refus();
      prefixe = static_cast<unsigned>(std::stoul(n));
      if (prefixe > max) throw refus();
    }
    p.reseaux_.push_back({*a, prefixe});
  }
  return p;
}

bool ProxiesConfiance::contient(const Poco::Net::IPAddress& brute) const {
  const auto a = simple(brute);
  for (const auto& r : reseaux_) {
    if (r.adresse.family() != a.family()) continue;
    Poco::Net::IPAddress masque(r.prefixe, a.family());
    if ((a & masque) == (r.adresse & masque)) return true;
  }
  return false;
}

void ProxiesConfiance::resoudre(Requete& req) const {
  if (reseaux_.empty()) return;
  auto pair = adresse(req.adresse_client);
  if (!pair || !contient(*pair)) return;
  // Every X-Forwarded-For header in order, as one list: each proxy appends its peer at the end.
  std::string liste;
  std::string protocole;
  for (const auto& [nom, valeur] : req.entetes.paires()) {
    if (strcasecmp(nom.c_str(), "X-Forwarded-For") == 0) liste += (liste.empty() ? "" : ",") + valeur;
    else if (strcasecmp(nom.c_str(), "X-Forwarded-Proto") == 0) protocole = valeur;
  }
  Poco::Net::IPAddress client = *pair;
  if (!liste.empty()) {
    auto sauts = elements(liste);
    for (auto it = sauts.rbegin(); it != sauts.rend(); ++it) {
      auto a = saut(*it);
      if (!a) break;
      client = *a;
      if (!contient(*a)) break;
    }
  }
  req.adresse_client = client.toString();
  // The value the nearest proxy wrote: the last of the list.
  if (!protocole.empty()) {
    auto valeurs = elements(protocole);
    std::string p = valeurs.back();
    for (auto& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (p == "https" || p == "http") req.schema = p;
  }
}

}  // namespace sorvane::web
