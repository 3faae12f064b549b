// The page of the open société (its card, its fiscal years with their labels, the monthly grid
// of one year and the finance summary of the current one) and the operations on its fiscal
// years: adding the year before or after, defining the first one, pushing its start, deleting
// an empty year, changing the period of the first or last year, closing (with its lettering step,
// a page of its own before the opening is made) and reopening.
//
// Each operation runs in one company transaction that the view commits only when the rule
// accepted it, so that a refusal changes nothing; the registry's summary is refreshed after
// that commit.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/avances/regularisations.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/lettrage_cloture.hpp"
#include "app/comptabilite/regles_exercices.hpp"
#include "app/societes/registre.hpp"
#include "app/routes/societes.hpp"
#include "app/routes/etats_commun.hpp"
#include "app/comptabilite/graphique_annee.hpp"
#include "app/comptabilite/tableau_societe.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/revision/cycles_revision.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using std::chrono::year_month_day;

std::string id_texte(int64_t id) { return std::to_string(id); }
std::string date_ou_vide(const std::optional<year_month_day>& d) { return d ? date_fr(*d) : ""; }

json carte_societe(const Societe& s) {
  json lignes = json::array();
  auto ajouter = [&](const std::string& libelle, const std::string& valeur) {
    if (!valeur.empty()) lignes.push_back({{"libelle", libelle}, {"valeur", valeur}});
  };
  std::string forme = s.forme_juridique.value_or("");
  if (auto f = registre::forme_juridique(forme)) forme = f->libelle;
  ajouter("N° de dossier", s.numero_dossier.value_or(""));
  ajouter("Forme juridique", forme);
  ajouter("IFU", s.ifu.value_or(""));
  ajouter("RCCM", s.registre_commerce.value_or(""));
  ajouter("N° employeur CNSS", s.n_cnss.value_or(""));
  ajouter("Activité", s.activite.value_or(""));
  ajouter("Adresse", s.adresse.value_or(""));
  ajouter("Pays", s.pays.value_or(""));
  ajouter("Contacts", s.contacts.value_or(""));
  ajouter("Date de création", date_ou_vide(s.date_creation));
  int mois = s.mois_cloture_exercice.value_or(12);
  if (mois >= 1 && mois <= 12)
    ajouter("Clôture de l'exercice",
            std::to_string(s.date_cloture_exercice.value_or(31)) + " " + std::string(registre::MOIS_FR[mois]));
  ajouter("Devise", s.devise.value_or(""));
  if (s.capital_social) ajouter("Capital social", montant_societe(*s.capital_social, decimales(s)));
  if (s.nombre_parts) ajouter("Nombre de parts", std::to_string(*s.nombre_parts));
  return lignes;
}

json grille_json(const GrilleTaches& g) {
  auto ligne = [](const LigneTaches& l) { return json{{"label", l.label}, {"total", l.total}, {"mois", l.mois}}; };
  json journaux = json::array();
  for (const auto& j : g.journaux) journaux.push_back(ligne(j));
  return {{"mois_labels", g.mois_labels}, {"ecriture", ligne(g.ecriture)}, {"journaux", journaux},
          {"aucune_ecriture", g.ecriture.total == 0}};
}

// The amounts follow the rule of the statements (whole francs for the CFA franc), said on the card.
json finances_json(const FinancesSociete& f, const Societe& societe) {
  const int dec = decimales(societe);
  auto en_texte = [dec](Montant m) { return montant_societe(m, dec); };
  json comptes = json::array();
  for (const auto& t : f.comptes_tresorerie) {
    // « 66,1 % », the French way; an overdraft has no share.
    const std::string part = t.solde > Montant{} ? std::to_string(t.part_dixiemes / 10) + "," +
                                                       std::to_string(t.part_dixiemes % 10) + "\u00A0%"
                                                 : "—";
    comptes.push_back({{"numero", t.numero},
                       {"libelle", t.libelle},
                       {"solde", en_texte(t.solde)},
                       {"negatif", t.solde < Montant{}},
                       {"derniere_date", date_fr(t.derniere_date)},
                       {"pourcentage", t.pourcentage},
                       {"pourcentage_texte", part},
                       {"couleur", t.couleur}});
  }
  return {{"exercice", {{"id", f.exercice.id}, {"code", f.exercice.code}}},
          {"total_tresorerie", en_texte(f.total_tresorerie)},
          {"comptes_tresorerie", comptes},
          {"aucune_tresorerie", comptes.empty()},
          {"total_charges", en_texte(f.total_charges)},
          {"total_produits", en_texte(f.total_produits)},
          {"resultat_periode", en_texte(f.resultat_periode)},
          {"resultat_negatif", f.resultat_periode < Montant{}},
          {"solde_fournisseurs", en_texte(f.solde_fournisseurs)},
          {"solde_clients", en_texte(f.solde_clients)},
          {"mention_arrondi", mention_arrondi(societe)}};
}

