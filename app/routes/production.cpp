#include "app/routes/production.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "app/cadre/application.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/models/production.hpp"
#include "app/pdf/moteur.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/production/resume.hpp"
#include "app/production/tableau.hpp"
#include "app/sauvegardes/sauvegarde.hpp"
#include "app/securite/comptes.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/valeurs/nombres.hpp"

namespace sorvane::routes {

using nlohmann::json;
using namespace production;

namespace {

ParametresProduction parametres(web::Contexte& ctx) {
  const auto cabinet = ctx.current_user->cabinet_id;
  if (auto p = db::premier<ParametresProduction>(ctx.central(), db::Portee::cabinet(cabinet))) return *p;
  ParametresProduction p;
  p.cabinet_id = cabinet;
  return p;
}

// What the page asked: the filter, the collaborator, the column sorted and its direction.
// A whole number typed in a form field (the house's reader); none and its refusal otherwise.
std::optional<int64_t> entier_lu(std::string_view texte, int64_t min, int64_t max, std::string_view libelle,
                                 std::string& erreur) {
  const auto lu = nombres::lire(texte, nombres::entier(min, max), libelle);
  if (!lu.valeur) {
    erreur = lu.erreur.empty() ? std::string("« ") + std::string(libelle) + " » : obligatoire." : lu.erreur;
    return std::nullopt;
  }
  return std::stoll(lu.valeur->arrondi(0, Arrondi::demi_haut).texte());
}

// A query argument made of digits only, within [0, max].
std::optional<int64_t> argument(const std::string& texte, int64_t max) {
  int64_t v = 0;
  auto [fin, err] = std::from_chars(texte.data(), texte.data() + texte.size(), v);
  if (texte.empty() || err != std::errc() || fin != texte.data() + texte.size() || v < 0 || v > max) return std::nullopt;
  return v;
}

struct Demande {
  Filtre filtre = Filtre::Tous;
  std::optional<int64_t> collaborateur;
  std::size_t tri = 0;
  bool descendant = false;
};

Demande demande(web::Contexte& ctx) {
  Demande d;
  const auto& a = ctx.req.args;
  const auto f = a.valeur("filtre");
  if (f == "retard") d.filtre = Filtre::EnRetard;
  else if (f == "semaine") d.filtre = Filtre::CetteSemaine;
  d.collaborateur = argument(a.valeur("collaborateur"), INT64_MAX);
  if (auto n = argument(a.valeur("tri"), static_cast<int64_t>(NB_COLONNES) - 1)) d.tri = static_cast<std::size_t>(*n);
  d.descendant = a.valeur("ordre") == "desc";
  return d;
}

struct Donnees {
  std::vector<LigneTableau> lignes;
  ParametresProduction parametres;
  std::vector<Utilisateur> utilisateurs;  // the cabinet's active users, for the collaborator filter
  std::string sauvegarde;                 // the last backup (desktop) or export of the package (on-line)
};

// The sociétés a user may enter: all the cabinet's active ones for an administrator, else those
// he was given.
std::vector<SocieteRegistry> societes_de(web::Contexte& ctx, const Utilisateur& u) {
  const auto p = db::Portee::cabinet(u.cabinet_id);
  if (u.is_admin) return db::lister<SocieteRegistry>(ctx.central(), p, "actif = ?", {true}, "nom_affichage, id");
  return db::lister<SocieteRegistry>(
      ctx.central(), p, "actif = ? AND id IN (SELECT societe_id FROM societe_utilisateurs WHERE utilisateur_id = ?)",
      {true, u.id}, "nom_affichage, id");
}

std::string derniere_sauvegarde(web::Contexte& ctx) {
  auto& app = app_de(ctx);
  if (!app.en_ligne) {
    const auto dossier = app.config.value("LOCAL_DATA_DIR", std::string());
    const auto r = sauvegarde::lire_reglages(dossier);
    if (!r.derniere_reussite) return "Dernière sauvegarde du cabinet : aucune";
    return "Dernière sauvegarde du cabinet : " +
           comptes::date_heure_fr(Horodatage{std::chrono::seconds{*r.derniere_reussite}});
  }
  auto e = db::premier<JournalAudit>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), "action = ?",
                                     {std::string("export.cabinet_local")}, "cree_le DESC, id DESC");
  if (!e) return "Dernier export du dossier du cabinet : aucun";
  return "Dernier export du dossier du cabinet : " + comptes::date_heure_fr(e->cree_le);
}

