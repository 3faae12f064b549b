#include "app/comptabilite/regles_exercices.hpp"

#include "app/comptabilite/validation_ecritures.hpp"

#include <algorithm>

#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane {

using namespace std::chrono;

const char* const MESSAGE_DECOUPAGE_REFUSE =
    "Impossible de modifier la date de clôture : le nouveau découpage des exercices laisserait des écritures hors de "
    "leur exercice ou chevaucherait un exercice clôturé.";

namespace {

year_month_day lendemain(year_month_day d) { return sys_days{d} + days{1}; }

bool est_cloture(const Exercice& e) { return e.est_cloture.value_or(false); }
bool est_actif(const Exercice& e) { return e.est_actif.value_or(false); }

// A date posted by a date field ("YYYY-MM-DD"), nothing else.
std::optional<year_month_day> lire_date_iso(const std::string& texte) {
  if (texte.size() != 10 || texte[4] != '-' || texte[7] != '-') return std::nullopt;
  return db::texte_vers_date(texte);
}

std::vector<Exercice> exercices_par_debut(db::Connexion& c, int64_t societe_id) {
  return db::lister<Exercice>(c, db::Portee::societe(societe_id), {}, {}, "date_debut ASC, id ASC");
}

void ecrire_periode(db::Connexion& c, const Exercice& e, year_month_day debut, year_month_day fin) {
  c.executer("UPDATE exercices SET date_debut = ?, date_fin = ?, code = ? WHERE id = ? AND societe_id = ?",
             {debut, fin, code_exercice(debut, fin), e.id, e.societe_id});
}

void fixer_drapeaux(db::Connexion& c, const Exercice& e, bool cloture, bool actif) {
  c.executer("UPDATE exercices SET est_cloture = ?, est_actif = ? WHERE id = ? AND societe_id = ?",
             {cloture, actif, e.id, e.societe_id});
}

int64_t inserer_exercice(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin, bool actif) {
  Exercice e;
  e.code = code_exercice(debut, fin);
  e.date_debut = debut;
  e.date_fin = fin;
  e.est_cloture = false;
  e.est_actif = actif;
  return db::inserer(c, db::Portee::societe(societe_id), e);
}

std::string message_ecritures_avant(int64_t n) {
  return "Impossible : " + std::to_string(n) + " écriture(s) de cet exercice sont datées avant la nouvelle date de début.";
}

// The year's own rows that mean nothing without it; its import batches stay, detached.
void supprimer_rattachements(db::Connexion& c, int64_t societe_id, int64_t exercice_id) {
  const db::Params p{societe_id, exercice_id};
  c.executer("DELETE FROM liasse_fiscale_valeurs WHERE societe_id = ? AND liasse_id IN "
             "(SELECT id FROM liasses_fiscales WHERE societe_id = ? AND exercice_id = ?)",
             {societe_id, societe_id, exercice_id});
  for (const char* table : {"liasses_fiscales", "annexes", "regularisations_fin", "revision_comments",
                            "revision_validations", "revision_justifs", "revision_commentaires",
                            "revision_pieces_jointes", "synthese_commentaires"})
    c.executer(std::string("DELETE FROM ") + table + " WHERE societe_id = ? AND exercice_id = ?", p);
  c.executer("UPDATE import_batches SET exercice_id = NULL WHERE societe_id = ? AND exercice_id = ?", p);
}

// The opening entry of `exercice`, written in the open transaction; a balance refusal becomes
// a message (database failures go on up).
std::optional<Ecriture> ecrire_an(db::Connexion& c, const Societe& societe, const Exercice& exercice,
                                  std::optional<std::string>& refus) {
  try {
    return ecrire_an_exercice(c, societe, exercice);
  } catch (const db::ErreurBase&) {
    throw;
  } catch (const std::runtime_error& e) {
    refus = e.what();
    return std::nullopt;
  }
}

std::string joindre_codes(const std::vector<Exercice>& liste) {
  std::string s;
  for (const auto& e : liste) s += (s.empty() ? "" : ", ") + e.code;
  return s;
}

}  // namespace

// ------------------------------------------------------------------ rules

bool has_an(db::Connexion& c, int64_t societe_id) {
  return c.premiere("SELECT 1 FROM ecritures e JOIN journaux j ON j.id = e.journal_id "
                    "WHERE j.societe_id = ? AND j.code = ? AND e.societe_id = ? LIMIT 1",
                    {societe_id, "AN", societe_id})
      .has_value();
}

