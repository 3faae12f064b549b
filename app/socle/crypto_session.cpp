#include "app/socle/crypto_session.hpp"

#include <chrono>

#include <sodium.h>

namespace sorvane::crypto_session {

namespace {
double horloge_systeme() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

MagasinCles::MagasinCles(std::function<double()> horloge)
    : horloge_(horloge ? std::move(horloge) : std::function<double()>(horloge_systeme)) {}

MagasinCles::~MagasinCles() {
  for (auto& [sid, e] : magasin_) effacer(e);
}

void MagasinCles::effacer(Entree& e) {
  if (!e.cle_privee.empty()) sodium_memzero(e.cle_privee.data(), e.cle_privee.size());
  for (auto& [id, d] : e.deks)
    if (!d.empty()) sodium_memzero(d.data(), d.size());
}

void MagasinCles::purger_expires(double maintenant) {
  std::vector<std::string> expires;
  for (const auto& [sid, e] : magasin_)
    if (e.expire_a < maintenant) expires.push_back(sid);
  for (const auto& sid : expires) {
    effacer(magasin_[sid]);
    magasin_.erase(sid);
  }
}

void MagasinCles::deverrouiller(const std::string& sid, int64_t utilisateur_id, const Octets& cle_privee_bytes) {
  std::lock_guard<std::mutex> l(verrou_);
  double maintenant = horloge_();
  purger_expires(maintenant);
  Entree nouvelle;
  nouvelle.cle_privee = cle_privee_bytes;
  nouvelle.utilisateur_id = utilisateur_id;
  nouvelle.expire_a = maintenant + DUREE_INACTIVITE_SECONDES;
  auto it = magasin_.find(sid);
  if (it != magasin_.end()) {
    effacer(it->second);
    it->second = std::move(nouvelle);
  } else {
    magasin_.emplace(sid, std::move(nouvelle));
  }
}

MagasinCles::Entree* MagasinCles::entree_vivante(const std::string& sid, double maintenant) {
  auto it = magasin_.find(sid);
  if (it == magasin_.end()) return nullptr;
  if (it->second.expire_a < maintenant) {
    effacer(it->second);
    magasin_.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::optional<Octets> MagasinCles::cle_privee(const std::string& sid) {
  std::lock_guard<std::mutex> l(verrou_);
  double maintenant = horloge_();
  auto* e = entree_vivante(sid, maintenant);
  if (!e) return std::nullopt;
  e->expire_a = maintenant + DUREE_INACTIVITE_SECONDES;
  return e->cle_privee;
}

void MagasinCles::stocker_dek(const std::string& sid, int64_t societe_id, const Octets& dek_bytes) {
  std::lock_guard<std::mutex> l(verrou_);
  auto it = magasin_.find(sid);
  if (it == magasin_.end()) return;
  auto& d = it->second.deks[societe_id];
  if (!d.empty()) sodium_memzero(d.data(), d.size());
  d = dek_bytes;
}

std::optional<Octets> MagasinCles::dek(const std::string& sid, int64_t societe_id) {
  std::lock_guard<std::mutex> l(verrou_);
  auto* e = entree_vivante(sid, horloge_());
  if (!e) return std::nullopt;
  auto d = e->deks.find(societe_id);
  if (d == e->deks.end()) return std::nullopt;
  return d->second;
}

void MagasinCles::oublier_dek(const std::string& sid, int64_t societe_id) {
  std::lock_guard<std::mutex> l(verrou_);
  auto it = magasin_.find(sid);
  if (it == magasin_.end()) return;
  auto d = it->second.deks.find(societe_id);
  if (d == it->second.deks.end()) return;
  if (!d->second.empty()) sodium_memzero(d->second.data(), d->second.size());
  it->second.deks.erase(d);
}

void MagasinCles::verrouiller(const std::string& sid) {
  std::lock_guard<std::mutex> l(verrou_);
  auto it = magasin_.find(sid);
  if (it == magasin_.end()) return;
  effacer(it->second);
  magasin_.erase(it);
}

std::set<int64_t> MagasinCles::utilisateurs_connectes() {
  std::lock_guard<std::mutex> l(verrou_);
  purger_expires(horloge_());
  std::set<int64_t> ids;
  for (const auto& [sid, e] : magasin_) ids.insert(e.utilisateur_id);
  return ids;
}

MagasinCles& magasin() {
  static MagasinCles m;
  return m;
}

void deverrouiller(const std::string& sid, int64_t utilisateur_id, const Octets& cle_privee_bytes) {
  magasin().deverrouiller(sid, utilisateur_id, cle_privee_bytes);
}
std::optional<Octets> cle_privee(const std::string& sid) { return magasin().cle_privee(sid); }
void stocker_dek(const std::string& sid, int64_t societe_id, const Octets& dek_bytes) {
  magasin().stocker_dek(sid, societe_id, dek_bytes);
}
std::optional<Octets> dek(const std::string& sid, int64_t societe_id) { return magasin().dek(sid, societe_id); }
void oublier_dek(const std::string& sid, int64_t societe_id) { magasin().oublier_dek(sid, societe_id); }
void verrouiller(const std::string& sid) { magasin().verrouiller(sid); }
std::set<int64_t> utilisateurs_connectes() { return magasin().utilisateurs_connectes(); }

std::string nouvel_identifiant() {
  if (sodium_init() < 0) throw std::runtime_error("Initialisation de libsodium impossible");
  unsigned char o[16];
  randombytes_buf(o, sizeof o);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : o) {
    r += HEX[c >> 4];
    r += HEX[c & 15];
  }
  return r;
}

}  // namespace sorvane::crypto_session