Donnees donnees(web::Contexte& ctx, const Demande& d) {
  const auto& u = *ctx.current_user;
  const auto p = db::Portee::cabinet(u.cabinet_id);
  auto& c = ctx.central();
  Donnees r;
  r.parametres = parametres(ctx);
  r.sauvegarde = derniere_sauvegarde(ctx);
  r.utilisateurs = db::lister<Utilisateur>(c, p, "actif = ?", {true}, "nom, prenom, id");
  auto societes = societes_de(ctx, u);
  if (d.collaborateur) {
    auto it = std::find_if(r.utilisateurs.begin(), r.utilisateurs.end(),
                           [&](const Utilisateur& x) { return x.id == *d.collaborateur; });
    if (it == r.utilisateurs.end()) societes.clear();
    else if (!it->is_admin) {
      std::set<int64_t> siennes;
      for (const auto& s : societes_de(ctx, *it)) siennes.insert(s.id);
      std::erase_if(societes, [&](const SocieteRegistry& s) { return !siennes.count(s.id); });
    }
  }
  auto resumes = db::lister<TableauProduction>(c, p);
  // The summaries read from the books; one marked to be read again (its books written since, a
  // restore, a move between modes) shows as not computed until it is.
  std::map<int64_t, const TableauProduction*> par_societe;
  // A summary whose DGI closure is a month before the last one ended (and settled) was read in
  // an earlier month: the month ended since is looked at now.
  const auto mois_clos = production::mois_clos(aujourdhui_local());
  const auto a_jour = [&](const TableauProduction& t) {
    return t.calcule_le && (!t.facturation || t.cloture_ecarts > 0 || t.cloture_mois == mois_clos);
  };
  // (Read by this request: shown as read, though one that a write under way may change stays
  // marked.)
  std::set<int64_t> relues_ici;
  const auto indexer = [&] {
    par_societe.clear();
    for (const auto& t : resumes)
      if (a_jour(t) || relues_ici.count(t.societe_id)) par_societe[t.societe_id] = &t;
  };
  indexer();
  // A société never summed up here or written since (or just restored, moved between modes, older
  // than the board, or read in an earlier month) is read again, and its row kept; those left to
  // the background reader show as being read again, never with the figures they had.
  std::vector<int64_t> a_lire;
  std::vector<const TableauProduction*> lues;
  for (const auto& s : societes)
    if (auto it = par_societe.find(s.id); it == par_societe.end()) a_lire.push_back(s.id);
    else lues.push_back(it->second);
  for (const auto id : resumes_depasses(ctx, lues)) a_lire.push_back(id);
  std::set<int64_t> en_relecture;
  if (!a_lire.empty()) {
    en_relecture = relire(ctx, a_lire, relues_ici);
    resumes = db::lister<TableauProduction>(c, p);
    indexer();
    for (const auto id : en_relecture) par_societe.erase(id);
  }
  const auto journaux = db::lister<TableauProductionJournal>(c, p, "", {}, "societe_id, code, id");
  const auto echeances = db::lister<EcheanceProduction>(c, p, "faite = ?", {false}, "date_echeance, id");
  std::map<int64_t, std::string> noms;
  for (const auto& x : db::lister<Utilisateur>(c, p)) noms[x.id] = x.nom_complet();

  std::map<int64_t, std::set<std::string>> bloques;  // the viewer's, per société
  for (const auto& t : resumes) {
    auto j = json::parse(t.modules_bloques, nullptr, false);
    std::set<std::string> cles;
    if (j.is_object() && j.contains(std::to_string(u.id)))
      for (const auto& k : j[std::to_string(u.id)])
        if (k.is_string()) cles.insert(k.get<std::string>());
    bloques[t.societe_id] = etendre_blocages(cles);
  }
  Liens liens;
  liens.url = [&](const std::string& endpoint, const std::map<std::string, std::string>& v) {
    return ctx.app.a_endpoint(endpoint) ? ctx.app.url_for(endpoint, v) : std::string();
  };
  liens.peut_voir = [&](int64_t societe_id, const std::string& module) {
    if (u.is_admin) return true;
    const auto& b = bloques[societe_id];
    return peut_voir_cle(module, u, [&]() -> const std::set<std::string>& { return b; });
  };
  const auto aujourdhui = aujourdhui_local();
  for (const auto& s : societes) {
    SourceLigne src;
    src.societe_id = s.id;
    src.nom = s.nom_affichage;
    if (auto it = par_societe.find(s.id); it != par_societe.end()) {
      src.resume = it->second;
      if (it->second->derniere_saisie_par)
        if (auto n = noms.find(*it->second->derniere_saisie_par); n != noms.end()) src.saisie_par = n->second;
    }
    for (const auto& j : journaux)
      if (j.societe_id == s.id) src.journaux.push_back(&j);
    for (const auto& e : echeances)
      if (e.societe_id == s.id) src.echeances.push_back(&e);
    r.lignes.push_back(construire_ligne(src, r.parametres.jour_tva, aujourdhui, liens));
    if (en_relecture.count(s.id)) r.lignes.back().cellules[1].parties = {{"En cours de relecture", ""}};
  }
  filtrer_et_trier(r.lignes, d.filtre, d.tri, d.descendant);
  return r;
}