json exercice_court(const std::optional<Exercice>& e) {
  if (!e) return nullptr;
  return {{"id", e->id}, {"code", e->code}};
}

// The year of the société's grid: the one the query asks for (`exercice_id`), else the active
// one, else the one that starts last; none without a year.
std::optional<Exercice> exercice_de_la_grille(web::Contexte& ctx, const std::vector<Exercice>& exercices,
                                              const std::optional<Exercice>& exercice_actif) {
  std::optional<Exercice> exercice_taches;
  if (auto demande = ctx.req.args.get("exercice_id")) {
    const std::string& t = *demande;
    if (!t.empty() && t.size() <= 18 && std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      int64_t id = std::stoll(t);
      for (const auto& e : exercices)
        if (id != 0 && e.id == id) exercice_taches = e;
    }
  }
  if (!exercice_taches) exercice_taches = exercice_actif;
  if (!exercice_taches && !exercices.empty()) exercice_taches = exercices.back();
  return exercice_taches;
}

// The review cycles of the year with an account not validated, their labels joined by commas.
std::string cycles_non_revus(db::Connexion& c, int64_t societe_id, int64_t exercice_id, revision::LecturesCycles& lectures) {
  std::string r;
  for (const auto& cycle : revision::construire_donnees_cycles(c, societe_id, exercice_id, "", &lectures).cycles) {
    auto en_attente = [](const std::vector<revision::ItemCompte>& items) {
      return std::any_of(items.begin(), items.end(), [](const auto& i) { return i.validation != "valide"; });
    };
    if (en_attente(cycle.bilan) || en_attente(cycle.resultat)) r += (r.empty() ? "" : ", ") + cycle.libelle;
  }
  return r;
}

json associes_json(db::Connexion& c, const db::Portee& portee) {
  json associes = json::array();
  for (const auto& a : db::lister<Associe>(c, portee, "", {}, "id"))
    associes.push_back({{"nom", a.nom},
                        {"prenom", a.prenom.value_or("")},
                        {"qualite", a.qualite.value_or("")},
                        {"nombre_parts", a.nombre_parts.value_or(0)},
                        {"date_entree", date_ou_vide(a.date_entree)},
                        {"date_sortie", date_ou_vide(a.date_sortie)}});
  return associes;
}

// The link of each month of the year's chart: the trial balance of that month's entries of the
// year, when the user may open it; none otherwise.
template <class Graphique>
std::vector<std::string> liens_graphique(web::Contexte& ctx, int64_t societe_id, const Graphique& graphique,
                                         int64_t exercice_id) {
  std::vector<std::string> liens;
  if (!ctx.app.a_endpoint("etats.editions_balance") || !peut_voir_module(ctx, "edition.etat_balance", societe_id))
    return liens;
  const std::string balance = ctx.app.url_for("etats.editions_balance", {{"societe_id", id_texte(societe_id)}});
  for (const auto& m : graphique.mois) {
    using namespace std::chrono;
    const year_month_day debut{year{m.annee}, month{m.mois}, day{1}};
    const year_month_day fin{year_month_day_last{year{m.annee}, month_day_last{month{m.mois}}}};
    liens.push_back(balance + "?exercices=" + id_texte(exercice_id) + "&date_debut=" + db::date_vers_texte(debut) +
                    "&date_fin=" + db::date_vers_texte(fin));
  }
  return liens;
}

// The page's rows of the fiscal years, and the earlier years left open that the active one's
// closing names.
struct ExercicesDeLaPage {
  json liste = json::array();
  json anterieurs = json::array();
};

