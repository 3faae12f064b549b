/*
 * Answers which cell holds a cabinet or a login address, by two paths. Login, sign-up and
 * recording calls borrow a connection and query the directory themselves; `routage_connu` and
 * `cellule_connue` read the maps in memory and leave their questions to one background thread,
 * `boucle`, which publishes the answers and wakes them. `verrou_` guards the maps, the pending
 * questions and the outage state, and it is never held while the directory is queried. The tables
 * must exist first, so `preparer` or `rejoindre` comes before the queries.
 */
#include "app/cellules/annuaire.hpp"

#include <unistd.h>

#include <random>
#include <stdexcept>
#include <utility>

#include "app/db/connexion.hpp"
#include "app/db/reglages.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::cellules {

namespace {

// What the signature covers: a purpose of its own, so that no other HMAC of the same secret
// (a session, a token) can pass for a cell cookie.
std::string signature(std::string_view cellule, std::string_view secret) {
  return jetons::hex_minuscules(jetons::hmac_sha256(secret, "sorvane.cellule:" + std::string(cellule)));
}

// Trims both ends and keeps inner blanks: " a b\n" starts at 1, ends at 3, so 3 characters are
// kept, "a b". An all-blank string returns early, because `substr` would throw on `npos`.
std::string sans_blancs(std::string s) {
  const auto debut = s.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return "";
  return s.substr(debut, s.find_last_not_of(" \t\r\n") - debut + 1);
}

// Reads columns by position, so each SELECT passed here must keep the order of `COLONNES`,
// including the one `cellule_de_l_adresse` writes out with its table prefix. A NULL `url_base`
// leaves the field empty.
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
constexpr const char* LOGGER = "sorvane.cellules";

using Horloge = std::chrono::steady_clock;
// How long the directory is left alone after it failed to answer, and how long a statement waits
// for its answer.
constexpr auto REPIT = std::chrono::seconds(2);
constexpr auto SILENCE_MAX = std::chrono::milliseconds(1000);

}  // namespace

// Letters outside a-z, capitals and accented bytes are refused. A dot is refused too, which the
// cookie format relies on, and nothing accepted needs escaping in the connection address built by
// `depuis_environnement`.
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
  // The signature is hexadecimal and a valid name has no dot, so the last dot separates them:
  // "nord.3f" splits into "nord" and "3f".
  const auto point = valeur.rfind('.');
  if (point == std::string_view::npos) return std::nullopt;
  std::string_view nom = valeur.substr(0, point);
  if (!nom_valide(nom)) return std::nullopt;
  // The comparison takes the same time wherever the first difference lies, so response times do
  // not help to guess a signature digit by digit.
  if (!jetons::egal_temps_constant(valeur.substr(point + 1), signature(nom, secret))) return std::nullopt;
  return std::string(nom);
}

std::string valeur_cookie_processus(int64_t cabinet_id, std::string_view secret) {
  // A purpose of its own, as the cell cookie's signature: no other HMAC of the secret matches it.
  const auto h = jetons::hmac_sha256(secret, "sorvane.processus:" + std::to_string(cabinet_id));
  return jetons::hex_minuscules(h).substr(0, 16);
}

// Weights 3, 0 and 2 make a total of 5. A draw of 7 gives point 2, under 3: the first cell. A draw
// of 8 gives point 3, which becomes 0 after the first cell, then falls on the third. Both loops
// must skip the same cells, or the point could run past the last share.
std::optional<Cellule> choisir_par_poids(const std::vector<Cellule>& cellules, uint64_t tirage) {
  uint64_t total = 0;
  for (const auto& c : cellules)
    if (c.etat == OUVERTE && c.poids > 0) total += static_cast<uint64_t>(c.poids);
  // Leaves before the modulo below, which is undefined for a zero total.
  if (total == 0) return std::nullopt;
  uint64_t point = tirage % total;
  for (const auto& c : cellules) {
    if (c.etat != OUVERTE || c.poids <= 0) continue;
    if (point < static_cast<uint64_t>(c.poids)) return c;
    point -= static_cast<uint64_t>(c.poids);
  }
  return std::nullopt;
}

// Only stores its arguments; the thread starts with the first question or a failed `rejoindre`.
Annuaire::Annuaire(std::shared_ptr<db::Base> base, std::string cellule, std::string secret,
                   std::chrono::milliseconds duree_cache)
    : base_(std::move(base)), cellule_(std::move(cellule)), secret_(std::move(secret)), duree_cache_(duree_cache) {}