// The page's address with the request's choices, one of them changed.
std::string adresse(web::Contexte& ctx, const std::string& endpoint, std::map<std::string, std::string> choix,
                    const std::map<std::string, std::string>& changes) {
  for (const auto& [k, v] : changes) choix[k] = v;
  std::erase_if(choix, [](const auto& kv) { return kv.second.empty(); });
  return ctx.app.url_for(endpoint, choix);
}

std::map<std::string, std::string> choix_de(web::Contexte& ctx) {
  std::map<std::string, std::string> c;
  for (const char* k : {"filtre", "collaborateur", "tri", "ordre"}) c[k] = ctx.req.args.valeur(k);
  return c;
}

web::Reponse tableau(web::Contexte& ctx) {
  const auto d = demande(ctx);
  auto r = donnees(ctx, d);
  const auto choix = choix_de(ctx);
  json colonnes = json::array();
  for (std::size_t i = 0; i < NB_COLONNES; ++i) {
    const bool actif = d.tri == i;
    const std::string ordre = actif && !d.descendant ? "desc" : "asc";
    colonnes.push_back({{"libelle", COLONNES[i]},
                        {"url", adresse(ctx, "production.tableau", choix, {{"tri", std::to_string(i)}, {"ordre", ordre}})},
                        {"actif", actif},
                        {"descendant", actif && d.descendant}});
  }
  json lignes = json::array();
  for (const auto& l : r.lignes) {
    json cellules = json::array();
    for (const auto& c : l.cellules) {
      json parties = json::array();
      for (const auto& p : c.parties) parties.push_back({{"texte", p.texte}, {"url", p.url}, {"rouge", p.rouge}});
      cellules.push_back({{"parties", parties}});
    }
    lignes.push_back({{"societe_id", l.societe_id}, {"en_retard", l.en_retard}, {"cellules", cellules}});
  }
  json filtres = json::array();
  for (const auto& [cle, libelle] : std::vector<std::pair<std::string, std::string>>{
           {"", "Toutes"}, {"retard", "En retard"}, {"semaine", "À faire cette semaine"}})
    filtres.push_back({{"libelle", libelle},
                       {"url", adresse(ctx, "production.tableau", choix, {{"filtre", cle}})},
                       {"actif", choix.at("filtre") == cle}});
  json collaborateurs = json::array();
  for (const auto& x : r.utilisateurs)
    collaborateurs.push_back({{"id", x.id}, {"nom", x.nom_complet()},
                              {"choisi", d.collaborateur == x.id}});
  const bool admin = ctx.current_user->is_admin;
  json v = {{"colonnes", colonnes},
            {"lignes", lignes},
            {"aucune", lignes.empty()},
            {"filtres", filtres},
            {"filtre", choix.at("filtre")},
            {"tri", choix.at("tri")},
            {"ordre", choix.at("ordre")},
            {"collaborateurs", collaborateurs},
            {"sauvegarde", r.sauvegarde},
            {"jour_tva", r.parametres.jour_tva},
            {"jour_tva_defaut", JOUR_TVA_PAR_DEFAUT},
            {"accueil_tableau", r.parametres.accueil_tableau},
            {"admin", admin},
            {"url_tableau", ctx.app.url_for("production.tableau")},
            {"url_liste", ctx.app.url_for("societes.dashboard", {{"liste", "1"}})},
            {"url_calendrier", ctx.app.url_for("production.calendrier")},
            {"url_actualiser", ctx.app.url_for("production.actualiser")},
            {"url_xlsx", adresse(ctx, "production.export_xlsx", choix, {})},
            {"url_pdf", adresse(ctx, "production.export_pdf", choix, {})}};
  return page(ctx, "user/production.html", v, "Tableau de production");
}