ExercicesDeLaPage exercices_de_la_page(web::Contexte& ctx, db::Connexion& c, const Societe& societe,
                                       const std::vector<Exercice>& exercices,
                                       const std::optional<Exercice>& exercice_actif, const auto& labels,
                                       bool parametrer, revision::LecturesCycles& lectures) {
  ExercicesDeLaPage r;
  json& anterieurs = r.anterieurs;
  json& liste = r.liste;
  const bool admin = ctx.current_user->is_admin;
  const std::string sid = id_texte(societe.id);
  auto url_exercice = [&](const char* vue, int64_t id) {
    return ctx.app.url_for(std::string("societes.") + vue, {{"societe_id", sid}, {"exercice_id", id_texte(id)}});
  };
  for (std::size_t i = 0; i < exercices.size(); ++i) {
    const auto& e = exercices[i];
    const bool actif = exercice_actif && e.id == exercice_actif->id;
    const bool cloture = e.est_cloture.value_or(false);
    if (exercice_actif && !actif && e.date_fin < exercice_actif->date_fin && !cloture)
      anterieurs.push_back({{"id", e.id}, {"code", e.code}});
    // The closing's confirmation names the review cycles left with an account not validated.
    const std::string non_revus = admin && !cloture ? cycles_non_revus(c, societe.id, e.id, lectures) : std::string();
    liste.push_back({{"id", e.id},
                     {"code", e.code},
                     {"label", get_exercice_label(e.id, labels)},
                     {"date_debut", date_fr(e.date_debut)},
                     {"date_fin", date_fr(e.date_fin)},
                     {"date_debut_iso", db::date_vers_texte(e.date_debut)},
                     {"date_fin_iso", db::date_vers_texte(e.date_fin)},
                     {"est_actif", actif},
                     {"est_cloture", cloture},
                     {"est_premier", i == 0},
                     {"est_dernier", i + 1 == exercices.size()},
                     {"modifiable", parametrer && (i == 0 || i + 1 == exercices.size())},
                     {"peut_supprimer", parametrer},
                     {"peut_cloturer", admin && !cloture},
                     {"cycles_non_revus", non_revus},
                     {"peut_declore", admin && cloture},
                     {"url_grille", ctx.app.url_for("societes.voir_societe", {{"societe_id", sid}}) +
                                        "?exercice_id=" + id_texte(e.id)},
                     {"url_cloturer", url_exercice("cloturer_exercice", e.id)},
                     {"url_declore", url_exercice("declore_exercice", e.id)},
                     {"url_supprimer", url_exercice("supprimer_exercice", e.id)},
                     {"url_modifier_periode", url_exercice("modifier_periode_exercice", e.id)}});
  }
  for (auto& e : liste) e["anterieurs"] = e["est_actif"].get<bool>() ? anterieurs : json::array();
  return r;
}