bool exercice_est_vide(db::Connexion& c, const Exercice& exercice) {
  return !c.premiere("SELECT 1 FROM ecritures WHERE societe_id = ? AND exercice_id = ? LIMIT 1",
                     {exercice.societe_id, exercice.id})
              .has_value();
}

void promouvoir_nouvel_actif(db::Connexion& c, int64_t societe_id) {
  auto annees = exercices_par_debut(c, societe_id);
  if (annees.empty() || std::any_of(annees.begin(), annees.end(), est_actif)) return;
  // The first of those sharing the latest start.
  auto dernier = annees.begin();
  for (auto it = annees.begin(); it != annees.end(); ++it)
    if (it->date_debut > dernier->date_debut) dernier = it;
  c.executer("UPDATE exercices SET est_actif = ? WHERE id = ? AND societe_id = ?", {true, dernier->id, societe_id});
}

ApercuExercices build_exercices_preview(db::Connexion& c, const Societe& societe, std::vector<Exercice> exercices) {
  ApercuExercices a;
  a.exercices = std::move(exercices);
  a.labels = get_labels_exercices(c, societe.id);
  auto per = calculer_periode_n_moins_1(c, societe);
  a.n_moins_1_debut = per.date_debut;
  a.n_moins_1_fin = per.date_fin;
  a.est_dernier = per.est_dernier;
  a.options_cloture = per.options_cloture;
  a.peut_ajouter_n_moins_1 = per.date_debut && per.date_fin && *per.date_fin > *per.date_debut;
  return a;
}

year_month_day fin_pour_debut(const Societe& societe, year_month_day debut, bool le_jour_meme) {
  int annee = static_cast<int>(debut.year());
  auto fin = date_cloture_pour_annee(societe, annee);
  if (le_jour_meme ? fin < debut : fin <= debut) fin = date_cloture_pour_annee(societe, annee + 1);
  return fin;
}

int64_t ecritures_hors_periode(db::Connexion& c, const Exercice& exercice, year_month_day date, bool apres) {
  return c.scalaire<int64_t>(std::string("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND exercice_id = ? AND "
                                         "date_ecriture ") +
                                 (apres ? ">" : "<") + " ?",
                             {exercice.societe_id, exercice.id, date});
}

ResultatModele recalculer_exercices_apres_changement_cloture(db::Connexion& c, const Societe& societe,
                                                             std::string_view scope) {
  auto annees = exercices_par_debut(c, societe.id);
  if (annees.empty()) return ResultatModele::reussi();
  auto n = std::find_if(annees.begin(), annees.end(), est_actif);
  std::vector<bool> traite(annees.size());
  for (std::size_t i = 0; i < annees.size(); ++i)
    traite[i] = !est_cloture(annees[i]) &&
                (scope != "depuis_n" || n == annees.end() || annees[i].date_debut >= n->date_debut);

  std::vector<std::pair<year_month_day, year_month_day>> periodes;
  std::optional<year_month_day> suite;
  for (std::size_t i = 0; i < annees.size(); ++i) {
    if (!traite[i]) {
      // A year left as it is (closed, or before N) breaks the chain.
      suite.reset();
      periodes.emplace_back(annees[i].date_debut, annees[i].date_fin);
      continue;
    }
    year_month_day debut = suite.value_or(annees[i].date_debut);
    year_month_day fin = fin_pour_debut(societe, debut, false);
    periodes.emplace_back(debut, fin);
    suite = lendemain(fin);
  }

  for (std::size_t i = 0; i < annees.size(); ++i) {
    if (!traite[i]) continue;
    const auto& [debut, fin] = periodes[i];
    for (std::size_t j = 0; j < annees.size(); ++j)
      if (!traite[j] && debut <= annees[j].date_fin && annees[j].date_debut <= fin)
        return ResultatModele::refus(MESSAGE_DECOUPAGE_REFUSE);
    if (c.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND exercice_id = ? AND "
                            "(date_ecriture < ? OR date_ecriture > ?)",
                            {societe.id, annees[i].id, debut, fin}) > 0)
      return ResultatModele::refus(MESSAGE_DECOUPAGE_REFUSE);
  }
  for (std::size_t i = 0; i < annees.size(); ++i)
    if (traite[i]) ecrire_periode(c, annees[i], periodes[i].first, periodes[i].second);
  return ResultatModele::reussi();
}

// ------------------------------------------------------------------ adding years