exports::TableauListe liste(const Donnees& r) {
  exports::TableauListe t;
  for (const auto* c : COLONNES) t.entetes.emplace_back(c);
  for (const auto& l : r.lignes) {
    std::vector<std::string> ligne;
    for (const auto& c : l.cellules) {
      std::string texte;
      for (const auto& p : c.parties) texte += (texte.empty() ? "" : "\n") + p.texte + (p.rouge ? " (en retard)" : "");
      ligne.push_back(texte);
    }
    t.lignes.push_back(std::move(ligne));
  }
  return t;
}

web::Reponse export_xlsx(web::Contexte& ctx) {
  const auto r = donnees(ctx, demande(ctx));
  auto octets = exports::classeur_liste("Tableau de production", liste(r),
                                        {28, 20, 22, 14, 16, 28, 28, 34, 30, 14, 30, 28});
  return exports::telechargement(std::move(octets), "tableau_de_production.xlsx",
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

web::Reponse export_pdf(web::Contexte& ctx) {
  const auto r = donnees(ctx, demande(ctx));
  auto cabinet = exports::cabinet_edition(ctx);
  auto octets = exports::pdf_liste(cabinet, edition::SocieteEdition{}, "Tableau de production", liste(r),
                                   {26, 20, 20, 16, 18, 26, 24, 30, 26, 14, 26, 24}, 0, {}, false, r.sauvegarde,
                                   "landscape");
  return exports::telechargement(std::move(octets), "tableau_de_production.pdf", "application/pdf");
}

// The cabinet's calendar: the VAT day of the following month, the first page.
web::Reponse calendrier(web::Contexte& ctx) {
  const auto& f = ctx.req.form;
  std::string erreur;
  const auto jour = entier_lu(f.valeur("jour_tva"), 1, 31, "Jour de dépôt de la TVA", erreur);
  if (!jour) {
    web::flash(ctx, erreur, "danger");
    return web::rediriger(ctx, "production.tableau");
  }
  auto p = parametres(ctx);
  p.jour_tva = static_cast<int>(*jour);
  p.accueil_tableau = f.valeur("accueil_tableau") == "oui";
  auto& c = ctx.central();
  c.commencer();
  if (p.id) db::mettre_a_jour(c, db::Portee::cabinet(p.cabinet_id), p);
  else db::inserer(c, db::Portee::cabinet(p.cabinet_id), p);
  c.valider();
  web::flash(ctx, "Calendrier du cabinet enregistré.", "success");
  return web::rediriger(ctx, "production.tableau");
}

web::Reponse actualiser(web::Contexte& ctx) {
  int n = 0, echecs = 0;
  for (const auto& s : societes_de(ctx, *ctx.current_user)) (actualiser_societe(ctx, s.id) ? n : echecs)++;
  web::flash(ctx, std::to_string(n) + " société(s) relue(s)" + (echecs ? ", " + std::to_string(echecs) + " illisible(s)." : "."),
             echecs ? "warning" : "success");
  return web::rediriger(ctx, "production.tableau");
}

// The société of the URL among those the user may enter, or none.
std::optional<SocieteRegistry> societe_permise(web::Contexte& ctx) {
  const auto id = ctx.arg_entier("societe_id");
  for (auto& s : societes_de(ctx, *ctx.current_user))
    if (id && s.id == *id) return s;
  return std::nullopt;
}

// A société's own calendar: its VAT day, the cabinet's other dates for it.
web::Reponse echeances(web::Contexte& ctx) {
  auto s = societe_permise(ctx);
  if (!s) return refus_cabinet(ctx);
  const auto p = db::Portee::cabinet(s->cabinet_id);
  auto& c = ctx.central();
  auto resume = db::premier<TableauProduction>(c, p, "societe_id = ?", {s->id});
  json liste = json::array();
  const auto aujourdhui = aujourdhui_local();
  for (const auto& e : db::lister<EcheanceProduction>(c, p, "societe_id = ?", {s->id}, "date_echeance, id")) {
    Echeance x;
    x.date = e.date_echeance;
    dater(x, aujourdhui);
    liste.push_back({{"id", e.id}, {"libelle", e.libelle}, {"date", date_fr(e.date_echeance)}, {"faite", e.faite},
                     {"en_retard", x.en_retard && !e.faite},
                     {"url_faite", ctx.app.url_for("production.echeance_faite", {{"echeance_id", std::to_string(e.id)}})},
                     {"url_supprimer",
                      ctx.app.url_for("production.supprimer_echeance", {{"echeance_id", std::to_string(e.id)}})}});
  }
  const auto saisie = ctx.session.texte("production_saisie");
  json v = {{"societe", {{"id", s->id}, {"nom", s->nom_affichage}}},
            {"echeances", liste},
            {"aucune", liste.empty()},
            {"admin", ctx.current_user->is_admin},
            {"jour_tva", resume && resume->jour_tva ? std::to_string(*resume->jour_tva) : std::string()},
            {"jour_tva_cabinet", parametres(ctx).jour_tva},
            {"saisie", saisie ? json::parse(*saisie, nullptr, false) : json::object()},
            {"url_ajouter", ctx.app.url_for("production.ajouter_echeance", {{"societe_id", std::to_string(s->id)}})},
            {"url_jour", ctx.app.url_for("production.jour_tva_societe", {{"societe_id", std::to_string(s->id)}})},
            {"url_tableau", ctx.app.url_for("production.tableau")}};
  ctx.session.retirer("production_saisie");
  return page(ctx, "user/production_echeances.html", v, "Échéances — " + s->nom_affichage);
}

web::Reponse vers_echeances(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "production.echeances", {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse ajouter_echeance(web::Contexte& ctx) {
  auto s = societe_permise(ctx);
  if (!s) return refus_cabinet(ctx);
  const auto& f = ctx.req.form;
  const std::string libelle = sans_blancs(f.valeur("libelle"));
  const auto date = db::texte_vers_date(f.valeur("date_echeance"));
  std::string refus;
  if (libelle.empty() || libelle.size() > 200) refus = "« Libellé » : obligatoire, 200 caractères au plus.";
  else if (!date) refus = "« Date limite » : une date (JJ/MM/AAAA).";
  if (!refus.empty()) {
    ctx.session.fixer("production_saisie",
                      json{{"libelle", f.valeur("libelle")}, {"date_echeance", f.valeur("date_echeance")}}.dump());
    web::flash(ctx, refus, "danger");
    return vers_echeances(ctx, s->id);
  }
  EcheanceProduction e;
  e.cabinet_id = s->cabinet_id;
  e.societe_id = s->id;
  e.libelle = libelle;
  e.date_echeance = *date;
  e.cree_par_id = ctx.current_user->id;
  auto& c = ctx.central();
  c.commencer();
  db::inserer(c, db::Portee::cabinet(s->cabinet_id), e);
  c.valider();
  web::flash(ctx, "Échéance ajoutée.", "success");
  return vers_echeances(ctx, s->id);
}

// The due date of the URL in the user's cabinet, on a société he may enter.
std::optional<EcheanceProduction> echeance_permise(web::Contexte& ctx) {
  auto e = db::charger<EcheanceProduction>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                                           *ctx.arg_entier("echeance_id"));
  if (!e) return std::nullopt;
  for (const auto& s : societes_de(ctx, *ctx.current_user))
    if (s.id == e->societe_id) return e;
  return std::nullopt;
}

web::Reponse echeance_faite(web::Contexte& ctx) {
  auto e = echeance_permise(ctx);
  if (!e) return refus_cabinet(ctx);
  e->faite = !e->faite;
  auto& c = ctx.central();
  c.commencer();
  db::mettre_a_jour(c, db::Portee::cabinet(e->cabinet_id), *e);
  c.valider();
  return vers_echeances(ctx, e->societe_id);
}

web::Reponse supprimer_echeance(web::Contexte& ctx) {
  auto e = echeance_permise(ctx);
  if (!e) return refus_cabinet(ctx);
  auto& c = ctx.central();
  c.commencer();
  db::supprimer<EcheanceProduction>(c, db::Portee::cabinet(e->cabinet_id), e->id);
  c.valider();
  web::flash(ctx, "Échéance supprimée.", "success");
  return vers_echeances(ctx, e->societe_id);
}

web::Reponse jour_tva_societe(web::Contexte& ctx) {
  auto s = societe_permise(ctx);
  if (!s) return refus_cabinet(ctx);
  const std::string texte = sans_blancs(ctx.req.form.valeur("jour_tva"));
  std::optional<int64_t> jour;
  if (!texte.empty()) {
    std::string erreur;
    jour = entier_lu(texte, 1, 31, "Jour de dépôt de la TVA", erreur);
    if (!jour) {
      web::flash(ctx, erreur, "danger");
      return vers_echeances(ctx, s->id);
    }
  }
  auto& c = ctx.central();
  c.commencer();
  // The row exists once the société was read; a société never read gets it at its first summary.
  const auto n = c.executer("UPDATE tableau_production SET jour_tva = ? WHERE cabinet_id = ? AND societe_id = ?",
                            {jour, s->cabinet_id, s->id});
  c.valider();
  if (n == 0) web::flash(ctx, "Ouvrez d'abord le tableau de production, qui lit cette société.", "warning");
  else web::flash(ctx, "Jour de dépôt de la TVA enregistré.", "success");
  return vers_echeances(ctx, s->id);
}

}  // namespace

bool accueil_tableau_de_production(web::Contexte& ctx) {
  if (!ctx.current_user) return false;
  auto p = db::premier<ParametresProduction>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id));
  return p && p->accueil_tableau;
}