web::Reponse voir_societe(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const auto portee = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  auto societe = charger_ou_404<Societe>(c, portee, societe_id);
  auto registry = registre::registry_ou_404(ctx, societe_id);
  if (!registry || !registre::utilisateur_a_acces_registry(ctx, *registry, *ctx.current_user)) {
    web::flash(ctx, "Vous n'avez pas accès à cette société.", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }

  auto exercices = db::lister<Exercice>(c, portee, {}, {}, "date_debut ASC, id ASC");
  auto exercice_actif = db::premier<Exercice>(c, portee, "est_actif = ?", {true});
  auto labels = get_labels_exercices(c, societe_id);
  auto apercu = build_exercices_preview(c, societe, exercices);
  bool peut_pousser = !exercices.empty() && societe.date_creation && exercices.front().date_debut < *societe.date_creation;

  ctx.session.fixer("societe_id", societe_id);
  if (exercice_actif) ctx.session.fixer("exercice_id", exercice_actif->id);

  const auto exercice_taches = exercice_de_la_grille(ctx, exercices, exercice_actif);
  // The year's monthly movements and the chart, read once for its summary, its chart and its review;
  // with the movements of the other open years, whose reviews the closing confirmations name.
  const bool admin = ctx.current_user->is_admin;
  std::optional<LecturesAnnee> lues;
  std::map<int64_t, std::vector<MouvementMoisCompte>> mois_des_annees;
  if (exercice_taches) {
    std::vector<int64_t> annees{exercice_taches->id};
    if (admin)
      for (const auto& e : exercices)
        if (!e.est_cloture.value_or(false) && e.id != exercice_taches->id) annees.push_back(e.id);
    mois_des_annees = lire_mouvements_annees(c, societe_id, annees);
    lues = lire_annee(c, societe_id, std::move(mois_des_annees[exercice_taches->id]));
  }
  std::optional<GrilleTaches> taches;
  if (exercice_taches) taches = build_taches(c, societe, *exercice_taches);
  // The summary follows the year the page shows, never the calendar year of the clock.
  auto finances = build_finances_dashboard(c, societe, exercice_taches, lues ? &*lues : nullptr);

  std::optional<Exercice> prec, suiv;
  if (exercice_taches)
    for (std::size_t i = 0; i < exercices.size(); ++i)
      if (exercices[i].id == exercice_taches->id) {
        if (i > 0) prec = exercices[i - 1];
        if (i + 1 < exercices.size()) suiv = exercices[i + 1];
      }

  const std::string sid = id_texte(societe_id);
  const bool parametrer = peut_parametrer_societe(ctx, societe_id);
  // The open years' reviews share their reads: a year is N of one and N-1 or N+1 of another.
  revision::LecturesCycles lectures;
  if (lues) {
    lectures.plan = &lues->plan;
    if (auto annee = revision::annee_des_mois(*exercice_taches, lues->mois))
      lectures.annees.emplace(exercice_taches->id, std::move(*annee));
    // Every open year was read, those without movements included.
    for (const auto& e : exercices)
      if (admin && !e.est_cloture.value_or(false) && e.id != exercice_taches->id)
        if (auto annee = revision::annee_des_mois(e, mois_des_annees[e.id])) lectures.annees.emplace(e.id, std::move(*annee));
  }
  auto [liste, anterieurs] =
      exercices_de_la_page(ctx, c, societe, exercices, exercice_actif, labels, parametrer, lectures);
  json options = json::array();
  for (const auto& [fin, libelle] : apercu.options_cloture)
    options.push_back({{"fin", date_fr(fin)}, {"libelle", libelle}, {"etendu", libelle.starts_with("Premier exercice étendu")}});

  const json associes = associes_json(c, portee);

  auto url = [&](const char* vue) { return ctx.app.url_for(std::string("societes.") + vue, {{"societe_id", sid}}); };
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}}},
            {"registry", {{"id", registry->id}, {"nom_affichage", registry->nom_affichage}}},
            {"carte", carte_societe(societe)},
            {"exercices", liste},
            {"aucun_exercice", liste.empty()},
            {"exercice_actif", exercice_court(exercice_actif)},
            {"peut_parametrer", parametrer},
            {"peut_ajouter_n_moins_1", parametrer && apercu.peut_ajouter_n_moins_1},
            {"n_moins_1_debut", date_ou_vide(apercu.n_moins_1_debut)},
            {"n_moins_1_fin", date_ou_vide(apercu.n_moins_1_fin)},
            {"est_dernier", apercu.est_dernier},
            {"options_cloture", options},
            {"a_options_cloture", !options.empty()},
            {"peut_pousser", parametrer && peut_pousser},
            {"premier_exercice_id", exercices.empty() ? json(nullptr) : json(exercices.front().id)},
            {"dernier_exercice_id", exercices.empty() ? json(nullptr) : json(exercices.back().id)},
            {"exercices_anterieurs_non_clotures", anterieurs},
            {"taches", taches ? grille_json(*taches) : json(nullptr)},
            {"exercice_taches", exercice_court(exercice_taches)},
            {"exercice_prec", exercice_court(prec)},
            {"exercice_suiv", exercice_court(suiv)},
            {"url_prec", prec ? json(url("voir_societe") + "?exercice_id=" + id_texte(prec->id)) : json(nullptr)},
            {"url_suiv", suiv ? json(url("voir_societe") + "?exercice_id=" + id_texte(suiv->id)) : json(nullptr)},
            {"finances", finances ? finances_json(*finances, societe) : json(nullptr)},
            {"est_admin", admin},
            {"associes", associes},
            {"a_associes", !associes.empty()},
            {"url_quitter", ctx.app.url_for("societes.quitter_societe")},
            {"url_acces", url("gerer_acces_societe")},
            {"url_modifier", url("modifier_societe")},
            {"url_ajouter_n_moins_1", url("ajouter_exercice_n_moins_1")},
            {"url_ajouter_n_plus_1", url("ajouter_exercice_n_plus_1")},
            {"url_definir_premier", url("definir_premier_exercice")},
            {"url_pousser", url("pousser_debut_exercice")}};
  if (exercice_taches) {
    // Each month opens the trial balance of that month's entries of the year.
    const auto graphique = build_graphique_annee(c, societe, *exercice_taches, lues ? &*lues : nullptr);
    const auto liens = liens_graphique(ctx, societe_id, graphique, exercice_taches->id);
    const int dec = decimales(societe);
    v["graphique_svg"] = svg_graphique_annee(graphique, liens, [dec](Montant m) { return montant_societe(m, dec); });
    v["graphique_liens"] = !liens.empty();
  }
  if (ctx.app.a_endpoint("plan_comptable.plan_comptable") && peut_voir_module(ctx, "parametres.plan_comptable", societe_id))
    v["url_plan_comptable"] = ctx.app.url_for("plan_comptable.plan_comptable", {{"societe_id", sid}});
  if (ctx.app.a_endpoint("validation.validation") && peut_voir_module(ctx, "tenue.saisie", societe_id))
    v["url_validation"] = ctx.app.url_for("validation.validation", {{"societe_id", sid}});
  return page(ctx, "user/societe_detail.html", v, societe.raison_sociale);
}

