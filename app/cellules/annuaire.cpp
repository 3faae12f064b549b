#include "app/cellules/annuaire.hpp"

#include <random>
#include <stdexcept>

#include "app/db/connexion.hpp"
#include "app/socle/jetons_signes.hpp"

namespace sorvane::cellules {

namespace {

// What the signature covers: a purpose of its own, so that no other HMAC of the same secret
// (a session, a token) can pass for a cell cookie.
std::string signature(std::string_view cellule, std::string_view secret) {
  return jetons::hex_minuscules(jetons::hmac_sha256(secret, "sorvane.cellule:" + std::string(cellule)));
}

std::string sans_blancs(std::string s) {
  const auto debut = s.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return "";
  return s.substr(debut, s.find_last_not_of(" \t\r\n") - debut + 1);
}

Cellule lire_cellule(const db::Ligne& l) {
  Cellule c;
  c.nom = l.get<std::string>(0);
  c.url = l.get<std::string>(1);
  c.poids = l.get<int64_t>(2);
  c.etat = l.get<std::string>(3);
  if (l.taille() > 4 && !l.est_nul(4)) c.url_base = l.get<std::string>(4);
  return c;
}

constexpr const char* COLONNES = "SELECT nom, url, poids, etat, url_base FROM cellules";

}  // namespace

bool nom_valide(std::string_view nom) {
  if (nom.empty() || nom.size() > 40) return false;
  for (char c : nom)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

std::string valeur_cookie(std::string_view cellule, std::string_view secret) {
  return std::string(cellule) + "." + signature(cellule, secret);
}

std::optional<std::string> lire_cookie(std::string_view valeur, std::string_view secret) {
  const auto point = valeur.rfind('.');
  if (point == std::string_view::npos) return std::nullopt;
  std::string_view nom = valeur.substr(0, point);
  if (!nom_valide(nom)) return std::nullopt;
  if (!jetons::egal_temps_constant(valeur.substr(point + 1), signature(nom, secret))) return std::nullopt;
  return std::string(nom);
}

std::optional<Cellule> choisir_par_poids(const std::vector<Cellule>& cellules, uint64_t tirage) {
  uint64_t total = 0;
  for (const auto& c : cellules)
    if (c.etat == OUVERTE && c.poids > 0) total += static_cast<uint64_t>(c.poids);
  if (total == 0) return std::nullopt;
  uint64_t point = tirage % total;
  for (const auto& c : cellules) {
    if (c.etat != OUVERTE || c.poids <= 0) continue;
    if (point < static_cast<uint64_t>(c.poids)) return c;
    point -= static_cast<uint64_t>(c.poids);
  }
  return std::nullopt;
}

Annuaire::Annuaire(std::shared_ptr<db::Base> base, std::string cellule, std::string secret,
                   std::chrono::milliseconds duree_cache)
    : base_(std::move(base)), cellule_(std::move(cellule)), secret_(std::move(secret)), duree_cache_(duree_cache) {}

std::unique_ptr<Annuaire> Annuaire::depuis_environnement(const Config::Environnement& env) {
  std::string url = sans_blancs(env("SORVANE_ANNUAIRE_URL").value_or(""));
  if (url.empty()) return nullptr;
  std::string cellule = sans_blancs(env("SORVANE_CELLULE").value_or(""));
  if (!nom_valide(cellule))
    throw std::runtime_error(
        "SORVANE_ANNUAIRE_URL est définie : SORVANE_CELLULE doit nommer la cellule de ce serveur (1 à 40 caractères "
        "parmi a-z, 0-9, « _ » et « - »).");
  std::string secret = env("SORVANE_CELLULE_SECRET").value_or("");
  if (secret.size() < 16)
    throw std::runtime_error(
        "SORVANE_ANNUAIRE_URL est définie : SORVANE_CELLULE_SECRET (au moins 16 caractères, le même sur toutes les "
        "cellules) est obligatoire.");
  int64_t ms = 2000;
  if (auto v = env("SORVANE_ANNUAIRE_CACHE_MS"); v && !sans_blancs(*v).empty()) {
    try {
      ms = std::stoll(*v);
    } catch (const std::exception&) {
      ms = -1;
    }
    if (ms < 0) throw std::runtime_error("SORVANE_ANNUAIRE_CACHE_MS doit être un nombre entier de millisecondes.");
  }
  db::Base::Options o;
  o.connexions_max = 8;
  o.inactives_max = 4;
  o.attente_max = std::chrono::milliseconds(10000);
  o.inactivite_max = std::chrono::seconds(30);
  // A directory that does not answer must not hold a request for long: libpq's own bound.
  std::string uri = url + (url.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=3";
  return std::make_unique<Annuaire>(db::Base::ouvrir(uri, o), cellule, secret, std::chrono::milliseconds(ms));
}

void Annuaire::preparer(const std::string& url_publique) {
  auto c = base_->emprunter();
  c->commencer();
  // Two cells starting at once would both create the tables; the second waits and finds them.
  c->scalaire("SELECT pg_advisory_xact_lock(7207201)");
  c->executer(
      "CREATE TABLE IF NOT EXISTS cellules ("
      " nom text PRIMARY KEY CHECK (nom ~ '^[a-z0-9_-]{1,40}$'),"
      " url text NOT NULL,"
      " poids integer NOT NULL DEFAULT 1 CHECK (poids >= 0),"
      " etat text NOT NULL DEFAULT 'ouverte' CHECK (etat IN ('ouverte', 'pleine', 'en vidange')));"
      "CREATE TABLE IF NOT EXISTS cabinets_cellules ("
      " cabinet_id bigserial PRIMARY KEY,"
      " cellule text NOT NULL REFERENCES cellules (nom));"
      "CREATE TABLE IF NOT EXISTS adresses_cellules ("
      " email text PRIMARY KEY,"
      " cellule text NOT NULL REFERENCES cellules (nom));"
      "CREATE INDEX IF NOT EXISTS cabinets_cellules_cellule ON cabinets_cellules (cellule);"
      "CREATE INDEX IF NOT EXISTS adresses_cellules_cellule ON adresses_cellules (cellule);"
      "ALTER TABLE cellules ADD COLUMN IF NOT EXISTS url_base text;"
      // One move at most per cabinet, its last step done (see deplacement.hpp).
      "CREATE TABLE IF NOT EXISTS deplacements_cabinets ("
      " cabinet_id bigint PRIMARY KEY REFERENCES cabinets_cellules (cabinet_id),"
      " source text NOT NULL REFERENCES cellules (nom),"
      " cible text NOT NULL REFERENCES cellules (nom),"
      " etape text NOT NULL CHECK (etape IN ('lecture_seule', 'importe', 'bascule')),"
      " debut timestamptz NOT NULL DEFAULT now())");
  c->executer("INSERT INTO cellules (nom, url, poids, etat) VALUES (?, ?, 0, ?) ON CONFLICT (nom) DO NOTHING",
              {cellule_, url_publique, std::string(OUVERTE)});
  c->valider();
}

std::optional<Cellule> Annuaire::cellule_nommee(const std::string& nom) {
  auto c = base_->emprunter();
  auto l = c->premiere(std::string(COLONNES) + " WHERE nom = ?", {nom});
  if (!l) return std::nullopt;
  return lire_cellule(*l);
}

std::vector<Cellule> Annuaire::toutes() {
  auto c = base_->emprunter();
  std::vector<Cellule> r;
  for (const auto& l : c->lignes(std::string(COLONNES) + " ORDER BY nom")) r.push_back(lire_cellule(l));
  return r;
}

std::optional<Cellule> Annuaire::cellule_de_l_adresse(const std::string& email) {
  auto c = base_->emprunter();
  auto l = c->premiere(
      "SELECT c.nom, c.url, c.poids, c.etat, c.url_base FROM adresses_cellules a JOIN cellules c ON c.nom = a.cellule "
      "WHERE a.email = ?",
      {email});
  if (!l) return std::nullopt;
  return lire_cellule(*l);
}

Cellule Annuaire::cellule_de_connexion(const std::string& email) {
  if (auto c = cellule_de_l_adresse(email)) return *c;
  auto cellules = toutes();
  if (cellules.empty()) throw std::runtime_error("L'annuaire ne connaît aucune cellule.");
  auto h = jetons::hmac_sha256(secret_, "adresse|" + email);
  uint64_t tirage = 0;
  for (int i = 0; i < 8; ++i) tirage = (tirage << 8) | static_cast<unsigned char>(h[i]);
  return cellules[tirage % cellules.size()];
}

std::optional<std::string> Annuaire::cellule_du_cabinet(int64_t cabinet_id) {
  const auto maintenant = std::chrono::steady_clock::now();
  std::optional<Entree> connue;
  {
    std::lock_guard<std::mutex> g(verrou_);
    if (auto it = cache_.find(cabinet_id); it != cache_.end()) {
      if (maintenant - it->second.lue < duree_cache_) return it->second.cellule;
      connue = it->second;
    }
  }
  std::optional<std::string> cellule;
  try {
    auto c = base_->emprunter();
    auto v = c->scalaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = ?", {cabinet_id});
    if (!v.est_nul()) cellule = v.comme<std::string>();
  } catch (const std::exception&) {
    // The directory down stops new logins, not the work of those already in.
    if (connue) return connue->cellule;
    throw;
  }
  std::lock_guard<std::mutex> g(verrou_);
  cache_[cabinet_id] = {cellule, maintenant};
  return cellule;
}

std::optional<std::string> Annuaire::cellule_du_cabinet_sans_cache(int64_t cabinet_id) {
  auto c = base_->emprunter();
  auto v = c->scalaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = ?", {cabinet_id});
  std::optional<std::string> cellule;
  if (!v.est_nul()) cellule = v.comme<std::string>();
  std::lock_guard<std::mutex> g(verrou_);
  cache_[cabinet_id] = {cellule, std::chrono::steady_clock::now()};
  return cellule;
}

std::optional<Cellule> Annuaire::cellule_pour_inscription() {
  static thread_local std::mt19937_64 alea{std::random_device{}()};
  return choisir_par_poids(toutes(), alea());
}

Annuaire::Reservation Annuaire::reserver_adresse(const std::string& email) {
  auto c = base_->emprunter();
  if (c->executer("INSERT INTO adresses_cellules (email, cellule) VALUES (?, ?) ON CONFLICT (email) DO NOTHING",
                  {email, cellule_}) == 1)
    return Reservation::Nouvelle;
  auto v = c->scalaire("SELECT cellule FROM adresses_cellules WHERE email = ?", {email});
  return !v.est_nul() && v.comme<std::string>() == cellule_ ? Reservation::Reprise : Reservation::Refusee;
}

void Annuaire::liberer_adresse(const std::string& email) {
  auto c = base_->emprunter();
  c->executer("DELETE FROM adresses_cellules WHERE email = ? AND cellule = ?", {email, cellule_});
}

int64_t Annuaire::nouveau_cabinet() {
  auto c = base_->emprunter();
  int64_t id = c->scalaire<int64_t>("INSERT INTO cabinets_cellules (cellule) VALUES (?) RETURNING cabinet_id", {cellule_});
  std::lock_guard<std::mutex> g(verrou_);
  cache_[id] = {cellule_, std::chrono::steady_clock::now()};
  return id;
}

void Annuaire::oublier_cabinet(int64_t cabinet_id) {
  auto c = base_->emprunter();
  c->executer("DELETE FROM cabinets_cellules WHERE cabinet_id = ? AND cellule = ?", {cabinet_id, cellule_});
  std::lock_guard<std::mutex> g(verrou_);
  cache_.erase(cabinet_id);
}

}  // namespace sorvane::cellules