web::Blueprint bp_production(SorvaneApp&) {
  web::Blueprint bp("production");
  bp.route("/production", "tableau", web::login_required(tableau));
  bp.route("/production/tableau.xlsx", "export_xlsx", web::login_required(export_xlsx));
  bp.route("/production/tableau.pdf", "export_pdf", web::login_required(export_pdf));
  bp.route("/production/calendrier", "calendrier", admin_required(calendrier), {"POST"});
  bp.route("/production/actualiser", "actualiser", admin_required(actualiser), {"POST"});
  bp.route("/production/societes/<int:societe_id>/echeances", "echeances", web::login_required(echeances));
  bp.route("/production/societes/<int:societe_id>/echeances/ajouter", "ajouter_echeance",
           admin_required(ajouter_echeance), {"POST"});
  bp.route("/production/societes/<int:societe_id>/jour-tva", "jour_tva_societe", admin_required(jour_tva_societe),
           {"POST"});
  bp.route("/production/echeances/<int:echeance_id>/faite", "echeance_faite", admin_required(echeance_faite), {"POST"});
  bp.route("/production/echeances/<int:echeance_id>/supprimer", "supprimer_echeance",
           admin_required(supprimer_echeance), {"POST"});
  return bp;
}

}  // namespace sorvane::routes