// ------------------------------------------------------------------ operations

web::Reponse vers_la_page(web::Contexte& ctx, const Issue& r) {
  web::flash(ctx, r.message, r.categorie);
  return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", id_texte(*ctx.arg_entier("societe_id"))}});
}

void rafraichir_resume(web::Contexte& ctx, int64_t societe_id) {
  auto societe = db::charger<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  auto registry = registre::registry_ou_404(ctx, societe_id);
  if (societe && registry) registre::rafraichir_resume_registry(ctx, *registry, *societe);
}

// Runs `operation` in one company transaction, committed only when it is accepted.
template <class F>
auto dans_une_transaction(web::Contexte& ctx, F&& operation) {
  auto& c = ctx.societe();
  c.commencer();
  try {
    auto r = operation(c);
    if (r.ok) c.valider();
    else c.annuler();
    return r;
  } catch (...) {
    c.annuler();
    throw;
  }
}

// An operation on the société: 404 without its card; the summary refreshed when asked.
web::Vue operation_societe(std::function<Issue(web::Contexte&, db::Connexion&, const Societe&)> op, bool rafraichir) {
  return [op = std::move(op), rafraichir](web::Contexte& ctx) {
    const int64_t societe_id = *ctx.arg_entier("societe_id");
    auto societe = charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
    auto r = dans_une_transaction(ctx, [&](db::Connexion& c) { return op(ctx, c, societe); });
    if (r.ok && rafraichir) rafraichir_resume(ctx, societe_id);
    return vers_la_page(ctx, r);
  };
}

// The fiscal year of the URL, whichever société it belongs to (the rules refuse another
// société's), or 404.
Exercice exercice_de_l_url(web::Contexte& ctx) {
  return charger_ou_404<Exercice>(ctx.societe(), db::Portee::sans_filtre("année désignée par l'adresse"),
                                  *ctx.arg_entier("exercice_id"));
}

web::Reponse supprimer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto exercice = exercice_de_l_url(ctx);
  auto r = dans_une_transaction(ctx, [&](db::Connexion& c) { return supprimer_exercice(c, societe_id, exercice); });
  if (r.ok) rafraichir_resume(ctx, societe_id);
  return vers_la_page(ctx, r);
}