Issue ajouter_exercice_n_moins_1(db::Connexion& c, const Societe& societe, std::string_view choix) {
  auto per = calculer_periode_n_moins_1(c, societe);
  if (!per.date_debut || !per.date_fin) return Issue::refus("Impossible de calculer la période N-.");
  year_month_day debut = *per.date_debut, fin = *per.date_fin;
  if (per.est_dernier && !per.options_cloture.empty() && choix == "etendu") debut = *societe.date_creation;
  if (fin <= debut) return Issue::refus("Impossible de calculer la période N-.");
  if (db::compter<Exercice>(c, db::Portee::societe(societe.id), "date_debut = ?", {debut}) > 0)
    return Issue::refus("Un exercice avec cette date de début existe déjà.", "warning");
  inserer_exercice(c, societe.id, debut, fin, false);
  return Issue::reussie("Exercice ajouté : " + date_fr(debut) + " → " + date_fr(fin));
}

Issue ajouter_exercice_n_plus_1(db::Connexion& c, const Societe& societe) {
  auto dernier = db::premier<Exercice>(c, db::Portee::societe(societe.id), {}, {}, "date_debut DESC, id DESC");
  if (!dernier) return Issue::refus("Aucun exercice trouvé — définissez le premier exercice.", "warning");
  year_month_day debut = lendemain(dernier->date_fin);
  year_month_day fin = fin_pour_debut(societe, debut, false);
  inserer_exercice(c, societe.id, debut, fin, false);
  return Issue::reussie("Exercice ajouté : " + date_fr(debut) + " → " + date_fr(fin));
}

Issue definir_premier_exercice(db::Connexion& c, const Societe& societe, const std::optional<std::string>& debut_texte,
                               const std::optional<std::string>& fin_texte) {
  if (db::compter<Exercice>(c, db::Portee::societe(societe.id)) > 0)
    return Issue::refus("Cette société a déjà des exercices.", "warning");
  if (!debut_texte || debut_texte->empty() || !fin_texte || fin_texte->empty())
    return Issue::refus("Dates de début et de fin obligatoires.", "warning");
  auto debut = lire_date_iso(*debut_texte), fin = lire_date_iso(*fin_texte);
  if (!debut || !fin) return Issue::refus("Dates invalides.");
  if (*fin <= *debut) return Issue::refus("La date de fin doit être postérieure à la date de début.");
  inserer_exercice(c, societe.id, *debut, *fin, true);
  return Issue::reussie("Premier exercice défini : " + date_fr(*debut) + " → " + date_fr(*fin));
}

Issue pousser_debut_exercice(db::Connexion& c, const Societe& societe) {
  auto premier = db::premier<Exercice>(c, db::Portee::societe(societe.id), {}, {}, "date_debut ASC, id ASC");
  if (!premier) return Issue::refus("Aucun exercice trouvé.", "warning");
  if (!societe.date_creation) return Issue::refus("Date de création non définie.", "warning");
  int pivot = static_cast<int>(premier->date_fin.year());
  auto precedente = date_cloture_pour_annee(societe, pivot);
  if (precedente >= premier->date_fin) precedente = date_cloture_pour_annee(societe, pivot - 1);
  year_month_day debut = std::max(lendemain(precedente), *societe.date_creation);
  if (debut >= premier->date_fin)
    return Issue::refus("Impossible de pousser : la nouvelle date dépasserait la date de fin.", "warning");
  if (debut > premier->date_debut)
    if (auto n = ecritures_hors_periode(c, *premier, debut, false)) return Issue::refus(message_ecritures_avant(n));
  ecrire_periode(c, *premier, debut, premier->date_fin);
  return Issue::reussie("Premier exercice repoussé : " + date_fr(premier->date_debut) + " → " + date_fr(debut));
}

// ------------------------------------------------------------------ deleting, changing a period

Issue supprimer_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice) {
  if (exercice.societe_id != societe_id) return Issue::refus("Exercice invalide.");
  if (!exercice_est_vide(c, exercice)) {
    auto n = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND exercice_id = ?",
                                 {societe_id, exercice.id});
    return Issue::refus("Impossible de supprimer l'exercice " + exercice.code + " : " + std::to_string(n) +
                        " écriture(s) y sont déjà comptabilisée(s).");
  }
  supprimer_rattachements(c, societe_id, exercice.id);
  db::supprimer<Exercice>(c, db::Portee::societe(societe_id), exercice.id);
  if (est_actif(exercice)) promouvoir_nouvel_actif(c, societe_id);
  if (db::compter<Exercice>(c, db::Portee::societe(societe_id)) == 0)
    return Issue::reussie("Exercice " + exercice.code +
                              " supprimé. Il n'y a plus aucun exercice sur cette société : définissez le premier "
                              "exercice ci-dessous pour continuer.",
                          "warning");
  return Issue::reussie("Exercice " + exercice.code + " supprimé.");
}

