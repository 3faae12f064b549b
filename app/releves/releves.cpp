#include "app/releves/releves.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "app/comptabilite/tresorerie.hpp"
#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"
#include "app/models_societe/cloture.hpp"

namespace sorvane {

using std::chrono::year_month_day;

namespace {

constexpr const char* JOURNAUX_AN = JOURNAUX_OUVERTURE;
constexpr std::size_t LIBELLE_CLE = 200;

std::string minuscules(std::string_view t) {
  std::string s(t);
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

Montant somme(const db::Valeur& v) {
  return v.est_nul() ? Montant{} : Montant::depuis_centimes(v.comme<int64_t>());
}

int ecart_jours(year_month_day a, year_month_day b) {
  return static_cast<int>((std::chrono::sys_days{a} - std::chrono::sys_days{b}).count());
}

}  // namespace

namespace {

std::string identifiant_normalise(std::string_view t) {
  std::string s;
  for (char ch : t) {
    if (ch == ' ' || ch == '-' || ch == '.' || ch == '\t') continue;
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return s;
}

}  // namespace

bool meme_compte(std::string_view a, std::string_view b) {
  const std::string x = identifiant_normalise(a), y = identifiant_normalise(b);
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  const auto& court = x.size() < y.size() ? x : y;
  const auto& long_ = x.size() < y.size() ? y : x;
  return court.size() >= 6 && long_.find(court) != std::string::npos;
}

std::optional<std::string> identifiant_compte_journal(db::Connexion& c, int64_t societe_id, int64_t journal_id) {
  auto i = db::premier<IdentifiantCompteJournal>(c, db::Portee::societe(societe_id), "journal_id = ?", {journal_id});
  return i ? std::optional(i->identifiant) : std::nullopt;
}

void fixer_identifiant_compte_journal(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                      const std::optional<std::string>& identifiant) {
  c.executer("DELETE FROM identifiants_comptes_journaux WHERE societe_id = ? AND journal_id = ?", {societe_id, journal_id});
  if (!identifiant || identifiant->empty()) return;
  IdentifiantCompteJournal i;
  i.societe_id = societe_id;
  i.journal_id = journal_id;
  i.identifiant = identifiant->substr(0, 64);
  db::inserer(c, db::Portee::societe(societe_id), i);
}

std::optional<CompteRetenu> compte_retenu_journal(db::Connexion& c, int64_t societe_id, int64_t journal_id) {
  if (auto i = identifiant_compte_journal(c, societe_id, journal_id); i && !i->empty()) return CompteRetenu{*i, true};
  std::optional<CompteRetenu> r;
  c.parcourir("SELECT identifiant_compte FROM releves_bancaires WHERE societe_id = ? AND journal_id = ? "
              "AND identifiant_compte IS NOT NULL AND identifiant_compte <> '' ORDER BY id LIMIT 1",
              {societe_id, journal_id}, [&](const db::LigneLue& l) { r = CompteRetenu{std::string(l.vue(0)), false}; });
  return r;
}

std::string refus_autre_compte(const std::string& code_journal, const std::optional<CompteRetenu>& retenu,
                               const std::string& identifiant_fichier) {
  if (!retenu || retenu->identifiant.empty() || identifiant_fichier.empty()) return {};
  if (meme_compte(retenu->identifiant, identifiant_fichier)) return {};
  if (retenu->inscrit)
    return "Ce relevé est celui du compte " + identifiant_fichier + ", et non du compte " + retenu->identifiant +
           " du journal " + code_journal + " : il n'a pas été importé.";
  return "Ce relevé est celui du compte " + identifiant_fichier + ", et non du compte " + retenu->identifiant +
         " que nomment les relevés déjà importés au journal " + code_journal +
         " : il n'a pas été importé. Si le journal a changé de compte, indiquez le nouveau sur la page des journaux.";
}

std::vector<std::string> cles_des_lignes(const std::vector<LigneLue>& lignes) {
  std::vector<std::string> cles;
  cles.reserve(lignes.size());
  std::unordered_map<std::string, int> rangs;
  for (const auto& l : lignes) {
    if (!l.reference.empty()) {
      cles.push_back("R:" + l.reference.substr(0, 300));
      continue;
    }
    std::string base = "D:" + db::date_vers_texte(l.date) + "|" + l.montant.texte() + "|" + l.libelle.substr(0, LIBELLE_CLE);
    const int rang = ++rangs[base];
    cles.push_back(base + "|" + std::to_string(rang));
  }
  return cles;
}

ResultatImportReleve enregistrer_releve(db::Connexion& c, int64_t societe_id, int64_t journal_id, int64_t compte_id,
                                        const std::string& nom_fichier, const ReleveLu& lu) {
  const auto p = db::Portee::societe(societe_id);
  ResultatImportReleve res;
  const auto cles = cles_des_lignes(lu.lignes);
  std::unordered_set<std::string> connues;
  if (!lu.lignes.empty()) {
    auto [mini, maxi] = std::minmax_element(lu.lignes.begin(), lu.lignes.end(),
                                            [](const auto& a, const auto& b) { return a.date < b.date; });
    // The keys already stored over the statement's days (and a month around, where a bank
    // reference may have been booked on another day by a former export).
    const auto debut = year_month_day{std::chrono::sys_days{mini->date} - std::chrono::days{31}};
    const auto fin = year_month_day{std::chrono::sys_days{maxi->date} + std::chrono::days{31}};
    c.parcourir("SELECT cle FROM releve_lignes WHERE societe_id = ? AND compte_id = ? AND date_operation BETWEEN ? AND ?",
                {societe_id, compte_id, debut, fin},
                [&](const db::LigneLue& l) { connues.emplace(l.vue(0)); });
  }
  ReleveBancaire r;
  r.societe_id = societe_id;
  r.journal_id = journal_id;
  r.compte_id = compte_id;
  r.format = lu.format;
  r.nom_fichier = nom_fichier.substr(0, 300);
  r.solde_ouverture = lu.solde_ouverture;
  r.solde_cloture = lu.solde_cloture;
  r.date_debut = lu.date_ouverture;
  r.date_fin = lu.date_cloture;
  for (const auto& l : lu.lignes) {
    if (!r.date_debut || l.date < *r.date_debut) r.date_debut = l.date;
    if (!lu.date_cloture && (!r.date_fin || l.date > *r.date_fin)) r.date_fin = l.date;
  }
  if (!lu.identifiant_compte.empty()) r.identifiant_compte = lu.identifiant_compte.substr(0, 64);
  r.nb_lignes = static_cast<int64_t>(lu.lignes.size());
  std::vector<ReleveLigne> nouvelles;
  for (std::size_t i = 0; i < lu.lignes.size(); ++i) {
    if (!connues.insert(cles[i]).second) continue;
    const auto& l = lu.lignes[i];
    ReleveLigne x;
    x.societe_id = societe_id;
    x.compte_id = compte_id;
    x.date_operation = l.date;
    x.date_valeur = l.date_valeur;
    x.libelle = l.libelle;
    if (!l.reference.empty()) x.reference = l.reference.substr(0, 100);
    x.montant = l.montant;
    x.cle = cles[i];
    nouvelles.push_back(std::move(x));
  }
  r.nb_ajoutees = static_cast<int64_t>(nouvelles.size());
  // The same file again: the statement that brought its lines (its first line's) says when.
  std::optional<db::Ligne> avant;
  if (!lu.lignes.empty() && nouvelles.empty())
    avant = c.premiere("SELECT r.created_at FROM releve_lignes l CROSS JOIN releves_bancaires r WHERE r.id = l.releve_id "
                       "AND l.societe_id = ? AND l.compte_id = ? AND l.cle = ?", {societe_id, compte_id, cles.front()});
  else if (lu.lignes.empty() && r.date_fin && r.solde_cloture)
    avant = c.premiere("SELECT created_at FROM releves_bancaires WHERE societe_id = ? AND compte_id = ? AND nb_lignes = 0 "
                       "AND date_fin = ? AND solde_cloture = ? ORDER BY id LIMIT 1",
                       {societe_id, compte_id, *r.date_fin, r.solde_cloture->centimes()});
  if (avant) {
    const auto le = avant->est_nul(0) ? maintenant_utc() : avant->get<Horodatage>(0);
    res.deja_importe_le = year_month_day{std::chrono::floor<std::chrono::days>(le)};
    res.deja_presentes = r.nb_lignes;
    return res;
  }
  db::inserer(c, p, r);
  for (auto& x : nouvelles) x.releve_id = r.id;
  if (!nouvelles.empty()) db::inserer_lot(c, p, nouvelles, false);
  res.releve_id = r.id;
  res.ajoutees = r.nb_ajoutees;
  res.deja_presentes = r.nb_lignes - r.nb_ajoutees;
  if (lu.solde_ouverture) {
    if (auto dernier = db::premier<RapprochementBancaire>(c, p, "compte_id = ?", {compte_id}, "date_arrete DESC")) {
      res.ecart_ouverture = *lu.solde_ouverture - dernier->solde_releve;
      res.date_dernier_arrete = dernier->date_arrete;
    }
  }
  return res;
}

// ------------------------------------------------------------------ matching

std::vector<Proposition> apparier(const std::vector<ReleveLigne>& lignes, const std::vector<MouvementCandidat>& mouvements,
                                  int fenetre_jours) {
  std::unordered_multimap<int64_t, std::size_t> par_montant;
  par_montant.reserve(mouvements.size());
  for (std::size_t i = 0; i < mouvements.size(); ++i) par_montant.emplace(mouvements[i].montant.centimes(), i);
  std::vector<Proposition> props(lignes.size());
  for (std::size_t k = 0; k < lignes.size(); ++k) {
    const auto& l = lignes[k];
    props[k].ligne = k;
    const std::string ref = l.reference && l.reference->size() >= 3 ? minuscules(*l.reference) : std::string();
    struct Rang { bool sans_ref; int distance; std::size_t i; };
    std::vector<Rang> rangs;
    auto [de, a] = par_montant.equal_range(l.montant.centimes());
    for (auto it = de; it != a; ++it) {
      const auto& m = mouvements[it->second];
      const int d = std::abs(ecart_jours(m.date, l.date_operation));
      if (d > fenetre_jours) continue;
      const bool porte = !ref.empty() && (minuscules(m.libelle).find(ref) != std::string::npos ||
                                          minuscules(m.piece).find(ref) != std::string::npos);
      rangs.push_back({!porte, d, it->second});
    }
    std::sort(rangs.begin(), rangs.end(), [&](const Rang& x, const Rang& y) {
      return std::tie(x.sans_ref, x.distance, mouvements[x.i].date, mouvements[x.i].ref) <
             std::tie(y.sans_ref, y.distance, mouvements[y.i].date, mouvements[y.i].ref);
    });
    for (const auto& r : rangs) props[k].candidats.push_back(r.i);
  }
  return props;
}

std::vector<MouvementCandidat> mouvements_non_pointes(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                      year_month_day debut, year_month_day fin) {
  std::vector<MouvementCandidat> res;
  // The lines from the account's index over the days (their date is the entry's), then their
  // entry; simple entries from the indexes of their two accounts.
  c.parcourir("SELECT l.id, l.date_ecriture, l.libelle, l.piece_1, COALESCE(l.debit, 0) - COALESCE(l.credit, 0) "
              "FROM ecriture_lignes l CROSS JOIN ecritures e WHERE e.id = l.ecriture_id AND l.societe_id = ? "
              "AND l.compte_id = ? AND l.date_ecriture BETWEEN ? AND ? AND +e.journal_id NOT IN " + std::string(JOURNAUX_AN) +
                  " AND NOT EXISTS (SELECT 1 FROM pointage_lignes p WHERE p.ligne_id = l.id)",
              {societe_id, compte_id, debut, fin}, [&](const db::LigneLue& l) {
                MouvementCandidat m;
                m.ref = "L-" + std::to_string(l.get<int64_t>(0));
                m.date = l.get<year_month_day>(1);
                m.libelle = std::string(l.vue(2));
                m.piece = l.est_nul(3) ? std::string() : std::string(l.vue(3));
                m.montant = Montant::depuis_centimes(l.get<int64_t>(4));
                res.push_back(std::move(m));
              });
  for (const bool debit : {true, false}) {
    const std::string cote = debit ? "e.compte_debit_id = ?" : "e.compte_credit_id = ? AND (e.compte_debit_id IS NULL OR e.compte_debit_id <> ?)";
    db::Params ps{compte_id};
    if (!debit) ps.emplace_back(compte_id);
    ps.insert(ps.end(), {societe_id, debut, fin});
    for (const auto& l : c.lignes("SELECT e.id, e.date_ecriture, e.libelle, e.numero_piece, COALESCE(e.montant, 0) FROM ecritures e "
                                  "WHERE " + cote + " AND e.societe_id = ? AND e.date_ecriture BETWEEN ? AND ? "
                                  "AND +e.journal_id NOT IN " + std::string(JOURNAUX_AN) +
                                  " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = e.id)"
                                  " AND NOT EXISTS (SELECT 1 FROM pointage_lignes p WHERE p.ecriture_id = e.id AND p.ligne_id IS NULL)",
                                  ps)) {
      MouvementCandidat m;
      m.ref = "E-" + std::to_string(l[0].comme<int64_t>());
      m.date = l[1].comme<year_month_day>();
      m.libelle = l[2].comme<std::optional<std::string>>().value_or("");
      m.piece = l[3].comme<std::optional<std::string>>().value_or("");
      m.montant = debit ? somme(l[4]) : -somme(l[4]);
      res.push_back(std::move(m));
    }
  }
  return res;
}

Correspondances proposer_correspondances(db::Connexion& c, int64_t societe_id, int64_t releve_id, int fenetre_jours) {
  const auto p = db::Portee::societe(societe_id);
  Correspondances res;
  auto releve = db::charger<ReleveBancaire>(c, p, releve_id);
  if (!releve) return res;
  res.lignes = db::lister<ReleveLigne>(c, p, "releve_id = ? AND ligne_id IS NULL AND ecriture_id IS NULL", {releve_id},
                                        "date_operation, id");
  if (res.lignes.empty()) return res;
  year_month_day debut = res.lignes.front().date_operation, fin = debut;
  for (const auto& l : res.lignes) fin = std::max(fin, l.date_operation);
  const auto fenetre = std::chrono::days{fenetre_jours};
  auto tous = mouvements_non_pointes(c, societe_id, releve->compte_id, year_month_day{std::chrono::sys_days{debut} - fenetre},
                                     year_month_day{std::chrono::sys_days{fin} + fenetre});
  auto props = apparier(res.lignes, tous, fenetre_jours);
  // Only the movements proposed are kept, renumbered in the propositions.
  std::unordered_map<std::size_t, std::size_t> nouvel;
  for (auto& pr : props)
    for (auto& i : pr.candidats) {
      auto [it, neuf] = nouvel.emplace(i, res.mouvements.size());
      if (neuf) res.mouvements.push_back(std::move(tous[i]));
      i = it->second;
    }
  res.propositions = std::move(props);
  return res;
}

std::vector<std::size_t> correspondances_exactes(const Correspondances& c) {
  std::unordered_map<std::size_t, int> offertes;
  for (const auto& p : c.propositions)
    for (auto i : p.candidats) ++offertes[i];
  std::vector<std::size_t> res;
  for (std::size_t k = 0; k < c.propositions.size(); ++k)
    if (c.propositions[k].exacte() && offertes[c.propositions[k].candidats.front()] == 1) res.push_back(k);
  return res;
}

void lier_ligne_releve(db::Connexion& c, int64_t societe_id, const ReleveLigne& ligne, const std::string& ref) {
  const auto p = db::Portee::societe(societe_id);
  auto cible = lire_reference_pointage(ref);
  PointageLigne pl;
  pl.societe_id = societe_id;
  pl.compte_id = ligne.compte_id;
  pl.ligne_id = cible->ligne_id;
  pl.ecriture_id = cible->ecriture_id;
  pl.date_pointage = ligne.date_operation;
  db::inserer(c, p, pl);
  c.executer("UPDATE releve_lignes SET ligne_id = ?, ecriture_id = ? WHERE id = ? AND societe_id = ?",
             {cible->ligne_id ? db::Valeur(*cible->ligne_id) : db::Valeur(),
              cible->ecriture_id ? db::Valeur(*cible->ecriture_id) : db::Valeur(), ligne.id, societe_id});
}

ResultatModele pointer_correspondance(db::Connexion& c, int64_t societe_id, const ReleveLigne& ligne,
                                      const std::string& ref, int fenetre_jours) {
  // Two users pointing the account at once: the second reads what the first wrote.
  verrous::verrouiller_jusqu_au_commit(c, "pointage", {societe_id, ligne.compte_id});
  auto l = db::charger<ReleveLigne>(c, db::Portee::societe(societe_id), ligne.id);
  if (!l) return ResultatModele::refus("Ligne du relevé introuvable.");
  if (l->rapprochee()) return ResultatModele::refus("Cette ligne du relevé est déjà rapprochée.");
  const auto fenetre = std::chrono::days{fenetre_jours};
  auto mouvements = mouvements_non_pointes(c, societe_id, l->compte_id,
                                           year_month_day{std::chrono::sys_days{l->date_operation} - fenetre},
                                           year_month_day{std::chrono::sys_days{l->date_operation} + fenetre});
  auto props = apparier({*l}, mouvements, fenetre_jours);
  for (auto i : props.front().candidats)
    if (mouvements[i].ref == ref) {
      lier_ligne_releve(c, societe_id, *l, ref);
      return ResultatModele::reussi();
    }
  return ResultatModele::refus("Cette écriture ne correspond pas à la ligne du relevé (montant, date ou déjà pointée).");
}

int64_t pointer_exactes(db::Connexion& c, int64_t societe_id, int64_t releve_id, int fenetre_jours) {
  auto releve = db::charger<ReleveBancaire>(c, db::Portee::societe(societe_id), releve_id);
  if (!releve) return 0;
  verrous::verrouiller_jusqu_au_commit(c, "pointage", {societe_id, releve->compte_id});
  auto corr = proposer_correspondances(c, societe_id, releve_id, fenetre_jours);
  int64_t n = 0;
  for (auto k : correspondances_exactes(corr)) {
    lier_ligne_releve(c, societe_id, corr.lignes[k], corr.mouvements[corr.propositions[k].candidats.front()].ref);
    ++n;
  }
  return n;
}

}  // namespace sorvane
