/*
 * Fetches the notices in the background, keeps the newest usable ones in a SQLite file, and
 * answers each user's unread count and banners from it. The periodic loop calls `synchroniser`,
 * which passes each received element through `nettoyer`, then sorts, cuts and writes the result in
 * one transaction. Reads go through `lignes_utilisateur`, which joins the notices with the user's
 * flags, taken from the store or from the shared database when one is given; `marquer` writes to
 * the same place. `init_db` has to have created the tables before anything is read or written.
 * Publication times stay in one fixed-width text form, so sorting and freshness are plain text
 * comparisons.
 */
#include "app/plateforme/notifications_plateforme.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "app/db/sql.hpp"
#include "app/plateforme/client_plateforme.hpp"
#include "app/securite/comptes.hpp"
#include "app/socle/journal.hpp"
#include "app/models/journal_audit.hpp"

namespace sorvane::notifications_plateforme {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::mutex verrou_demarrage;
bool thread_demarre = false;
plateforme::BouclePeriodique* boucle = nullptr;

// Reads `n` decimal digits from `debut` into `valeur`, without checking the length: the caller
// must know that the text reaches that far. "2024" builds 2, 20, 202, 2024. After a false,
// `valeur` holds a partial number.
bool chiffres(std::string_view t, std::size_t debut, std::size_t n, int& valeur) {
  valeur = 0;
  for (std::size_t i = debut; i < debut + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    valeur = valeur * 10 + (t[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SSZ" naming a real date and time; the fixed width keeps the text order
// equal to the time order, which the sorting and the freshness threshold rely on.
bool horodatage_valide(std::string_view t) {
  // The length is tested first, which makes the fixed positions read here and by `chiffres` valid.
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return false;
  int a, mo, j, h, mi, s;
  if (!chiffres(t, 0, 4, a) || !chiffres(t, 5, 2, mo) || !chiffres(t, 8, 2, j) || !chiffres(t, 11, 2, h) ||
      !chiffres(t, 14, 2, mi) || !chiffres(t, 17, 2, s))
    return false;
  std::chrono::year_month_day date{std::chrono::year(a), std::chrono::month(static_cast<unsigned>(mo)),
                                   std::chrono::day(static_cast<unsigned>(j))};
  // `ok()` knows the month lengths and leap years, so 30 February is refused; 24:00:00 and a leap
  // second written as :60 are refused too.
  return a >= 1 && date.ok() && h < 24 && mi < 60 && s < 60;
}

// The id of an element: a JSON number (a fraction truncated toward zero) or a text holding a
// whole number; none otherwise.
std::optional<int64_t> identifiant(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    // nlohmann counts unsigned numbers as integers; one above INT64_MAX would turn negative in the
    // conversion below.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // The bound sits just under 2^63 (about 9.223e18), because casting a double outside the
    // int64_t range is undefined. 12.9 gives 12 and -0.5 gives 0.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (!v.is_string()) return std::nullopt;
  std::string t = comptes::sans_blancs(v.get<std::string>());
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // A lone sign or an empty text is refused. Eighteen digits at most, leading zeros included,
  // always fit in an int64_t, so `stoll` below cannot overflow.
  if (i == t.size() || t.size() - i > 18) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return std::stoll(t);
}

// A text member trimmed, or none when it is missing, not a text or blank.
std::optional<std::string> texte_non_vide(const nlohmann::json& objet, const char* cle) {
  auto it = objet.find(cle);
  if (it == objet.end() || !it->is_string()) return std::nullopt;
  std::string t = comptes::sans_blancs(it->get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

void journaliser_echec(const std::string& debut, const std::string& erreur) {
  journal::info("app", "Notifications : " + debut + " (" + erreur + ") — sans gravité.");
}

db::Valeur texte_ou_nul(const std::optional<std::string>& t) { return t ? db::Valeur(*t) : db::Valeur(); }

}  // namespace

// Fractions of a second are dropped. The result has the same form as the one `horodatage_valide`
// accepts, so it can be compared as text with a stored publication time. `gmtime_r` fills a local
// structure, which lets several threads call this at once.
std::string horodatage_utc(std::chrono::system_clock::time_point t) {
  std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string chemin_db(const std::string& dossier_donnees) {
  return (fs::path(dossier_donnees) / "notifications_plateforme.db").string();
}

db::Emprunt connexion(const std::string& dossier_donnees) {
  // WAL and the 10-second busy time-out come with every SQLite connection of the db layer.
  return db::Base::pour_uri("sqlite:///" + fs::absolute(chemin_db(dossier_donnees)).string())->emprunter();
}

void init_db(const std::string& dossier_donnees) {
  auto c = connexion(dossier_donnees);
  c->executer("PRAGMA journal_mode=WAL");
  c->executer(
      "CREATE TABLE IF NOT EXISTS notification ("
      " id INTEGER PRIMARY KEY, titre TEXT NOT NULL, corps TEXT NOT NULL, lien_url TEXT, lien_libelle TEXT,"
      " publiee_le TEXT NOT NULL, recu_le TEXT NOT NULL)");
  // The two-column key is the conflict target of the upserts in `marquer`. No foreign key ties a
  // state to its notice: `synchroniser` removes the orphans itself.
  c->executer(
      "CREATE TABLE IF NOT EXISTS notification_etat ("
      " utilisateur_id INTEGER NOT NULL, notification_id INTEGER NOT NULL,"
      " flash_fermee INTEGER NOT NULL DEFAULT 0, lue INTEGER NOT NULL DEFAULT 0,"
      " PRIMARY KEY (utilisateur_id, notification_id))");
}

bool lien_autorise(const std::string& url) {
  // Spaces, control characters and backslashes are refused outright: browsers read a backslash
  // as a slash, so "https://ailleurs\@domaine" would lead elsewhere than its host seems to say.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  auto deux_points = url.find(':');
  if (deux_points == std::string::npos) return false;
  std::string schema = url.substr(0, deux_points);
  std::transform(schema.begin(), schema.end(), schema.begin(), [](unsigned char c) { return std::tolower(c); });
  if (schema != "https" || url.compare(deux_points + 1, 2, "//") != 0) return false;
  std::string autorite = url.substr(deux_points + 3);
  // The authority ends at the first of these characters; when there is none, `find_first_of` gives
  // npos and the whole rest is kept.
  autorite = autorite.substr(0, autorite.find_first_of("/?#"));
  // What precedes the last '@' is user information, not the host, so the domain's name placed
  // there does not count.
  if (auto arobase = autorite.rfind('@'); arobase != std::string::npos) autorite = autorite.substr(arobase + 1);
  if (!autorite.empty() && autorite[0] == '[') return false;  // an address literal is never the domain
  std::string hote = autorite;
  // Only digits may follow the last colon. An empty port passes, and the port's value is not
  // limited.
  if (auto p = autorite.rfind(':'); p != std::string::npos) {
    hote = autorite.substr(0, p);
    for (std::size_t i = p + 1; i < autorite.size(); ++i)
      if (autorite[i] < '0' || autorite[i] > '9') return false;
  }
  std::transform(hote.begin(), hote.end(), hote.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string domaine = DOMAINE_EDITEUR;
  if (hote == domaine) return true;
  // The leading dot is compared too, so a longer name that merely ends with the same letters is
  // refused. The domain has 11 characters, so a host needs at least 13: "a." plus the domain
  // passes, compared from position 1, while "a" plus the domain has 12 and fails.
  return hote.size() > domaine.size() + 1 && hote.compare(hote.size() - domaine.size() - 1, std::string::npos,
                                                          "." + domaine) == 0;
}

std::optional<Notification> nettoyer(const nlohmann::json& element) {
  if (!element.is_object() || !element.contains("id")) return std::nullopt;
  auto id = identifiant(element["id"]);
  auto titre = texte_non_vide(element, "titre");
  auto corps = texte_non_vide(element, "corps");
  auto publiee = element.find("publiee_le");
  // This test also guarantees that `publiee` points to a text before it is read below.
  if (!id || !titre || !corps || !texte_non_vide(element, "publiee_le")) return std::nullopt;
  // Taken untrimmed: a time with spaces around it is not blank, but fails the exact width of 20.
  std::string publiee_le = publiee->get<std::string>();
  if (!horodatage_valide(publiee_le)) return std::nullopt;
  Notification n;
  n.id = *id;
  n.titre = couper_caracteres(*titre, TITRE_MAX);
  n.corps = couper_caracteres(*corps, CORPS_MAX);
  n.publiee_le = publiee_le;
  auto lien = element.find("lien_url");
  // A refused link costs the notice only its link and label, not its place in the list. A label
  // without an accepted link is ignored, and a link without a usable label gets the default one.
  if (lien != element.end() && lien->is_string() && lien_autorise(lien->get<std::string>())) {
    n.lien_url = lien->get<std::string>();
    n.lien_libelle = couper_caracteres(texte_non_vide(element, "lien_libelle").value_or(LIBELLE_PAR_DEFAUT), LIBELLE_MAX);
  }
  return n;
}

bool synchroniser(const Recuperation& r) {
  if (r.url.empty()) return false;
  nlohmann::json liste;
  try {
    auto rep = plateforme::echanger("GET", r.url, {{"mode", r.mode}, {"version", r.version}}, "", "", TIMEOUT_SECONDES);
    // Thrown so that an error status shares the single failure path below with network errors,
    // unreadable JSON and a wrong shape; nothing has been written to the store at that point.
    if (rep.statut >= 400) throw plateforme::ErreurEchange("erreur HTTP " + std::to_string(rep.statut));
    auto objet = nlohmann::json::parse(rep.corps);
    if (!objet.is_object() || !objet.contains("notifications") || !objet["notifications"].is_array())
      throw plateforme::ErreurEchange("réponse inattendue");
    liste = std::move(objet["notifications"]);
  } catch (const std::exception& e) {
    journaliser_echec("serveur injoignable ou réponse invalide", e.what());
    return false;
  }

  std::map<int64_t, Notification> par_id;  // a later element with the same id replaces the earlier
  for (const auto& element : liste)
    if (auto n = nettoyer(element)) par_id[n->id] = std::move(*n);
  std::vector<Notification> retenues;
  for (auto& [id, n] : par_id) retenues.push_back(std::move(n));
  // Text order is time order here, and equal times fall back to the greater id, the same order as
  // the query of `lignes_utilisateur`. The cut that follows therefore drops the oldest, and since
  // duplicates are already merged, none of them uses up a place.
  std::sort(retenues.begin(), retenues.end(), [](const Notification& a, const Notification& b) {
    return a.publiee_le != b.publiee_le ? a.publiee_le > b.publiee_le : a.id > b.id;
  });
  if (retenues.size() > MAX_NOTIFICATIONS) retenues.resize(MAX_NOTIFICATIONS);
  const std::string recu_le = horodatage_utc(Clock::now());

  try {
    auto c = connexion(r.dossier_donnees);
    c->commencer();
    // `recu_le` is absent from the update list, so a notice already stored keeps its first
    // reception time while its other columns take the new values.
    for (const auto& n : retenues)
      c->executer(
          "INSERT INTO notification (id, titre, corps, lien_url, lien_libelle, publiee_le, recu_le)"
          " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET titre = excluded.titre,"
          " corps = excluded.corps, lien_url = excluded.lien_url, lien_libelle = excluded.lien_libelle,"
          " publiee_le = excluded.publiee_le",
          {n.id, n.titre, n.corps, texte_ou_nul(n.lien_url), texte_ou_nul(n.lien_libelle), n.publiee_le, recu_le});
    // An empty list is a valid answer and empties the store; so does a list whose elements were
    // all unusable.
    if (retenues.empty()) {
      c->executer("DELETE FROM notification");
    } else {
      // One marker per kept id: three notices give "?, ?, ?". The earlier cut bounds the list at
      // 50.
      std::string marques;
      db::Params ids;
      for (const auto& n : retenues) {
        marques += marques.empty() ? "?" : ", ?";
        ids.emplace_back(n.id);
      }
      c->executer("DELETE FROM notification WHERE id NOT IN (" + marques + ")", ids);
    }
    // Runs after the notices are deleted, so it sees the final set. It also drops states that
    // `marquer` wrote for unknown ids. Flags held in the shared database are not touched.
    c->executer("DELETE FROM notification_etat WHERE notification_id NOT IN (SELECT id FROM notification)");
    c->valider();  // giving the connection back rolls back what a failure left open
  } catch (const db::ErreurBase& e) {
    // Only database errors end here; any other exception goes on to the caller, which for the
    // periodic loop is the handler in its task.
    journaliser_echec("écriture locale impossible", e.what());
    return false;
  }
  return true;
}

int intervalle_secondes(const nlohmann::json& config, const std::string& mode) {
  const char* cle = mode == "saas" ? "NOTIFICATIONS_INTERVALLE_SAAS" : "NOTIFICATIONS_INTERVALLE_LOCAL";
  int64_t valeur = 600;
  if (config.contains(cle)) {
    const auto& v = config[cle];
    if (v.is_number_integer()) {
      valeur = v.get<int64_t>();
    } else if (v.is_string() && identifiant(v)) {
      // A text such as "600" is accepted through the same parser as the ids. A JSON number with a
      // fraction part, even 600.0, does not reach it and is refused below.
      valeur = *identifiant(v);
    } else {
      throw std::invalid_argument("Intervalle des notifications illisible (" + std::string(cle) + " : " + v.dump() +
                                  ")");
    }
  }
  // 10 becomes 30, and anything above 365 days becomes 31536000, which fits in an int.
  return static_cast<int>(std::clamp<int64_t>(valeur, 30, 365 * 86400));
}

void demarrer_recuperation_periodique(const nlohmann::json& config, const std::string& mode) {
  // Copied out of the configuration, then captured by value in the task, because the thread
  // outlives this call.
  Recuperation r{config.value("NOTIFICATIONS_URL", ""), mode, config.value("APP_VERSION", ""),
                 config.value("LOCAL_DATA_DIR", "")};
  {
    std::lock_guard l(verrou_demarrage);
    // With an empty address the flag stays unset, so a later call that has one can still start the
    // thread.
    if (thread_demarre || r.url.empty()) return;
    thread_demarre = true;
  }
  int secondes = intervalle_secondes(config, mode);
  // Never destroyed: like a daemon thread, it does not hold the process at exit.
  boucle = new plateforme::BouclePeriodique("notifications-plateforme", std::chrono::seconds(secondes), [r] {
    // An exception leaving a thread's function ends the whole process, so whatever standard
    // exception `synchroniser` lets through is logged here and the next run still takes place.
    try {
      synchroniser(r);
    } catch (const std::exception& e) {
      journal::info("app", std::string("Notifications : erreur inattendue (") + e.what() + ").");
    }
  });
}

// The lock is held while the thread is joined, so this call, and others waiting for the lock, may
// last as long as a fetch in progress. The task does not take this lock, so the join cannot
// deadlock on it. Clearing the flag lets the thread be started again.
void arreter_recuperation() {
  std::lock_guard l(verrou_demarrage);
  if (boucle) {
    boucle->arreter();
    delete boucle;
    boucle = nullptr;
  }
  thread_demarre = false;
}

bool recuperation_active() {
  std::lock_guard l(verrou_demarrage);
  // Tells whether the loop object exists, not whether a fetch is running at this moment.
  return boucle != nullptr;
}

// ------------------------------------------------------------------ per-user state

std::vector<LigneUtilisateur> lignes_utilisateur(const std::string& dossier_donnees, int64_t utilisateur_id,
                                                 const EtatsPartages* partages) {
  std::vector<LigneUtilisateur> r;
  {
    // The inner scope gives the store's connection back before the shared database is queried.
    auto c = connexion(dossier_donnees);
    // Without the shared flags the store's own join gives them; with them, no store row matches.
    for (const auto& l : c->lignes(
             "SELECT n.id, n.titre, n.corps, n.lien_url, n.lien_libelle, n.publiee_le,"
             " COALESCE(e.lue, 0) AS lue, COALESCE(e.flash_fermee, 0) AS flash_fermee"
             " FROM notification n LEFT JOIN notification_etat e"
             " ON e.notification_id = n.id AND e.utilisateur_id = ?"
             " ORDER BY n.publiee_le DESC, n.id DESC",
             {partages ? db::Valeur() : db::Valeur(utilisateur_id)})) {
      LigneUtilisateur u;
      u.n.id = l.get<int64_t>("id");
      u.n.titre = l.get<std::string>("titre");
      u.n.corps = l.get<std::string>("corps");
      // A null column leaves the optional empty, which `en_public` then shows as a JSON null.
      if (!l.est_nul("lien_url")) u.n.lien_url = l.get<std::string>("lien_url");
      if (!l.est_nul("lien_libelle")) u.n.lien_libelle = l.get<std::string>("lien_libelle");
      u.n.publiee_le = l.get<std::string>("publiee_le");
      u.lue = l.get<int64_t>("lue") != 0;
      u.flash_fermee = l.get<int64_t>("flash_fermee") != 0;
      r.push_back(std::move(u));
    }
  }
  // Second pass for the shared flags: one query reads all the user's rows into a map by notice id,
  // rather than one query per notice.
  if (partages && !r.empty()) {
    std::map<int64_t, std::pair<bool, bool>> drapeaux;
    for (const auto& l : partages->c.lignes(
             "SELECT notification_id, lue, flash_fermee FROM notifications_etat WHERE utilisateur_id = ? AND cabinet_id = ?",
             {utilisateur_id, partages->cabinet_id}))
      drapeaux[l.get<int64_t>(0)] = {l[1].comme<bool>(), l[2].comme<bool>()};
    // A notice without a shared row keeps the 0 that COALESCE gave it: unread, banner open.
    for (auto& u : r)
      if (auto it = drapeaux.find(u.n.id); it != drapeaux.end()) std::tie(u.lue, u.flash_fermee) = it->second;
  }
  return r;
}

nlohmann::json en_public(const Notification& n) {
  auto texte = [](const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(); };
  return {{"id", n.id},
          {"titre", n.titre},
          {"corps", n.corps},
          {"lien_url", texte(n.lien_url)},
          {"lien_libelle", texte(n.lien_libelle)},
          {"publiee_le", n.publiee_le}};
}

Etat etat_pour_utilisateur(const std::string& dossier_donnees, int64_t utilisateur_id,
                           std::chrono::system_clock::time_point maintenant, const EtatsPartages* partages) {
  // From the 15th at 10:00:00 the threshold is the 1st at 10:00:00, and a notice published at that
  // very second still counts as fresh.
  const std::string seuil = horodatage_utc(maintenant - std::chrono::days(FLASH_FRAICHEUR_JOURS));
  Etat e;
  for (const auto& l : lignes_utilisateur(dossier_donnees, utilisateur_id, partages)) {
    if (l.lue) continue;
    ++e.non_lues;
    // The rows come newest first, so the first three that qualify are the newest. The count is not
    // limited by the banners: five fresh unread notices give 5 and three banners.
    if (!l.flash_fermee && l.n.publiee_le >= seuil && e.flash.size() < FLASH_MAX) e.flash.push_back(en_public(l.n));
  }
  return e;
}

void marquer(const std::string& dossier_donnees, int64_t utilisateur_id, const std::vector<int64_t>& ids, Marque m,
             const EtatsPartages* partages) {
  // Both statements bind the same five values. When only the banner is closed, `lue` is inserted
  // as false but left out of the update, so a notice already read stays read.
  if (partages) {
    // The statement is chosen here, never from the request.
    const char* sql =
        m == Marque::lue_et_fermee
            ? "INSERT INTO notifications_etat (cabinet_id, utilisateur_id, notification_id, lue, flash_fermee)"
              " VALUES (?, ?, ?, ?, ?) ON CONFLICT (utilisateur_id, notification_id)"
              " DO UPDATE SET lue = excluded.lue, flash_fermee = excluded.flash_fermee"
            : "INSERT INTO notifications_etat (cabinet_id, utilisateur_id, notification_id, lue, flash_fermee)"
              " VALUES (?, ?, ?, ?, ?) ON CONFLICT (utilisateur_id, notification_id)"
              " DO UPDATE SET flash_fermee = excluded.flash_fermee";
    db::dans_une_transaction(partages->c, [&] {
      for (int64_t id : ids)
        partages->c.executer(sql, {partages->cabinet_id, utilisateur_id, id, m == Marque::lue_et_fermee, true});
      return true;
    });
    return;
  }
  // The statement is chosen here, never from the request.
  const char* sql =
      m == Marque::lue_et_fermee
          ? "INSERT INTO notification_etat (utilisateur_id, notification_id, lue, flash_fermee) VALUES (?, ?, 1, 1)"
            " ON CONFLICT(utilisateur_id, notification_id) DO UPDATE SET lue = 1, flash_fermee = 1"
          : "INSERT INTO notification_etat (utilisateur_id, notification_id, flash_fermee) VALUES (?, ?, 1)"
            " ON CONFLICT(utilisateur_id, notification_id) DO UPDATE SET flash_fermee = 1";
  // The desktop path follows the same rule: closing a banner creates the row with `lue` at its
  // default 0, or leaves the existing value alone. If one insert throws, `valider` is not reached
  // and no id of the list is marked.
  auto c = connexion(dossier_donnees);
  c->commencer();
  for (int64_t id : ids) c->executer(sql, {utilisateur_id, id});
  c->valider();
}

}  // namespace sorvane::notifications_plateforme