Issue modifier_periode_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice,
                                const std::optional<std::string>& debut_texte,
                                const std::optional<std::string>& fin_texte) {
  if (exercice.societe_id != societe_id) return Issue::refus("Exercice invalide.");
  auto annees = exercices_par_debut(c, societe_id);
  bool premier = !annees.empty() && annees.front().id == exercice.id;
  bool dernier = !annees.empty() && annees.back().id == exercice.id;
  if (!premier && !dernier)
    return Issue::refus(
        "Seuls le premier exercice (date de début) et le dernier exercice (date de fin) peuvent être modifiés "
        "directement. Supprimez d'abord l'exercice suivant s'il est vide.");
  year_month_day debut = exercice.date_debut, fin = exercice.date_fin;
  if (premier && debut_texte && !debut_texte->empty()) {
    auto d = lire_date_iso(*debut_texte);
    if (!d) return Issue::refus("Date de début invalide.");
    debut = *d;
  }
  if (dernier && fin_texte && !fin_texte->empty()) {
    auto f = lire_date_iso(*fin_texte);
    if (!f) return Issue::refus("Date de fin invalide.");
    fin = *f;
  }
  if (fin <= debut) return Issue::refus("La date de fin doit être postérieure à la date de début.");
  if (debut > exercice.date_debut)
    if (auto n = ecritures_hors_periode(c, exercice, debut, false)) return Issue::refus(message_ecritures_avant(n));
  if (fin < exercice.date_fin)
    if (auto n = ecritures_hors_periode(c, exercice, fin, true))
      return Issue::refus("Impossible : " + std::to_string(n) +
                          " écriture(s) de cet exercice sont datées après la nouvelle date de fin.");
  ecrire_periode(c, exercice, debut, fin);
  return Issue::reussie("Période de l'exercice " + code_exercice(debut, fin) + " modifiée.");
}

// ------------------------------------------------------------------ closing and reopening