web::Reponse modifier_periode(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto exercice = exercice_de_l_url(ctx);
  auto r = dans_une_transaction(ctx, [&](db::Connexion& c) {
    return modifier_periode_exercice(c, societe_id, exercice, ctx.req.form.get("nouvelle_date_debut"),
                                     ctx.req.form.get("nouvelle_date_fin"));
  });
  return vers_la_page(ctx, r);
}

// The reversals due on the first day of a next year (avances), as an outcome of the year page.
Issue extournes_a_l_ouverture(db::Connexion& c, int64_t societe_id, const std::set<int64_t>& closes) {
  auto r = avances::extourner_a_l_ouverture(c, societe_id, closes);
  return r.ok ? Issue::reussie(r.message) : Issue::refus(r.message);
}

std::set<int64_t> ids_du_formulaire(web::Contexte& ctx, const std::string& champ) {
  std::set<int64_t> ids;
  for (const auto& v : ctx.req.form.toutes(champ))
    if (!v.empty() && v.size() <= 18 && std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      ids.insert(std::stoll(v));
  return ids;
}

// The pairs a lettering page lists at most; the others come once these are lettered.
constexpr int64_t PAIRES_MONTREES = 200;

// The earlier years ticked for the closing, carried by the lettering step's address as "12,13";
// what is not a list of ids reads as none.
std::string liste_ids(const std::set<int64_t>& ids) {
  std::string r;
  for (int64_t id : ids) r += (r.empty() ? "" : ",") + std::to_string(id);
  return r;
}
std::set<int64_t> ids_de_liste(const std::string& texte) {
  std::set<int64_t> ids;
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    const std::size_t fin = std::min(texte.find(',', debut), texte.size());
    const std::string v = texte.substr(debut, fin - debut);
    if (!v.empty() && v.size() <= 18 && std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      ids.insert(std::stoll(v));
    debut = fin + 1;
  }
  return ids;
}

// The year of the URL when the lettering step may run on it: the société's, still open. The
// refusal otherwise, as the closing words it.
std::optional<Issue> refus_lettrage(const Exercice& exercice, int64_t societe_id) {
  if (exercice.societe_id != societe_id) return Issue::refus("Exercice invalide.");
  if (exercice.est_cloture.value_or(false)) return Issue::refus("Cet exercice est déjà clôturé.", "warning");
  return std::nullopt;
}

web::Reponse vers_lettrage(web::Contexte& ctx, int64_t exercice_id, const std::set<int64_t>& anterieurs) {
  std::map<std::string, std::string> v{{"societe_id", id_texte(*ctx.arg_entier("societe_id"))},
                                       {"exercice_id", id_texte(exercice_id)}};
  if (!anterieurs.empty()) v["anterieurs"] = liste_ids(anterieurs);
  return web::rediriger(ctx, "societes.lettrage_cloture", v);
}

json ligne_json(const LigneALettrer& l) {
  return {{"date", date_fr(l.date)}, {"piece", l.piece}, {"libelle", l.libelle},
          {"debit", l.debit == Montant{} ? "" : fmt_m(l.debit)}, {"credit", l.credit == Montant{} ? "" : fmt_m(l.credit)}};
}

// The lettering step of a closing that carries the year forward: the third-party lines that
// settle each other, offered ticked, with the closing's choices kept for its buttons. A page of
// its own, so that it can be read again; the lettering is posted to it.
web::Reponse lettrage_cloture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  auto exercice = exercice_de_l_url(ctx);
  if (auto refus = refus_lettrage(exercice, societe_id)) return vers_la_page(ctx, *refus);
  const auto offre =
      offre_lettrage_cloture(ctx.societe(), societe_id, exercice.date_debut, exercice.date_fin, PAIRES_MONTREES);
  json comptes = json::array(), paires = json::array(), choix = json::array();
  for (const auto& g : offre.groupes) {
    json j = {{"choix", g.choix()}, {"numero", g.numero}, {"libelle", g.libelle}, {"montant", fmt_m(g.montant)},
              {"nb_lignes", g.nb_lignes}};
    if (g.compte_entier) {
      comptes.push_back(j);
      continue;
    }
    j["debit"] = ligne_json(g.lignes.at(0));
    j["credit"] = ligne_json(g.lignes.at(1));
    paires.push_back(j);
  }
  const std::set<int64_t> anterieurs = ids_de_liste(ctx.req.args.valeur("anterieurs"));
  for (int64_t id : anterieurs) choix.push_back(id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"exercice", {{"code", exercice.code}, {"debut", date_fr(exercice.date_debut)}, {"fin", date_fr(exercice.date_fin)}}},
            {"comptes", comptes},
            {"paires", paires},
            {"a_comptes", !comptes.empty()},
            {"a_paires", !paires.empty()},
            {"a_lettrer", !offre.groupes.empty()},
            {"non_montres", offre.non_montres},
            {"a_non_montres", offre.non_montres > 0},
            {"anterieurs", choix},
            {"url_lettrer", ctx.req.chemin},
            {"url_cloturer", ctx.app.url_for("societes.cloturer_exercice", {{"societe_id", id_texte(societe.id)},
                                                                             {"exercice_id", id_texte(exercice.id)}})},
            {"url_societe", ctx.app.url_for("societes.voir_societe", {{"societe_id", id_texte(societe.id)}})}};
  return page(ctx, "user/cloture_lettrage.html", v, "Clôturer l'exercice " + exercice.code);
}