Annuaire::~Annuaire() {
  {
    // The flag changes under the lock so that the thread cannot test it, miss the notification and
    // then sleep for good. The lock is released before the join, since `boucle` needs it to
    // finish; a round under way is completed first.
    std::lock_guard<std::mutex> g(verrou_);
    arret_ = true;
  }
  changement_.notify_all();
  if (fil_.joinable()) fil_.join();
}

std::unique_ptr<Annuaire> Annuaire::depuis_environnement(const Config::Environnement& env) {
  // A blank address counts as unset and gives no directory.
  std::string url = sans_blancs(env("SORVANE_ANNUAIRE_URL").value_or(""));
  if (url.empty()) return nullptr;
  std::string cellule = sans_blancs(env("SORVANE_CELLULE").value_or(""));
  if (!nom_valide(cellule))
    throw std::runtime_error(
        "SORVANE_ANNUAIRE_URL est définie : SORVANE_CELLULE doit nommer la cellule de ce serveur (1 à 40 caractères "
        "parmi a-z, 0-9, « _ » et « - »).");
  // Unlike the other settings, the secret is not trimmed: surrounding blanks are part of it and
  // must be identical on all cells.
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
      // Text that is no number, or one too large, takes the same refusal as a negative value. Zero
      // is accepted.
      ms = -1;
    }
    if (ms < 0) throw std::runtime_error("SORVANE_ANNUAIRE_CACHE_MS doit être un nombre entier de millisecondes.");
  }
  db::Base::Options o;
  o.connexions_max = 4;
  o.inactives_max = 2;
  o.attente_max = SILENCE_MAX;
  o.inactivite_max = std::chrono::seconds(30);
  // A directory that does not answer must not hold a login for long: libpq's bound on the
  // connection (2 s, its least), the server's on a statement, and ours on its silence (a server
  // frozen or cut off answers nothing, not even to its own time-out).
  std::string uri = url + (url.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=2";
  // Who holds a connection (a move's lock among them) is told by its cell and process.
  uri += "&application_name=sorvane-" + cellule + "-" + std::to_string(::getpid());
  auto base = db::Base::ouvrir(uri, o);
  // PostgreSQL reads a `statement_timeout` without a unit as milliseconds, so 1000 is one second.
  db::regler(*base, db::ReglagesPool{.reglages = {{"statement_timeout", std::to_string(SILENCE_MAX.count())}}, .silence_max = SILENCE_MAX});
  return std::make_unique<Annuaire>(std::move(base), cellule, secret, std::chrono::milliseconds(ms));
}

// Runs as one transaction whose advisory lock ends with it. Each statement tolerates what already
// exists, so `boucle` can call this again after a failure.
void Annuaire::preparer(const std::string& url_publique) {
  auto c = base_->emprunter();
  c->commencer();
  // Two cells starting at once would both create the tables; the second waits and finds them.
  c->scalaire("SELECT pg_advisory_xact_lock(7207201)");
  // `cellules` comes first because the other tables reference it. Those references also stop a
  // cell from being deleted while cabinets, addresses or moves still name it. The ALTER statements
  // bring tables made earlier up to the same shape.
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
      // When a process of the cell last reached its database (signaler_en_vie).
      "ALTER TABLE cellules ADD COLUMN IF NOT EXISTS en_vie_le timestamptz;"
      // One move at most per cabinet, its last step done (see deplacement.hpp).
      "CREATE TABLE IF NOT EXISTS deplacements_cabinets ("
      " cabinet_id bigint PRIMARY KEY REFERENCES cabinets_cellules (cabinet_id),"
      " source text NOT NULL REFERENCES cellules (nom),"
      " cible text NOT NULL REFERENCES cellules (nom),"
      " etape text NOT NULL CONSTRAINT deplacements_cabinets_etape_check"
      " CHECK (etape IN ('copie', 'rattrapage', 'lecture_seule', 'importe', 'bascule')),"
      " debut timestamptz NOT NULL DEFAULT now());"
      // What the process ending a dead move does now, as it says it (empty: the command runs it).
      "ALTER TABLE deplacements_cabinets ADD COLUMN IF NOT EXISTS travail text;"
      // A directory made before the copy and catch-up steps: its check takes them.
      "DO $d$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'deplacements_cabinets_etape_check'"
      " AND pg_get_constraintdef(oid) LIKE '%rattrapage%') THEN"
      " ALTER TABLE deplacements_cabinets DROP CONSTRAINT IF EXISTS deplacements_cabinets_etape_check;"
      " ALTER TABLE deplacements_cabinets ADD CONSTRAINT deplacements_cabinets_etape_check"
      " CHECK (etape IN ('copie', 'rattrapage', 'lecture_seule', 'importe', 'bascule')); END IF; END $d$");
  // A restart leaves an existing row as it is: the operator's weight and state survive, and so
  // does the recorded address even when `url_publique` differs.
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

