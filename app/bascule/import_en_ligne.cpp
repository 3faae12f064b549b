#include "app/bascule/import_en_ligne.hpp"

#include "app/models_societe/periodes.hpp"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/bascule/bascule_tables.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/en_ligne/fichiers_en_ligne.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/societe.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/web/http.hpp"

namespace fs = std::filesystem;

namespace sorvane::import_en_ligne {

namespace {

using paquet_cabinet::BaseDuPaquet;

using Correspondance = std::unordered_map<int64_t, int64_t>;

const char* const LOGGER = "sorvane.import_en_ligne";
// Rows read from the package, then written, at a time.
constexpr std::size_t LOT = 10000;

[[noreturn]] void refuser_valeur(const std::string& table, const std::string& colonne) {
  throw ImportImpossible("Le dossier reçu contient une valeur invalide (" + table + "." + colonne +
                         ") : il n'a pas été importé. Rien n'a été modifié.");
}

std::size_t caracteres_utf8(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The value as the program itself would write it in that column, or a refusal.
db::Valeur valeur_verifiee(const std::string& table, const db::DefColonne& d, db::Valeur v) {
  if (v.est_nul()) {
    if (d.non_nul) refuser_valeur(table, d.nom);
    return v;
  }
  const auto& x = v.variante();
  auto entier = std::get_if<int64_t>(&x);
  auto texte = std::get_if<std::string>(&x);
  switch (d.type) {
    case db::TypeColonne::Booleen:
      if (!entier || (*entier != 0 && *entier != 1)) refuser_valeur(table, d.nom);
      return db::Valeur(*entier == 1);
    case db::TypeColonne::Entier:
      if (!entier || *entier < INT32_MIN || *entier > INT32_MAX) refuser_valeur(table, d.nom);
      return v;
    case db::TypeColonne::EntierLong:
      if (!entier) refuser_valeur(table, d.nom);
      return v;
    case db::TypeColonne::Montant:
      if (!entier || *entier > Montant::CENTIMES_MAX || *entier < -Montant::CENTIMES_MAX) refuser_valeur(table, d.nom);
      return v;
    case db::TypeColonne::Reel: {
      double r = entier ? static_cast<double>(*entier) : 0;
      if (auto p = std::get_if<double>(&x)) r = *p;
      else if (!entier) refuser_valeur(table, d.nom);
      if (!std::isfinite(r)) refuser_valeur(table, d.nom);
      return db::Valeur(r);
    }
    case db::TypeColonne::Date:
      if (!texte || !db::texte_vers_date(*texte)) refuser_valeur(table, d.nom);
      return v;
    case db::TypeColonne::Horodatage:
      if (!texte || !db::texte_vers_horodatage(*texte)) refuser_valeur(table, d.nom);
      return v;
    case db::TypeColonne::Octets:
      if (!std::holds_alternative<db::Octets>(x)) refuser_valeur(table, d.nom);
      return v;
    case db::TypeColonne::Texte:
      if (!texte || texte->find('\0') != std::string::npos || web::utf8_valide(*texte) != *texte ||
          (d.longueur > 0 && caracteres_utf8(*texte) > static_cast<std::size_t>(d.longueur)))
        refuser_valeur(table, d.nom);
      if (bascule::colonne_de_chemin(d.nom) && !texte->empty() && !fichiers_en_ligne::cle(*texte))
        refuser_valeur(table, d.nom);
      return v;
  }
  refuser_valeur(table, d.nom);
}

// One import: the new cabinet, the société being copied, and the old-to-new ids so far.
struct Import {
  SorvaneApp& app;
  db::Connexion& c;
  const std::function<void(const std::string&)>& avant_ecriture;
  int64_t ancien_cabinet = 0;
  int64_t cabinet = 0;
  std::optional<int64_t> ancienne_societe;
  std::optional<int64_t> societe;
  std::map<std::string, Correspondance> centraux;
  std::map<std::string, Correspondance> de_la_societe;
  struct Report {
    std::string table, colonne, cible;
    int64_t id, ancienne_reference;
  };
  std::vector<Report> reports;

  void etape(const std::string& nom) const {
    if (avant_ecriture) avant_ecriture(nom);
  }

  std::map<std::string, Correspondance>& portee(bool centrale) { return centrale ? centraux : de_la_societe; }

  std::vector<int64_t> nouvelles_ids(const std::string& table, std::size_t n) {
    std::vector<int64_t> r;
    r.reserve(n);
    for (const auto& l : c.lignes("SELECT nextval(pg_get_serial_sequence(?::text, 'id')) FROM generate_series(1, ?::int)",
                                  {table, static_cast<int64_t>(n)}))
      r.push_back(l.get<int64_t>(0));
    return r;
  }

  // Copies the rows of `t` that `filtre` selects in the package file `src`, with new ids.
  void copier(BaseDuPaquet& src, const db::TableBase& t, bool centrale, const std::string& filtre,
              const db::Params& params_filtre) {
    etape("table:" + t.nom());
    auto& ids = portee(centrale)[t.nom()];
    std::vector<std::string> presentes = src.colonnes(t.nom());
    std::set<std::string> dans_le_fichier(presentes.begin(), presentes.end());
    std::vector<std::size_t> lues;  // declared columns that the file has, key first
    lues.push_back(t.position_cle());
    for (std::size_t i = 0; i < t.definitions().size(); ++i)
      if (i != t.position_cle() && dans_le_fichier.count(t.definitions()[i].nom)) lues.push_back(i);
    if (!dans_le_fichier.count(t.definitions()[t.position_cle()].nom)) refuser_valeur(t.nom(), "id");

    std::string select, insert;
    for (std::size_t k = 0; k < lues.size(); ++k) {
      const auto& n = db::guillemets(t.definitions()[lues[k]].nom);
      select += (k ? ", " : "") + n;
      insert += (k ? ", " : "") + n;
    }
    // Each column goes as one array: one statement per page whatever its rows, so that the
    // statement-level triggers of the shared tables (the balances) run once per page.
    std::string tableaux;
    for (std::size_t k = 0; k < lues.size(); ++k)
      tableaux += std::string(k ? ", " : "") + "?::" + db::type_tableau(t.definitions()[lues[k]]) + "[]";
    // Pages follow the key: `filtre` writes its tenant column as "+colonne" so that SQLite walks
    // the key's order rather than sorting the rows of that tenant again at every page.
    const std::string sql = "SELECT " + select + " FROM " + db::guillemets(t.nom()) + " WHERE " + filtre +
                            " AND id > ? ORDER BY id LIMIT " + std::to_string(LOT);

    int64_t dernier = INT64_MIN;
    for (;;) {
      std::vector<std::vector<db::Valeur>> lot;
      db::Params p = params_filtre;
      p.push_back(dernier);
      src.parcourir(sql, p, [&](std::vector<db::Valeur>& l) { lot.push_back(l); });
      if (lot.empty()) break;
      auto cle = std::get_if<int64_t>(&lot.back()[0].variante());
      if (!cle) refuser_valeur(t.nom(), "id");
      dernier = *cle;
      std::vector<int64_t> nouvelles;
      if (t.nom() != "cabinets" && t.nom() != "societes") nouvelles = nouvelles_ids(t.nom(), lot.size());
      std::vector<std::string> colonnes(lues.size(), "{");
      for (std::size_t r = 0; r < lot.size(); ++r) {
        auto& l = lot[r];
        auto ancienne = std::get_if<int64_t>(&l[0].variante());
        if (!ancienne) refuser_valeur(t.nom(), "id");
        int64_t id = t.nom() == "cabinets" ? cabinet : t.nom() == "societes" ? *societe : nouvelles[r];
        ids[*ancienne] = id;
        db::ajouter_element(colonnes[0], db::Valeur(id));
        for (std::size_t k = 1; k < lues.size(); ++k)
          db::ajouter_element(colonnes[k], colonne(t, centrale, t.definitions()[lues[k]], std::move(l[k]), id));
      }
      db::Params valeurs;
      for (auto& x : colonnes) valeurs.push_back(db::Valeur(std::move(x += "}")));
      c.executer("INSERT INTO " + db::guillemets(t.nom()) + " (" + insert + ") SELECT * FROM unnest(" + tableaux + ")",
                 valeurs);
      if (lot.size() < LOT) break;
    }
  }

  // A column's value in the shared database: checked, with its tenant and references rewritten.
  db::Valeur colonne(const db::TableBase& t, bool centrale, const db::DefColonne& d, db::Valeur v, int64_t id) {
    v = valeur_verifiee(t.nom(), d, std::move(v));
    if (bascule::colonne_de_chemin(d.nom) && !v.est_nul())
      if (auto nom = chemin_renumerote(v.comme<std::string>(), centraux["societes_registry"], d.nom == "logo_path"))
        return db::Valeur(*nom);
    if (d.nom == "cabinet_id") {
      if (v.est_nul()) return v;
      if (v.comme<int64_t>() != ancien_cabinet) refuser_valeur(t.nom(), d.nom);
      return db::Valeur(cabinet);
    }
    if (!centrale && d.nom == "societe_id") {
      if (v.comme<int64_t>() != *ancienne_societe) refuser_valeur(t.nom(), d.nom);
      return db::Valeur(*societe);
    }
    std::string cible = d.reference.empty() ? bascule::reference_non_declaree(t.nom(), d.nom) : d.reference;
    if (cible.empty() || v.est_nul()) return v;
    for (const auto* commune : bascule::tables_communes())
      if (commune->nom() == cible) return v;
    int64_t ancienne = v.comme<int64_t>();
    bool cible_centrale = centrale || cible == "utilisateurs";
    auto& table_ids = portee(cible_centrale);
    auto it = table_ids.find(cible);
    // A reference to a row not copied yet (the same table, or a later one): written once every
    // row of the scope has its new id.
    if (cible == t.nom() || it == table_ids.end()) {
      if (d.non_nul) refuser_valeur(t.nom(), d.nom);
      reports.push_back({t.nom(), d.nom, cible, id, ancienne});
      return db::Valeur();
    }
    auto trouve = it->second.find(ancienne);
    if (trouve != it->second.end()) return db::Valeur(trouve->second);
    // A reference to a row that the package does not hold (a deleted user, say).
    if (d.non_nul) refuser_valeur(t.nom(), d.nom);
    return db::Valeur();
  }

  void appliquer_reports(bool centrale) {
    for (const auto& r : reports) {
      auto& ids = portee(centrale || r.cible == "utilisateurs")[r.cible];
      auto it = ids.find(r.ancienne_reference);
      if (it == ids.end()) continue;
      c.executer("UPDATE " + db::guillemets(r.table) + " SET " + db::guillemets(r.colonne) + " = ? WHERE id = ?",
                 {it->second, r.id});
    }
    reports.clear();
  }
};

std::string chemin_de_l_url(const std::string& url) {
  const std::string prefixe = "sqlite:///";
  if (url.rfind(prefixe, 0) != 0) throw std::invalid_argument("Adresse de base du paquet inattendue.");
  return url.substr(prefixe.size());
}

// The closed on-line copy that this package's cabinet comes back over, when the package carries
// the proof of that copy's return; none otherwise.
std::optional<int64_t> copie_fermee_du_retour(SorvaneApp& app, BaseDuPaquet& central, int64_t cabinet) {
  if (!central.table_existe("retours_local")) return std::nullopt;
  std::string secret;
  central.parcourir("SELECT preuve FROM retours_local WHERE cabinet_id = ?", {cabinet}, [&](std::vector<db::Valeur>& l) {
    if (auto t = std::get_if<std::string>(&l[0].variante())) secret = *t;
  });
  if (secret.size() != 64 || secret.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  auto emprunt = app.base_centrale->emprunter();
  emprunt->definir_contexte(db::ContexteLocataire{cabinet, std::nullopt});
  auto l = emprunt->premiere("SELECT c.desactive_motif, r.preuve FROM cabinets c JOIN retours_local r ON r.cabinet_id = c.id"
                             " WHERE c.id = ?",
                             {cabinet});
  emprunt->definir_contexte(std::nullopt);
  if (!l || l->est_nul(0) || l->est_nul(1) || l->get<std::string>(0) != "passage_local") return std::nullopt;
  if (!jetons::egal_temps_constant(l->get<std::string>(1), jetons::sha256_hex(secret))) return std::nullopt;
  return cabinet;
}

// Removes every row and stored file of the cabinet `cabinet_id` inside the transaction open on `c`.
// Every société of the package's registry comes with its file, and each file is of the package's
// cabinet and of the société of its name by its mark: read before anything is written, the
// refusal naming the société and its file.
void verifier_les_societes(BaseDuPaquet& central, const std::string& chemin_central, int64_t cabinet,
                           const std::function<std::string(int64_t)>& chemin_societe) {
  std::vector<std::pair<int64_t, std::string>> societes;
  central.parcourir("SELECT id, nom_affichage FROM societes_registry WHERE cabinet_id = ? ORDER BY id", {cabinet},
                    [&](std::vector<db::Valeur>& l) {
                      auto id = std::get_if<int64_t>(&l[0].variante());
                      if (!id) refuser_valeur("societes_registry", "id");
                      societes.emplace_back(*id, l[1].texte());
                    });
  const paquet_cabinet::Appartenance appartenance{paquet_cabinet::uuid_du_central(chemin_central), true};
  for (const auto& [id, nom] : societes) {
    const fs::path fichier = chemin_societe(id);
    const std::string designation = "Le fichier de la société « " + nom + " » (" + fichier.filename().string() + ")";
    if (!fs::is_regular_file(fichier))
      throw ImportImpossible(designation + " manque au dossier reçu : il n'a pas été importé. Rien n'a été modifié.");
    BaseDuPaquet base(fichier.string());
    if (!base.table_existe("societes")) continue;
    if (auto refus = paquet_cabinet::examiner_appartenance(base, id, appartenance)) {
      journal::warning(LOGGER, "Passage en ligne refusé : " + designation + " n'est pas de ce cabinet.");
      throw ImportImpossible(designation +
                             (*refus == paquet_cabinet::RaisonRefus::AutreSociete ? " contient une autre société"
                              : *refus == paquet_cabinet::RaisonRefus::AutreCabinet
                                  ? " est celui d'un autre cabinet"
                                  : " ne dit pas à quel cabinet il appartient") +
                             " : le dossier n'a pas été importé. Rien n'a été modifié.");
    }
  }
}

void supprimer_copie(db::Connexion& c, int64_t cabinet_id) {
  c.definir_contexte(db::ContexteLocataire{cabinet_id, std::nullopt});
  std::vector<int64_t> societes;
  for (const auto& l : c.lignes("SELECT id FROM societes_registry WHERE cabinet_id = ? ORDER BY id", {cabinet_id}))
    societes.push_back(l.get<int64_t>(0));
  for (int64_t s : societes) {
    c.definir_contexte(db::ContexteLocataire{cabinet_id, s});
    supprimer_societe(c, s);
  }
  c.definir_contexte(db::ContexteLocataire{cabinet_id, std::nullopt});
  c.executer("DELETE FROM fichiers WHERE cabinet_id = ?", {cabinet_id});
  if (!supprimer_cabinet(c, cabinet_id)) throw std::runtime_error("Copie fermée du cabinet introuvable : " + std::to_string(cabinet_id));
}

std::string lire_fichier(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("Fichier reçu illisible : " + p.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

// Stored files name their société by its id: a logo "societe_<id>.png" in the folder "logos", a
// document in a folder "societe_<id>" ("saisie/societe_<id>/facture.pdf"). They take the
// société's new id, so that each file stays its own société's on-line, where new sociétés name
// theirs the same way (and the deletion of a société removes its folders). `chemin` is a stored
// file's path, or with `logo` a logo's bare name. None when it names no société of the package.
std::optional<std::string> chemin_renumerote(const std::string& chemin, const std::unordered_map<int64_t, int64_t>& societes,
                                             bool logo) {
  // "societe_<id>" then `reste`: the new name, when the id is a société of the package.
  auto renommer = [&](const std::string& mot, bool nom_de_logo) -> std::optional<std::string> {
    const std::string prefixe = "societe_";
    if (mot.rfind(prefixe, 0) != 0) return std::nullopt;
    std::size_t fin = prefixe.size();
    while (fin < mot.size() && std::isdigit(static_cast<unsigned char>(mot[fin]))) ++fin;
    const std::size_t chiffres = fin - prefixe.size();
    if (chiffres == 0 || chiffres > 18 || mot[prefixe.size()] == '0') return std::nullopt;
    if (fin < mot.size() && (!nom_de_logo || mot[fin] != '.')) return std::nullopt;
    auto it = societes.find(std::stoll(mot.substr(prefixe.size(), chiffres)));
    if (it == societes.end()) return std::nullopt;
    return prefixe + std::to_string(it->second) + mot.substr(fin);
  };
  if (logo) return chemin.find('/') == std::string::npos ? renommer(chemin, true) : std::nullopt;
  auto morceaux = web::couper(chemin, '/');
  if (morceaux.size() == 2 && morceaux[0] == "logos") {
    auto nom = renommer(morceaux[1], true);
    return nom ? std::optional<std::string>("logos/" + *nom) : std::nullopt;
  }
  bool renomme = false;
  std::string r;
  for (std::size_t i = 0; i < morceaux.size(); ++i) {
    auto nom = i + 1 < morceaux.size() ? renommer(morceaux[i], false) : std::nullopt;
    renomme = renomme || nom;
    r += (i ? "/" : "") + nom.value_or(morceaux[i]);
  }
  return renomme ? std::optional<std::string>(r) : std::nullopt;
}

void supprimer_cabinet_entier(db::Connexion& c, int64_t cabinet_id) { supprimer_copie(c, cabinet_id); }

int64_t importer(SorvaneApp& app, const std::string& url_central,
                 const std::function<std::string(int64_t)>& chemin_societe, const std::string& dossier_uploads,
                 const std::pair<std::string, std::string>& identifiants,
                 const std::pair<std::string, std::string>& envoi,
                 const std::function<void(const std::string&)>& avant_ecriture, std::optional<int64_t> id_garde,
                 Correspondances* ids) {
  // The sender was checked against this very package by the caller; nothing here depends on who.
  (void)identifiants;
  BaseDuPaquet central(chemin_de_l_url(url_central));
  for (const char* t : {"cabinets", "utilisateurs", "societes_registry"})
    if (!central.table_existe(t))
      throw ImportImpossible("Le dossier reçu est incomplet : il n'a pas été importé. Rien n'a été modifié.");

  std::vector<int64_t> cabinets;
  central.parcourir("SELECT id FROM cabinets", {}, [&](std::vector<db::Valeur>& l) {
    auto id = std::get_if<int64_t>(&l[0].variante());
    if (!id) refuser_valeur("cabinets", "id");
    cabinets.push_back(*id);
  });
  if (cabinets.size() != 1)
    throw ImportImpossible("Le dossier reçu doit contenir un seul cabinet : il n'a pas été importé. Rien n'a été modifié.");
  const int64_t ancien_cabinet = cabinets.front();
  const auto copie_fermee = copie_fermee_du_retour(app, central, ancien_cabinet);

  // An e-mail address names one account across the whole service; those of the closed copy this
  // package replaces are its own.
  std::set<std::string> emails;
  central.parcourir("SELECT email FROM utilisateurs WHERE cabinet_id = ?", {ancien_cabinet},
                    [&](std::vector<db::Valeur>& l) {
                      auto e = std::get_if<std::string>(&l[0].variante());
                      if (!e) refuser_valeur("utilisateurs", "email");
                      std::string bas;
                      for (char ch : *e) bas += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                      if (!emails.insert(bas).second)
                        throw ImportImpossible("L'adresse e-mail " + *e +
                                               " est déjà celle d'un compte Sorvane en ligne : le dossier n'a pas été "
                                               "importé. Rien n'a été modifié.");
                      for (const auto& compte : base_centrale::comptes_par_email(*app.base_centrale->emprunter(), *e)) {
                        if (copie_fermee && compte.cabinet_id == *copie_fermee) continue;
                        journal::warning(LOGGER, "Passage en ligne refusé : l'adresse e-mail " + *e +
                                                     " du dossier reçu est celle d'un compte du cabinet " +
                                                     std::to_string(compte.cabinet_id) + ".");
                        throw AdresseDejaPrise(
                            "L'adresse e-mail " + *e +
                                " est déjà celle d'un compte Sorvane en ligne d'un autre cabinet : le dossier n'a pas été "
                                "importé. Rien n'a été modifié. Sur ce poste, donnez à ce compte une autre adresse "
                                "(Administration, Utilisateurs), puis passez de nouveau en ligne.",
                            *e, compte.cabinet_id);
                      }
                    });

  verifier_les_societes(central, chemin_de_l_url(url_central), ancien_cabinet, chemin_societe);

  const int64_t cabinet = id_garde ? *id_garde : base_centrale::nouveau_cabinet_id(*app.base_centrale->emprunter());
  auto emprunt = app.base_centrale->emprunter();
  db::Connexion& c = *emprunt;
  c.definir_contexte(db::ContexteLocataire{cabinet, std::nullopt});
  Import imp{app, c, avant_ecriture};
  imp.ancien_cabinet = ancien_cabinet;
  imp.cabinet = cabinet;
  c.commencer();
  try {
    // The closed copy goes first, so that its addresses are free for the new one; both stand or
    // fall with this transaction.
    if (copie_fermee) {
      supprimer_copie(c, *copie_fermee);
      c.definir_contexte(db::ContexteLocataire{cabinet, std::nullopt});
    }
    for (const auto* t : bascule::tables_centrales_du_paquet()) {
      if (!central.table_existe(t->nom())) continue;
      if (t->nom() == "cabinets") imp.copier(central, *t, true, "id = ?", {ancien_cabinet});
      else imp.copier(central, *t, true, "+cabinet_id = ?", {ancien_cabinet});
    }
    imp.appliquer_reports(true);
    auto garder = [&](std::map<std::string, Correspondance>& portee) {
      if (!ids) return;
      for (auto& [table, m] : portee) (*ids)[table].merge(m);
    };
    // The board's summaries came for what the books do not hold: the rest is read again from the
    // books at the first visit.
    c.executer("UPDATE tableau_production SET calcule_le = NULL WHERE cabinet_id = ?", {cabinet});
    // Locks taken on the desktop mean nothing on-line.
    c.executer("UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE cabinet_id = ?", {cabinet});
    // Anyone may send a package: its addresses are nobody's until their owner proves them.
    if (!id_garde) c.executer("UPDATE utilisateurs SET email_a_verifier = ? WHERE cabinet_id = ?", {true, cabinet});
    // Whatever the package's own file says of a send, the cabinet holds only the one it came by.
    auto ou_rien = [](const std::string& v) { return v.empty() ? db::Valeur() : db::Valeur(v); };
    c.executer("UPDATE cabinets SET envoi_saas_id = ?, envoi_saas_preuve = ? WHERE id = ?",
               {ou_rien(envoi.first), ou_rien(envoi.second), cabinet});

    for (const auto& [ancienne, nouvelle] : imp.centraux["societes_registry"]) {
      fs::path fichier = chemin_societe(ancienne);
      if (!fs::is_regular_file(fichier)) continue;
      BaseDuPaquet src(fichier.string());
      imp.ancienne_societe = ancienne;
      imp.societe = nouvelle;
      imp.de_la_societe.clear();
      c.definir_contexte(db::ContexteLocataire{cabinet, nouvelle});
      // The history is copied as it is: the entries copied are no new creations.
      if (c.en_transaction()) suspendre_historique_insertions(c);
      for (const auto* t : bascule::tables_societe_du_paquet()) {
        if (!src.table_existe(t->nom())) continue;
        if (t->nom() == "societes") imp.copier(src, *t, false, "id = ?", {ancienne});
        else imp.copier(src, *t, false, "+societe_id = ?", {ancienne});
      }
      imp.appliquer_reports(false);
      garder(imp.de_la_societe);
    }
    c.definir_contexte(db::ContexteLocataire{cabinet, std::nullopt});

    if (!dossier_uploads.empty() && fs::is_directory(dossier_uploads)) {
      // Files named after a société take its new id, and are written last: a stray file of the
      // package that happens to bear such a name never replaces one of a société's.
      std::vector<std::pair<std::string, fs::path>> renommes;
      auto sauvegarder = [&](const std::string& cle, const fs::path& source) {
        imp.etape("fichier:" + cle);
        fichiers_en_ligne::sauvegarder(c, cabinet, cle, lire_fichier(source));
      };
      for (auto it = fs::recursive_directory_iterator(dossier_uploads); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        auto cle = fichiers_en_ligne::cle(fs::relative(it->path(), dossier_uploads).generic_string());
        if (!cle) throw ImportImpossible("Le dossier reçu contient un chemin de fichier refusé. Rien n'a été modifié.");
        if (auto nouveau = chemin_renumerote(*cle, imp.centraux["societes_registry"], false))
          renommes.emplace_back(*nouveau, it->path());
        else
          sauvegarder(*cle, it->path());
      }
      for (const auto& [cle, source] : renommes) sauvegarder(cle, source);
    }
    garder(imp.centraux);
    c.valider();
  } catch (const db::ErreurBase& e) {
    c.annuler();
    // Two packages holding one address, received at once: the second finds the first's account.
    if (e.violation_unicite())
      throw ImportImpossible("Une adresse e-mail du dossier est déjà celle d'un compte Sorvane en ligne : le dossier "
                             "n'a pas été importé. Rien n'a été modifié.");
    throw;
  } catch (...) {
    c.annuler();
    throw;
  }
  c.definir_contexte(std::nullopt);
  if (copie_fermee)
    journal::info(LOGGER, "Cabinet revenu en ligne : " + std::to_string(cabinet) + ", à la place de sa copie fermée " +
                              std::to_string(*copie_fermee) + ", supprimée.");
  else
    journal::info(LOGGER, "Cabinet importé en ligne : " + std::to_string(cabinet) + ".");
  return cabinet;
}

}  // namespace sorvane::import_en_ligne