std::vector<ChoixLettrage> choix_du_formulaire(web::Contexte& ctx) {
  std::vector<ChoixLettrage> r;
  for (const auto& v : ctx.req.form.toutes("lettrer"))
    if (auto c = lire_choix(v)) r.push_back(*c);
  return r;
}

std::string bilan_texte(const BilanLettrage& b) {
  std::string m = std::to_string(b.lettres) + " groupe(s) de lignes de tiers lettré(s).";
  if (b.ecartes > 0)
    m += " " + std::to_string(b.ecartes) +
         " choix écarté(s) : leurs lignes ne se compensent plus (déjà lettrées, modifiées ou supprimées).";
  return m;
}

// The closing as the company page and the lettering step post it; `choix` lettered first, in the
// same transaction.
web::Reponse executer_cloture(web::Contexte& ctx, const Exercice& exercice, bool generer_an,
                              const std::set<int64_t>& anterieurs, const std::vector<ChoixLettrage>& choix) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  BilanLettrage bilan;
  auto r = dans_une_transaction(ctx, [&](db::Connexion& c) {
    if (exercice.societe_id == societe_id && !exercice.est_cloture.value_or(false) && !choix.empty())
      bilan = lettrer_choix(c, societe_id, exercice.date_debut, exercice.date_fin, choix);
    return cloturer_exercice(c, societe, exercice, generer_an, anterieurs, [&](const std::set<int64_t>& closes) {
      return extournes_a_l_ouverture(c, societe_id, closes);
    });
  });
  if (r.ok && (bilan.lettres > 0 || bilan.ecartes > 0)) r.message += " " + bilan_texte(bilan);
  if (r.ok) {
    if (r.nouvel_actif) {
      ctx.session.fixer("exercice_id", *r.nouvel_actif);
      ctx.session.retirer("revision_ref_exercice_id");
    }
    rafraichir_resume(ctx, societe_id);
  }
  return vers_la_page(ctx, r);
}

// The choices posted to the lettering step: lettered alone (back to the step, which then lists
// what is left), or lettered and the year closed with the opening entries.
web::Reponse lettrer_avant_cloture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto exercice = exercice_de_l_url(ctx);
  if (auto refus = refus_lettrage(exercice, societe_id)) return vers_la_page(ctx, *refus);
  const std::set<int64_t> anterieurs = ids_du_formulaire(ctx, "generer_an_anterieurs");
  const auto choix = choix_du_formulaire(ctx);
  if (ctx.req.form.valeur("action") == "lettrer_cloturer") return executer_cloture(ctx, exercice, true, anterieurs, choix);
  if (choix.empty()) {
    web::flash(ctx, "Cochez au moins un groupe de lignes à lettrer.", "warning");
    return vers_lettrage(ctx, exercice.id, anterieurs);
  }
  BilanLettrage bilan;
  dans_une_transaction(ctx, [&](db::Connexion& c) {
    bilan = lettrer_choix(c, societe_id, exercice.date_debut, exercice.date_fin, choix);
    return Issue::reussie("");
  });
  web::flash(ctx, bilan_texte(bilan), bilan.ecartes > 0 ? "warning" : "success");
  return vers_lettrage(ctx, exercice.id, anterieurs);
}