// The order by name matters to `cellule_de_connexion`, which picks a cell by its index in this
// list.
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

// For an address no cell holds, the first 8 bytes of the HMAC form a number, most significant
// first, reduced modulo the number of cells: 258 among 3 cells gives index 0. Weight and state
// play no part, and adding or removing a cell can change the choice.
Cellule Annuaire::cellule_de_connexion(const std::string& email) {
  if (auto c = cellule_de_l_adresse(email)) return *c;
  auto cellules = toutes();
  if (cellules.empty()) throw std::runtime_error("L'annuaire ne connaît aucune cellule.");
  auto h = jetons::hmac_sha256(secret_, "adresse|" + email);
  uint64_t tirage = 0;
  // Without the cast, a byte above 127 could be sign-extended where `char` is signed and overwrite
  // the higher bits.
  for (int i = 0; i < 8; ++i) tirage = (tirage << 8) | static_cast<unsigned char>(h[i]);
  return cellules[tirage % cellules.size()];
}

// When this returns true, `a_la_jonction` is dropped without being called; it runs only after a
// late joining, on the background thread.
bool Annuaire::rejoindre(const std::string& url_publique, std::function<void()> a_la_jonction) {
  try {
    preparer(url_publique);
    std::lock_guard<std::mutex> g(verrou_);
    joint_ = true;
    return true;
  } catch (const std::exception& e) {
    journal::warning(LOGGER, "Annuaire injoignable au démarrage de la cellule " + cellule_ +
                                 " : elle sert ses cabinets sur sa propre base et rejoindra l'annuaire à son retour (" +
                                 e.what() + ").");
  }
  std::lock_guard<std::mutex> g(verrou_);
  a_joindre_ = url_publique;
  a_la_jonction_ = std::move(a_la_jonction);
  // Set before the thread starts, so its first new attempt comes after `REPIT` and requests do not
  // wait on the directory meanwhile.
  injoignable_jusqu_a_ = Horloge::now() + REPIT;
  demarrer_fil();
  return false;
}

bool Annuaire::joint() const {
  std::lock_guard<std::mutex> g(verrou_);
  return joint_;
}

// Called with `verrou_` held, which keeps two callers from both starting a thread. The new thread
// blocks in `boucle` until that lock is released.
void Annuaire::demarrer_fil() {
  if (!fil_.joinable()) fil_ = std::thread([this] { boucle(); });
}

// Called with `verrou_` held. The set merges duplicates: ten requests for one cabinet before a
// round cost one query. No cabinet means the list of cells.
void Annuaire::demander(std::optional<int64_t> cabinet) {
  if (cabinet)
    a_demander_.insert(*cabinet);
  else
    cellules_a_demander_ = true;
  demarrer_fil();
  changement_.notify_all();
}