IssueCloture cloturer_exercice(db::Connexion& c, const Societe& societe, const Exercice& exercice, bool generer_an,
                               const std::set<int64_t>& anterieurs, const AvantANouveaux& avant_a_nouveaux) {
  auto refus = [](std::string message, std::string categorie = "danger") {
    IssueCloture r;
    static_cast<Issue&>(r) = Issue::refus(std::move(message), std::move(categorie));
    return r;
  };
  if (exercice.societe_id != societe.id) return refus("Exercice invalide.");
  if (est_cloture(exercice)) return refus("Cet exercice est déjà clôturé.", "warning");
  std::optional<std::string> desequilibre;
  // What the hook posts goes into the books before the opening entries read them.
  std::string complement;
  auto avant_reports = [&](std::set<int64_t> closes) -> std::optional<std::string> {
    if (!avant_a_nouveaux) return std::nullopt;
    Issue i = avant_a_nouveaux(closes);
    if (!i.ok) return i.message;
    if (!i.message.empty()) complement = " " + i.message;
    return std::nullopt;
  };
  // A closed year's entries are final: the drafts it still holds are validated, oldest year first,
  // once everything the closing posts into it is written.
  auto valider_restantes = [&](std::vector<Exercice> annees) {
    std::stable_sort(annees.begin(), annees.end(),
                     [](const Exercice& a, const Exercice& b) { return a.date_debut < b.date_debut; });
    int64_t n = 0;
    for (const auto& a : annees) {
      ChoixValidation choix;
      choix.jusqu_au = a.date_fin;
      choix.exercice_id = a.id;
      choix.jour_ferme = false;
      n += valider_ecritures(c, societe.id, choix, aujourdhui_local()).nombre;
    }
    return n;
  };
  auto texte_validees = [](int64_t n) {
    return n > 0 ? " " + std::to_string(n) + " écriture(s) en brouillard validée(s)." : std::string();
  };

  if (!est_actif(exercice)) {
    fixer_drapeaux(c, exercice, true, false);
    if (auto m = avant_reports({exercice.id})) return refus(*m);
    bool genere = false;
    if (generer_an && !exercice_a_un_an(c, societe.id, exercice)) {
      genere = ecrire_an(c, societe, exercice, desequilibre).has_value();
      if (desequilibre) return refus(*desequilibre);
    }
    const int64_t validees = valider_restantes({exercice});
    IssueCloture r;
    r.message = "Exercice " + exercice.code + " clôturé.";
    if (genere) r.message += " Écriture d'À-Nouveaux générée sur l'exercice suivant.";
    r.message += texte_validees(validees);
    r.message += complement;
    return r;
  }

  const auto portee = db::Portee::societe(societe.id);
  auto suivant = db::premier<Exercice>(c, portee, "est_cloture = ? AND date_debut > ?", {false, exercice.date_fin},
                                       "date_debut ASC, id ASC");
  if (!suivant) return refus("Aucun exercice N+1 trouvé. Impossible de clôturer.");
  auto ouverts = db::lister<Exercice>(c, portee, "est_cloture = ? AND date_fin < ? AND id <> ?",
                                      {false, exercice.date_fin, exercice.id}, "date_debut ASC, id ASC");
  for (const auto& e : ouverts) fixer_drapeaux(c, e, true, false);
  fixer_drapeaux(c, exercice, true, false);
  c.executer("UPDATE exercices SET est_actif = ? WHERE id = ? AND societe_id = ?", {true, suivant->id, societe.id});
  // The year after N+1, unless one already starts after N+1: periods never overlap.
  if (db::compter<Exercice>(c, portee, "date_debut > ?", {suivant->date_fin}) == 0) {
    year_month_day debut = lendemain(suivant->date_fin);
    inserer_exercice(c, societe.id, debut, fin_pour_debut(societe, debut, true), false);
  }

  std::set<int64_t> closes{exercice.id};
  for (const auto& e : ouverts) closes.insert(e.id);
  if (auto m = avant_reports(closes)) return refus(*m);

  std::vector<Exercice> a_reporter;
  for (const auto& e : ouverts)
    if (anterieurs.count(e.id)) a_reporter.push_back(e);
  if (generer_an) a_reporter.push_back(exercice);
  std::stable_sort(a_reporter.begin(), a_reporter.end(),
                   [](const Exercice& a, const Exercice& b) { return a.date_debut < b.date_debut; });
  // Oldest first: each year's balances include the opening entry the year before left in it.
  int nb_generes = 0;
  for (const auto& e : a_reporter) {
    if (exercice_a_un_an(c, societe.id, e)) continue;
    if (ecrire_an(c, societe, e, desequilibre)) ++nb_generes;
    if (desequilibre) return refus(*desequilibre);
  }

  std::vector<Exercice> clos = ouverts;
  clos.push_back(exercice);
  const int64_t validees = valider_restantes(clos);
  IssueCloture r;
  r.nouvel_actif = suivant->id;
  r.message = "Exercice " + exercice.code + " clôturé. " + suivant->code + " est maintenant l'exercice actif (N).";
  if (!ouverts.empty()) r.message += " Exercice(s) antérieur(s) clôturé(s) : " + joindre_codes(ouverts) + ".";
  if (nb_generes > 0)
    r.message += " " + std::to_string(nb_generes) + " écriture(s) d'À-Nouveaux générée(s) (" +
                 joindre_codes(a_reporter) + ").";
  r.message += texte_validees(validees);
  r.message += complement;
  return r;
}

Issue declore_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice) {
  if (exercice.societe_id != societe_id) return Issue::refus("Exercice invalide.");
  if (!est_cloture(exercice)) return Issue::refus("Cet exercice est déjà ouvert.", "warning");
  const auto portee = db::Portee::societe(societe_id);
  auto lignes = c.lignes(
      "SELECT e.id, x.code, x.est_cloture FROM ecritures e JOIN journaux j ON j.id = e.journal_id "
      "JOIN exercices x ON x.id = e.exercice_id WHERE e.societe_id = ? AND j.code = ? AND e.numero_piece = ? "
      "AND e.import_batch_id IS NULL ORDER BY e.id",
      {societe_id, "AN", "AN-" + std::to_string(exercice.id)});
  for (const auto& l : lignes)
    if (l[2].comme<std::optional<bool>>().value_or(false))
      return Issue::refus("Impossible de déclôturer l'exercice " + exercice.code +
                          " : son écriture d'À-Nouveaux se trouve dans l'exercice " + l[1].comme<std::string>() +
                          ", qui est clôturé. Déclôturez d'abord cet exercice.");
  for (const auto& l : lignes) supprimer_ecriture(c, portee, l[0].comme<int64_t>());
  c.executer("UPDATE exercices SET est_cloture = ? WHERE id = ? AND societe_id = ?", {false, exercice.id, societe_id});
  std::string message = "Exercice " + exercice.code + " déclôturé.";
  if (!lignes.empty()) message += " L'écriture d'À-Nouveaux générée à la clôture a été supprimée.";
  return Issue::reussie(message);
}

}  // namespace sorvane