web::Reponse cloturer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  auto exercice = exercice_de_l_url(ctx);
  const bool generer_an = ctx.req.form.get("generer_an") == std::optional<std::string>("on");
  const std::set<int64_t> anterieurs = ids_du_formulaire(ctx, "generer_an_anterieurs");
  // Carrying the year forward goes first through its lettering step when lines there settle
  // each other; the step's own buttons say it was seen.
  if (generer_an && ctx.req.form.valeur("tiers_vus") != "1" && !refus_lettrage(exercice, societe_id) &&
      !offre_lettrage_cloture(ctx.societe(), societe_id, exercice.date_debut, exercice.date_fin, 1).groupes.empty())
    return vers_lettrage(ctx, exercice.id, anterieurs);
  return executer_cloture(ctx, exercice, generer_an, anterieurs, {});
}

web::Reponse declore(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto exercice = exercice_de_l_url(ctx);
  auto r = dans_une_transaction(ctx, [&](db::Connexion& c) { return declore_exercice(c, societe_id, exercice); });
  if (r.ok) rafraichir_resume(ctx, societe_id);
  return vers_la_page(ctx, r);
}

}  // namespace

void ajouter_routes_exercices(web::Blueprint& bp) {
  bp.route("/societes/<int:societe_id>", "voir_societe", societe_active_required(voir_societe));
  const std::string base = "/societes/<int:societe_id>/exercices/";
  const std::set<std::string> post{"POST"};
  // Adding, changing and deleting a year ask for the right to change the société; closing and
  // reopening stay the administrators'.
  bp.route(base + "ajouter-n-moins-1", "ajouter_exercice_n_moins_1",
           parametres_societe_required(operation_societe(
               [](web::Contexte& ctx, db::Connexion& c, const Societe& s) {
                 return ajouter_exercice_n_moins_1(c, s, ctx.req.form.valeur("choix_premier_exercice"));
               },
               true)),
           post);
  bp.route(base + "ajouter-n-plus-1", "ajouter_exercice_n_plus_1",
           parametres_societe_required(operation_societe(
               [](web::Contexte&, db::Connexion& c, const Societe& s) {
                 // The reversals a closing could not post for want of this year.
                 auto r = ajouter_exercice_n_plus_1(c, s);
                 if (!r.ok) return r;
                 auto ext = extournes_a_l_ouverture(c, s.id, {});
                 if (!ext.ok) return ext;
                 if (!ext.message.empty()) r.message += " " + ext.message;
                 return r;
               },
               true)),
           post);
  bp.route(base + "definir-premier", "definir_premier_exercice",
           parametres_societe_required(operation_societe(
               [](web::Contexte& ctx, db::Connexion& c, const Societe& s) {
                 return definir_premier_exercice(c, s, ctx.req.form.get("exercice_n_debut"),
                                                 ctx.req.form.get("exercice_n_fin"));
               },
               true)),
           post);
  bp.route(base + "pousser-debut", "pousser_debut_exercice",
           parametres_societe_required(operation_societe(
               [](web::Contexte&, db::Connexion& c, const Societe& s) { return pousser_debut_exercice(c, s); }, false)),
           post);
  bp.route(base + "<int:exercice_id>/supprimer", "supprimer_exercice", parametres_societe_required(supprimer), post);
  bp.route(base + "<int:exercice_id>/modifier-periode", "modifier_periode_exercice",
           parametres_societe_required(modifier_periode), post);
  bp.route(base + "<int:exercice_id>/cloturer", "cloturer_exercice",
           societe_active_required(admin_required(cloturer)), post);
  bp.route(base + "<int:exercice_id>/cloturer/lettrage", "lettrage_cloture",
           societe_active_required(admin_required(lettrage_cloture)));
  bp.route(base + "<int:exercice_id>/cloturer/lettrage", "lettrer_avant_cloture",
           societe_active_required(admin_required(lettrer_avant_cloture)), post);
  bp.route(base + "<int:exercice_id>/declore", "declore_exercice", societe_active_required(admin_required(declore)),
           post);
}

}  // namespace sorvane::routes