void Annuaire::boucle() {
  std::unique_lock<std::mutex> g(verrou_);
  bool signale = false;  // the outage already logged
  while (!arret_) {
    // Each wait goes back to the loop's tests, so a spurious wake-up does no harm and a stop is
    // noticed at once. Questions arriving during the pause after a failure accumulate for the next
    // round.
    if (a_demander_.empty() && !cellules_a_demander_ && !a_joindre_) {
      changement_.wait(g);
      continue;
    }
    if (Horloge::now() < injoignable_jusqu_a_) {
      changement_.wait_until(g, injoignable_jusqu_a_);
      continue;
    }
    // The round takes the questions away; those asked while it runs fill the emptied set and wait
    // for the next one. `a_joindre_` is only copied, so a failed joining is tried again.
    std::set<int64_t> ids = std::move(a_demander_);
    a_demander_.clear();
    const bool cellules = std::exchange(cellules_a_demander_, false);
    const auto joindre = a_joindre_;
    tour_depuis_ = Horloge::now();
    // Requests can keep reading the maps while the directory is slow.
    g.unlock();
    std::map<int64_t, std::optional<std::string>> lus;
    std::vector<Cellule> liste;
    std::string echec;
    try {
      // Comes before the reads, whose tables may not exist yet.
      if (joindre) preparer(*joindre);
      {
        // The block returns this connection to the pool before `toutes` borrows its own, so the
        // thread never holds two.
        auto c = base_->emprunter();
        for (int64_t id : ids) {
          auto v = c->scalaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = ?", {id});
          // A cabinet the directory does not know is recorded as such, which differs from having
          // no answer.
          lus[id] = v.est_nul() ? std::nullopt : std::optional<std::string>(v.comme<std::string>());
        }
      }
      if (cellules) liste = toutes();
    } catch (const std::exception& e) {
      echec = e.what();
    }
    const auto lu = Horloge::now();
    std::function<void()> apres;
    g.lock();
    tour_depuis_.reset();
    // Answers are published only when the whole round succeeded; a failure midway discards those
    // already read.
    if (echec.empty()) {
      for (auto& [id, cellule] : lus) cache_[id] = {std::move(cellule), lu};
      if (cellules) {
        // Emptied first, so that a cell removed from the directory disappears here too.
        cellules_.clear();
        for (auto& c : liste) cellules_[c.nom] = std::move(c);
        cellules_lues_ = lu;
      }
      if (joindre) {
        a_joindre_.reset();
        joint_ = true;
        apres = std::move(a_la_jonction_);
        a_la_jonction_ = nullptr;
      }
      if (signale || joindre) journal::info(LOGGER, "Annuaire de nouveau joignable depuis la cellule " + cellule_ + ".");
      signale = false;
    } else {
      // The unanswered questions join those that arrived meanwhile, and the pause begins.
      // `signale` limits the warning to one per outage.
      injoignable_jusqu_a_ = lu + REPIT;
      a_demander_.insert(ids.begin(), ids.end());
      cellules_a_demander_ = cellules_a_demander_ || cellules;
      if (!signale)
        journal::warning(LOGGER, "Annuaire injoignable depuis la cellule " + cellule_ +
                                     " : les cabinets connus de ce processus restent servis (" + echec + ").");
      signale = true;
    }
    // Sent after a failure too: waiting requests then see the pause and stop waiting.
    changement_.notify_all();
    if (apres) {
      // The lock is released because it is not recursive and the callback may use this object. An
      // exception is caught, since one escaping a thread ends the process. No round runs until the
      // callback returns.
      g.unlock();
      try {
        apres();
      } catch (const std::exception& e) {
        journal::warning(LOGGER, std::string("Après la jonction de l'annuaire : ") + e.what());
      }
      g.lock();
    }
  }
}

// How long a request may wait for the round it asked for: `attente`, less what a round already
// under way has taken.
Horloge::time_point Annuaire::echeance(Horloge::time_point debut, std::chrono::milliseconds attente) const {
  // With an `attente` of 200 ms and a round begun 150 ms before `debut`, 50 ms remain. If it began
  // 300 ms before, the deadline is already past and the caller does not wait.
  auto e = debut + attente;
  if (tour_depuis_ && *tour_depuis_ + attente < e) e = *tour_depuis_ + attente;
  return e;
}

// An old answer is not returned at once: a newer one is awaited until the deadline, and the old
// one serves if none comes.
Annuaire::Routage Annuaire::routage_connu(int64_t cabinet_id, std::chrono::milliseconds attente, bool frais) {
  const auto debut = Horloge::now();
  std::unique_lock<std::mutex> g(verrou_);
  auto it = cache_.find(cabinet_id);
  if (!frais && it != cache_.end() && debut - it->second.lue < duree_cache_) return {true, it->second.cellule};
  demander(cabinet_id);
  // A directory that failed a moment ago is not waited on; one that answers comes within the
  // bound, and the request then reads what it says now.
  if (debut >= injoignable_jusqu_a_)
    changement_.wait_until(g, echeance(debut, attente), [&] {
      auto i = cache_.find(cabinet_id);
      return (i != cache_.end() && i->second.lue >= debut) || Horloge::now() < injoignable_jusqu_a_ || arret_;
    });
  // Searched again because the wait releases the lock, and `oublier_cabinet` may have erased the
  // entry.
  it = cache_.find(cabinet_id);
  if (it == cache_.end()) return {};
  return {true, it->second.cellule};
}

std::optional<Cellule> Annuaire::cellule_connue(const std::string& nom, std::chrono::milliseconds attente) {
  const auto debut = Horloge::now();
  std::unique_lock<std::mutex> g(verrou_);
  // The list has a single age for all cells, so a name absent from a recent list gives none
  // without a new question.
  if (debut - cellules_lues_ >= duree_cache_) {
    demander(std::nullopt);
    if (debut >= injoignable_jusqu_a_)
      changement_.wait_until(g, echeance(debut, attente),
                             [&] { return cellules_lues_ >= debut || Horloge::now() < injoignable_jusqu_a_ || arret_; });
  }
  auto it = cellules_.find(nom);
  if (it == cellules_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Annuaire::cellule_du_cabinet_sans_cache(int64_t cabinet_id) {
  auto c = base_->emprunter();
  auto v = c->scalaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = ?", {cabinet_id});
  std::optional<std::string> cellule;
  if (!v.est_nul()) cellule = v.comme<std::string>();
  std::lock_guard<std::mutex> g(verrou_);
  // The fresh answer also replaces the cached one, an unknown cabinet included, so later calls to
  // `routage_connu` see it.
  cache_[cabinet_id] = {cellule, std::chrono::steady_clock::now()};
  return cellule;
}

std::optional<Cellule> Annuaire::cellule_pour_inscription() {
  // One generator per thread, as it is not made for concurrent use.
  static thread_local std::mt19937_64 alea{std::random_device{}()};
  auto c = base_->emprunter();
  std::vector<Cellule> vivantes;
  // Ages are measured by the directory's clock, which also writes `en_vie_le`, so the cells'
  // clocks need not agree. A cell last heard at 10.0 s is kept at 13.4 s and skipped at 13.6 s.
  for (const auto& l : c->lignes(std::string(COLONNES) + " WHERE en_vie_le IS NULL OR en_vie_le > now() - CAST(? AS interval) "
                                                         "ORDER BY nom",
                                 {std::to_string(SANS_NOUVELLES.count()) + " milliseconds"}))
    vivantes.push_back(lire_cellule(l));
  return choisir_par_poids(vivantes, alea());
}

void Annuaire::signaler_en_vie() {
  // The row belongs to the cell, so one live process is enough to keep it current. Nothing is
  // updated when the cell is not inscribed.
  base_->emprunter()->executer("UPDATE cellules SET en_vie_le = now() WHERE nom = ?", {cellule_});
}

Annuaire::Reservation Annuaire::reserver_adresse(const std::string& email) {
  auto c = base_->emprunter();
  // Insertion and test are one statement: of two cells reserving the same address at once, just
  // one sees a count of 1.
  if (c->executer("INSERT INTO adresses_cellules (email, cellule) VALUES (?, ?) ON CONFLICT (email) DO NOTHING",
                  {email, cellule_}) == 1)
    return Reservation::Nouvelle;
  auto v = c->scalaire("SELECT cellule FROM adresses_cellules WHERE email = ?", {email});
  // If the address was freed between the two statements, no row is found and the answer is
  // Refusee.
  return !v.est_nul() && v.comme<std::string>() == cellule_ ? Reservation::Reprise : Reservation::Refusee;
}

void Annuaire::liberer_adresse(const std::string& email) {
  auto c = base_->emprunter();
  // The condition on the cell leaves another cell's reservation untouched.
  c->executer("DELETE FROM adresses_cellules WHERE email = ? AND cellule = ?", {email, cellule_});
}

int64_t Annuaire::nouveau_cabinet() {
  auto c = base_->emprunter();
  // The id comes from a sequence, so one deleted by `oublier_cabinet` is not handed out again. The
  // insertion fails if this cell is not inscribed.
  int64_t id = c->scalaire<int64_t>("INSERT INTO cabinets_cellules (cellule) VALUES (?) RETURNING cabinet_id", {cellule_});
  std::lock_guard<std::mutex> g(verrou_);
  // Cached at once, so the new cabinet's first requests here need not ask the directory.
  cache_[id] = {cellule_, std::chrono::steady_clock::now()};
  return id;
}

void Annuaire::oublier_cabinet(int64_t cabinet_id) {
  auto c = base_->emprunter();
  // A recorded move references the cabinet and makes this deletion fail; the exception then leaves
  // the cache entry in place.
  c->executer("DELETE FROM cabinets_cellules WHERE cabinet_id = ? AND cellule = ?", {cabinet_id, cellule_});
  std::lock_guard<std::mutex> g(verrou_);
  cache_.erase(cabinet_id);
}

}  // namespace sorvane::cellules
