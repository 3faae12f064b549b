#include "app/routes/plaquette.hpp"

#include <charconv>
#include <set>

#include "app/cadre/application.hpp"
#include "app/socle/config.hpp"
#include "app/socle/constants.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/cadre/decorators.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/rendus.hpp"
#include "app/etats/sig.hpp"
#include "app/etats/tft.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/socle/html_sur.hpp"
#include "app/immobilisations/amortissement.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/immobilisations/rapports_immo.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/liasses.hpp"
#include "app/models_societe/revision.hpp"
#include "app/societes/module_access.hpp"
#include "app/societes/page_garde.hpp"
#include "app/cadre/pages.hpp"
#include "app/pdf/html_pdf.hpp"
#include "app/plaquette/annexe.hpp"
#include "app/plaquette/graphique.hpp"
#include "app/plaquette/documents.hpp"
#include "app/plaquette/livret.hpp"
#include "app/valeurs/caracteres.hpp"
#include "app/valeurs/elision.hpp"
#include "app/securite/securite.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using web::Contexte;
using web::Reponse;

constexpr const char* MODULE_PLAQUETTE = "edition.plaquette";

std::string id_texte(int64_t id) { return std::to_string(id); }

// A query argument read as a whole number; anything else counts as absent.
std::optional<int64_t> arg_id(Contexte& ctx, const char* nom) {
  if (!ctx.req.args.contient(nom)) return std::nullopt;
  std::string t = ctx.req.args.valeur(nom);
  int64_t v = 0;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (err != std::errc() || fin != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

std::optional<Exercice> exercice_actif(Contexte& ctx, int64_t sid) {
  return db::premier<Exercice>(ctx.societe(), db::Portee::societe(sid), "est_actif = ?", {true}, "id");
}

// The fiscal year of that id when it is the société's.
std::optional<Exercice> exercice_de(Contexte& ctx, int64_t sid, std::optional<int64_t> id) {
  if (!id || *id == 0) return std::nullopt;
  auto e = db::charger<Exercice>(ctx.societe(), db::Portee::societe(sid), *id);
  if (!e || e->societe_id != sid) return std::nullopt;
  return e;
}

// A per-year document: the stored one, even empty; else, for the notes when asked, the model
// generated from the books (not stored); else the empty text.
std::string contenu_document(Contexte& ctx, int64_t sid, const std::string& type, int64_t exercice_id,
                             bool generer_si_absent = true) {
  if (auto a = annexe_de(ctx.societe(), db::Portee::societe(sid), exercice_id, type)) return a->contenu;
  if (type == "annexe" && generer_si_absent) return plaquette::generer_modele_annexe(ctx.societe(), sid, exercice_id);
  return "";
}

std::map<std::string, std::string> commentaires(Contexte& ctx, int64_t sid, int64_t exercice_id) {
  return syntheses(ctx.societe(), db::Portee::societe(sid), exercice_id);
}

Reponse vers_plaquette(Contexte& ctx, int64_t sid, std::map<std::string, std::string> args = {}) {
  args["societe_id"] = id_texte(sid);
  return web::rediriger(ctx, "plaquette.plaquette", args);
}

json refus_json(const std::string& message) { return {{"success", false}, {"error", message}}; }

// ------------------------------------------------------------------ the booklet page

const std::vector<std::pair<std::string, std::string>>& ELEMENTS() {
  static const std::vector<std::pair<std::string, std::string>> e{
      {"page_garde", "Page de garde"},
      {"bilan_cr", "Bilan et compte de résultat"},
      {"sig", "Soldes intermédiaires de gestion"},
      {"tft", "Tableau des flux de trésorerie"},
      {"graphique", "Graphique de l'exercice"},
      {"attestation", "Attestation"},
      {"synthese", "Note de synthèse"},
      {"annexe_comptable", "Annexe"},
      {"immobilisations", "Immobilisations (acquisitions et rapprochement)"},
      {"liste_immobilisations", "Liste des immobilisations"},
      {"4eme_couverture", "Table des matières en fin de plaquette"},
  };
  return e;
}

Reponse plaquette_page(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  const std::string tab = ctx.req.args.contient("tab") ? ctx.req.args.valeur("tab") : "syntheses";
  std::optional<int64_t> eid = arg_id(ctx, "exercice_id");
  if (!eid || *eid == 0) {
    auto actif = exercice_actif(ctx, sid);
    eid = actif ? std::optional<int64_t>(actif->id) : std::nullopt;
  }
  if (eid) ctx.session.fixer("plaquette_exercice_id", *eid);
  else eid = ctx.session.entier("plaquette_exercice_id");
  auto choisi = eid ? db::charger<Exercice>(ctx.societe(), db::Portee::societe(sid), *eid) : std::nullopt;
  if (choisi && choisi->societe_id != sid) choisi.reset();

  json v;
  v["societe"] = {{"id", sid}, {"raison_sociale", societe->raison_sociale}};
  json exos = json::array();
  for (const auto& e : db::lister<Exercice>(ctx.societe(), db::Portee::societe(sid), "", {}, "date_debut DESC, id DESC"))
    exos.push_back({{"id", e.id}, {"code", e.code}, {"selected", choisi && choisi->id == e.id}});
  v["exercices"] = exos;
  v["tab_active"] = tab;
  for (const char* t : {"syntheses", "attestation", "annexe", "plaquette"}) v[std::string("tab_") + t] = tab == t;
  std::map<std::string, std::string> comms;
  std::string attestation, annexe;
  const bool en_ligne = app_de(ctx).en_ligne;
  if (choisi) {
    comms = commentaires(ctx, sid, choisi->id);
    attestation = contenu_document(ctx, sid, "attestation", choisi->id);
    annexe = contenu_document(ctx, sid, "annexe", choisi->id, !en_ligne);
    v["exercice_selected"] = {{"id", choisi->id},
                              {"code", choisi->code},
                              {"date_debut", date_fr(choisi->date_debut)},
                              {"date_fin", date_fr(choisi->date_fin)}};
  } else {
    v["exercice_selected"] = nullptr;
  }
  json cycles = json::array();
  for (const auto& c : CYCLES_REVISION) {
    auto it = comms.find(std::string(c.cle));
    cycles.push_back({{"cle", c.cle},
                      {"libelle", c.libelle},
                      {"icon", c.icon},
                      {"couleur", c.couleur},
                      {"commentaire", it != comms.end() ? securite::nettoyer_html(it->second) : ""}});
  }
  v["cycles"] = cycles;
  v["synthese_commentaires"] = comms;
  v["contenu_attestation"] = securite::nettoyer_html(attestation);
  v["contenu_annexe"] = securite::nettoyer_html(annexe);
  v["charger_annexe"] = en_ligne && choisi && annexe.empty() && !annexe_de(ctx.societe(), db::Portee::societe(sid), choisi->id, "annexe");
  json elements = json::array();
  for (const auto& [cle, lib] : ELEMENTS()) elements.push_back({{"cle", cle}, {"libelle", lib}});
  v["elements"] = elements;
  json fil = json::array({{{"cle", "aucun"}, {"libelle", "Aucun"}}});
  for (const auto& [cle, t] : plaquette::FILIGRANES()) fil.push_back({{"cle", cle}, {"libelle", t}});
  v["filigranes"] = fil;
  auto url = [&](const char* ep) { return ctx.app.url_for(ep, {{"societe_id", id_texte(sid)}}); };
  v["url_export"] = url("plaquette.exporter_plaquette");
  v["url_apercu"] = url("plaquette.apercu_page_garde");
  v["url_attestation_rendu"] = url("plaquette.attestation_rendu");
  v["url_annexe_rendu"] = url("plaquette.annexe_rendu");
  v["url_synthese_rendu"] = url("plaquette.synthese_rendu");
  v["url_page"] = url("plaquette.plaquette");
  v["url_donnees"] = url("plaquette.api_donnees_societe");
  v["url_sauver"] = ctx.app.url_for("plaquette.sauvegarder_annexe");
  v["url_regenerer"] = ctx.app.url_for("plaquette.regenerer_annexe");
  v["url_sauver_synthese"] = ctx.app.url_for("plaquette.sauvegarder_synthese");
  v["url_charger_annexe"] =
      choisi ? ctx.app.url_for("plaquette.charger_annexe", {{"societe_id", id_texte(sid)}, {"exercice_id", id_texte(choisi->id)}})
             : "";
  return page(ctx, "user/plaquette.html", v, "Plaquette");
}

Reponse charger_annexe(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, sid)) return Reponse::json(refus_json("Accès non autorisé"), 403);
  auto e = exercice_de(ctx, sid, ctx.arg_entier("exercice_id"));
  if (!e) return Reponse::json(refus_json("Exercice invalide."), 404);
  std::string contenu = contenu_document(ctx, sid, "annexe", e->id);
  // `contenu_sur` is what the page may put into its editor.
  return Reponse::json({{"success", true}, {"contenu", contenu}, {"contenu_sur", securite::nettoyer_html(contenu)}});
}

// ------------------------------------------------------------------ printable pages

// The fiscal year of a printable page or of the preview: the one asked when it is the société's,
// else the active one.
std::optional<Exercice> exercice_demande_ou_actif(Contexte& ctx, int64_t sid) {
  if (auto e = exercice_de(ctx, sid, arg_id(ctx, "exercice_id"))) return e;
  return exercice_actif(ctx, sid);
}

Reponse rendu_imprimable(Contexte& ctx, const std::string& gabarit, const std::string& titre,
                         const std::function<std::vector<std::string>(const Societe&, const Exercice&)>& pages) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  auto e = exercice_demande_ou_actif(ctx, sid);
  if (!e) {
    web::flash(ctx, "Veuillez d'abord créer un exercice.", "warning");
    return vers_plaquette(ctx, sid);
  }
  json liste = json::array();
  for (const auto& p : pages(*societe, *e)) liste.push_back({{"html", securite::nettoyer_html(p)}});
  json v{{"societe", {{"id", sid}, {"raison_sociale", societe->raison_sociale}}}, {"titre", titre}, {"pages", liste}};
  return Reponse::html(ctx.app.rendre(ctx, gabarit, v));
}

Reponse attestation_rendu(Contexte& ctx) {
  return rendu_imprimable(ctx, "user/plaquette_attestation.html", "Attestation", [&](const Societe& s, const Exercice& e) {
    return std::vector<std::string>{contenu_document(ctx, s.id, "attestation", e.id)};
  });
}

Reponse annexe_rendu(Contexte& ctx) {
  return rendu_imprimable(ctx, "user/plaquette_annexe.html", "Annexe", [&](const Societe& s, const Exercice& e) {
    return plaquette::decouper_en_pages(contenu_document(ctx, s.id, "annexe", e.id));
  });
}

Reponse synthese_rendu(Contexte& ctx) {
  return rendu_imprimable(ctx, "user/plaquette_synthese.html", "Note de synthèse", [&](const Societe& s, const Exercice& e) {
    return plaquette::decouper_en_pages(plaquette::generer_html_synthese(s, &e, commentaires(ctx, s.id, e.id)));
  });
}

// ------------------------------------------------------------------ document services

// The body's société after the cabinet check; 404 for a société the company database does not
// hold (none is bound, or another one), 403 answer for another cabinet's.
std::optional<Reponse> verifier_societe(Contexte& ctx, const json& corps, int64_t& sid) {
  auto id = web::entier_json(corps, "societe_id");
  if (!id || societe_active_bindee(ctx) != *id) web::abort(404);
  sid = *id;
  if (!societe_du_cabinet(ctx, sid)) return Reponse::json(refus_json("Accès non autorisé"), 403);
  return std::nullopt;
}

// A post on a per-year document: the body, its société (cabinet-checked) and its fiscal year;
// or the refusal to answer.
struct PosteDocument {
  json corps;
  int64_t sid = 0;
  std::optional<Exercice> exercice;
  std::optional<Reponse> refus;
};

PosteDocument lire_poste_document(Contexte& ctx) {
  PosteDocument p;
  p.corps = web::lire_corps_json(ctx.req, true);
  if ((p.refus = verifier_societe(ctx, p.corps, p.sid))) return p;
  p.exercice = exercice_de(ctx, p.sid, web::entier_json(p.corps, "exercice_id"));
  if (!p.exercice) p.refus = Reponse::json(refus_json("Exercice invalide ou manquant."), 400);
  return p;
}

Reponse sauvegarder_annexe(Contexte& ctx) {
  auto p = lire_poste_document(ctx);
  if (p.refus) return *p.refus;
  std::string type = web::texte_json(p.corps, "type_document");
  if (type != "attestation" && type != "annexe") return Reponse::json(refus_json("Type de document invalide."), 400);
  auto r = enregistrer_annexe(ctx.societe(), db::Portee::societe(p.sid), p.exercice->id, type,
                              web::texte_json(p.corps, "contenu"));
  if (!r.ok) return Reponse::json(refus_json(r.message), 400);
  return Reponse::json({{"success", true}});
}

Reponse regenerer_annexe(Contexte& ctx) {
  auto p = lire_poste_document(ctx);
  if (p.refus) return *p.refus;
  std::string html = plaquette::generer_modele_annexe(ctx.societe(), p.sid, p.exercice->id);
  auto r = enregistrer_annexe(ctx.societe(), db::Portee::societe(p.sid), p.exercice->id, "annexe", html);
  if (!r.ok) return Reponse::json(refus_json(r.message), 400);
  return Reponse::json({{"success", true}, {"contenu", html}, {"contenu_sur", securite::nettoyer_html(html)}});
}

double en_nombre(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

Reponse api_donnees_societe(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return Reponse::json(refus_json("Accès non autorisé"), 403);
  std::string cabinet_nom;
  if (ctx.current_user)
    if (auto cab = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                                        ctx.current_user->cabinet_id))
      cabinet_nom = cab->nom_cabinet;
  json data{{"raison_sociale", societe->raison_sociale},
            {"adresse", societe->adresse.value_or("")},
            {"date_cloture", ""},
            {"total_bilan", 0},
            {"chiffre_affaires", 0},
            {"resultat_net", 0},
            {"cabinet_nom", cabinet_nom},
            {"ville", ""}};
  auto e = exercice_actif(ctx, sid);
  if (e) {
    data["date_cloture"] = date_fr(e->date_fin);
    try {
      auto etats = etats::compute_bilan_cr(ctx.societe(), sid, etats::PeriodeEtat{{e->id}, {}, {}}, std::nullopt);
      for (const auto& l : etats.actif)
        if (l.is_grand_total()) {
          data["total_bilan"] = en_nombre(l.net_n);
          break;
        }
      for (const auto& l : etats.cr) {
        if (l.code == "ca") data["chiffre_affaires"] = en_nombre(l.montant_n);
        if (l.is_grand_total) data["resultat_net"] = en_nombre(l.montant_n);
      }
    } catch (const std::exception& ex) {
      journal::exception("sorvane", "Erreur compute_bilan_cr dans api_donnees_societe", ex);
      return Reponse::json(refus_json("Impossible de calculer les données comptables de cette attestation."), 500);
    }
  }
  return Reponse::json({{"success", true}, {"data", data}});
}

Reponse sauvegarder_synthese(Contexte& ctx) {
  json corps = web::lire_corps_json(ctx.req, true);
  int64_t sid = 0;
  if (auto r = verifier_societe(ctx, corps, sid)) return *r;
  auto eid = web::entier_json(corps, "exercice_id");
  std::string cycle = web::texte_json(corps, "cycle_key");
  if (!eid || *eid == 0 || cycle.empty()) return Reponse::json(refus_json("Données manquantes"), 400);
  auto e = exercice_de(ctx, sid, eid);
  if (!e) return Reponse::json(refus_json("Exercice invalide"), 400);
  enregistrer_synthese(ctx.societe(), db::Portee::societe(sid), e->id, cycle, web::texte_json(corps, "commentaire"));
  return Reponse::json({{"success", true}});
}

// ------------------------------------------------------------------ cover page

std::optional<Cabinet> cabinet_courant(Contexte& ctx) {
  if (!ctx.current_user) return std::nullopt;
  return db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                              ctx.current_user->cabinet_id);
}

Reponse apercu_page_garde(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  auto e = exercice_demande_ou_actif(ctx, sid);
  auto cabinet = cabinet_courant(ctx);
  std::string modele = cabinet ? page_garde_du_cabinet(*cabinet) : modele_page_garde_defaut(Cabinet{});
  std::string contenu = plaquette::substituer_balises_societe(modele, *societe, e ? &*e : nullptr);
  json v{{"societe", {{"id", sid}, {"raison_sociale", societe->raison_sociale}}},
         {"cabinet", {{"nom_cabinet", cabinet ? cabinet->nom_cabinet : ""}}},
         {"exercice", e ? json{{"id", e->id}, {"code", e->code}} : json(nullptr)},
         {"titre", "Page de garde"},
         {"pages", json::array({{{"html", securite::nettoyer_html(contenu)}}})}};
  return Reponse::html(ctx.app.rendre(ctx, "user/page_garde_apercu.html", v));
}

// ------------------------------------------------------------------ export

// The elements of the request: the comma-separated pieces, untrimmed.
std::set<std::string> elements_demandes(Contexte& ctx) {
  std::set<std::string> r;
  std::string t = ctx.req.args.contient("elements") ? ctx.req.args.valeur("elements") : "";
  if (t.empty()) return r;
  size_t debut = 0;
  while (debut <= t.size()) {
    size_t fin = std::min(t.find(',', debut), t.size());
    r.insert(t.substr(debut, fin - debut));
    debut = fin + 1;
  }
  return r;
}

std::string html_pour_pdf(const std::string& html) {
  return pdf::html_vers_pdf(securite::nettoyer_html(html), basedir() + "/static");
}

Reponse exporter_plaquette(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  const auto elements = elements_demandes(ctx);
  const std::string filigrane = ctx.req.args.contient("filigrane") ? ctx.req.args.valeur("filigrane") : "aucun";
  auto e = exercice_de(ctx, sid, arg_id(ctx, "exercice_id"));
  if (!e) {
    web::flash(ctx, "Exercice invalide", "danger");
    return vers_plaquette(ctx, sid);
  }
  std::optional<std::string> mot_filigrane;
  if (filigrane != "aucun") {
    mot_filigrane = plaquette::texte_filigrane(filigrane);
    if (!mot_filigrane) {
      web::flash(ctx, "Filigrane inconnu : choisissez-en un dans la liste.", "danger");
      return vers_plaquette(ctx, sid, {{"tab", "plaquette"}});
    }
  }
  auto choisi = [&](const char* k) { return elements.count(k) > 0; };
  const auto societe_ed = exports::societe_edition(*societe);
  // Each statement's header names the period it prints, as its title does.
  auto identite = [&](const etats::Periode& periode) {
    etats::IdentiteEdition id;
    id.cabinet = exports::cabinet_edition(ctx);
    id.societe = societe_ed;
    id.exercice = etats::entete_periode(periode, e, {*e});
    return id;
  };
  plaquette::PiecesLivret pieces;
  auto ajouter = [&](const std::string& titre, std::optional<std::string> pdf) {
    if (!pdf) {
      journal::warning("sorvane", "Plaquette : pas de contenu pour « " + titre + " », bloc ignoré.");
      web::flash(ctx, "« " + titre + " » n'a pas pu être généré (aucune donnée) et a été omis.", "warning");
      return;
    }
    pieces.blocs.push_back({titre, std::move(*pdf)});
  };
  auto aucune_donnee = [&]() -> std::optional<std::string> {
    web::flash(ctx, "Aucune donnée à exporter", "warning");
    return std::nullopt;
  };

  // The statements, with the booklet's fiscal year as the active one.
  try {
    const std::optional<Exercice> actif = e;
    const auto opts = etats::options_periode(ctx.societe(), sid, ctx.req.args, actif);
    const int dec = edition::decimales_devise(&societe_ed);
    const std::string quoi = "Plaquette " + e->code + " " + de_nom(societe->raison_sociale);
    if (choisi("bilan_cr")) {
      auto d = etats::construire_bilan(ctx.societe(), sid, opts);
      etats::journaliser_non_repris(quoi + ", bilan", d.etats.non_repris_bilan, dec);
      etats::journaliser_non_repris(quoi + ", compte de résultat", d.etats.non_repris_cr, dec);
      auto titre = etats::titre_pdf("Bilan / Compte de résultat", d.periode, actif, societe->raison_sociale);
      ajouter("Bilan et compte de résultat", d.vide() ? aucune_donnee() : std::optional(etats::pdf_bilan(d, identite(d.periode), titre)));
    }
    if (choisi("sig")) {
      auto d = etats::construire_sig(ctx.societe(), sid, opts);
      etats::journaliser_non_repris(quoi + ", SIG", d.non_repris, dec);
      auto titre = etats::titre_pdf("Soldes intermédiaires de gestion", d.periode, actif, societe->raison_sociale);
      ajouter("Soldes intermédiaires de gestion",
              d.sig_data.empty() ? aucune_donnee() : std::optional(etats::pdf_sig(d, identite(d.periode), titre)));
    }
    if (choisi("tft")) {
      auto d = etats::construire_tft(ctx.societe(), sid, opts);
      auto titre = etats::titre_pdf("Tableau des flux de trésorerie", d.periode, actif, societe->raison_sociale);
      ajouter("Tableau des flux de trésorerie", etats::pdf_tft(d, identite(d.periode), titre));
    }
    if (choisi("graphique")) {
      const etats::Periode annee{e->date_debut, e->date_fin, {e->id}};
      ajouter("Graphique de l'exercice",
              plaquette::pdf_graphique_annee(build_graphique_annee(ctx.societe(), *societe, *e), identite(annee)));
    }
  } catch (const std::exception& ex) {
    journal::exception("sorvane", "Plaquette : erreur génération bilan/SIG/TFT", ex);
    web::flash(ctx, "Erreur lors de la génération d'un des états financiers : génération impossible (voir le journal).",
               "danger");
  }

  if (choisi("attestation")) {
    auto html = plaquette::substituer_balises_societe(contenu_document(ctx, sid, "attestation", e->id), *societe, &*e);
    if (!plaquette::sans_blancs_unicode(html).empty()) ajouter("Attestation", html_pour_pdf(html));
  }
  if (choisi("synthese")) {
    auto comms = commentaires(ctx, sid, e->id);
    if (plaquette::a_un_commentaire(comms))
      ajouter("Note de synthèse", html_pour_pdf(plaquette::generer_html_synthese(*societe, &*e, comms)));
    else
      web::flash(ctx, "« Note de synthèse » n'a pas pu être générée (aucun commentaire renseigné) et a été omise.",
                 "warning");
  }
  if (choisi("annexe_comptable")) {
    auto html = plaquette::substituer_balises_societe(contenu_document(ctx, sid, "annexe", e->id), *societe, &*e);
    if (!plaquette::sans_blancs_unicode(html).empty()) ajouter("Annexe", html_pour_pdf(html));
  }
  if (choisi("immobilisations") || choisi("liste_immobilisations")) {
    try {
      const auto p = db::Portee::societe(sid);
      immo::SelectionRapports s;
      if (choisi("liste_immobilisations")) s.etats.push_back("liste");
      if (choisi("immobilisations")) {
        s.etats.push_back("acquisitions");
        s.etats.push_back("rapprochement");
      }
      s.exercice = e;
      s.date_ref = e->date_fin;
      for (auto& f : db::lister<Immobilisation>(ctx.societe(), p, {}, {}, "compte_immo_id, date_acquisition, id"))
        (immo::est_sortie_a_date(f, s.date_ref) ? s.sorties : s.immobilisations).push_back(std::move(f));
      s.societe = *societe;
      ajouter(choisi("immobilisations") ? "Immobilisations" : "Liste des immobilisations",
              immo::pdf_immobilisations(ctx.societe(), p, s, exports::cabinet_edition(ctx), societe_ed));
    } catch (const std::exception& ex) {
      journal::exception("sorvane", "Plaquette : erreur génération immobilisations", ex);
      web::flash(ctx, "Erreur lors de la génération des immobilisations : génération impossible (voir le journal).",
                 "danger");
    }
  }
  if (pieces.blocs.empty()) {
    web::flash(ctx, "Aucun élément sélectionné n'a pu être généré.", "warning");
    return vers_plaquette(ctx, sid, {{"tab", "plaquette"}});
  }
  if (choisi("page_garde")) {
    auto cabinet = cabinet_courant(ctx);
    std::string modele = cabinet ? page_garde_du_cabinet(*cabinet) : modele_page_garde_defaut(Cabinet{});
    pieces.page_garde = html_pour_pdf(plaquette::substituer_balises_societe(modele, *societe, &*e));
  }
  pieces.table_finale = choisi("4eme_couverture");
  pieces.filigrane = mot_filigrane;
  pieces.titre = "Plaquette — " + societe->raison_sociale + " — exercice " + e->code;
  auto livret = plaquette::assembler_livret(pieces, [&] { return exports::cabinet_edition(ctx); }, &societe_ed);
  std::string nom = "Plaquette_" + premiers_caracteres(societe->raison_sociale, 30) + "_" + e->code + ".pdf";
  std::replace(nom.begin(), nom.end(), '/', '-');
  return securite::reponse_telechargement(std::move(livret.pdf), "application/pdf", nom);
}

}  // namespace

web::Blueprint bp_plaquette(SorvaneApp&) {
  web::Blueprint bp("plaquette", "/plaquette");
  bp.avant([](Contexte& ctx) -> std::optional<Reponse> {
    if (!ctx.current_user) return std::nullopt;  // the views' login check answers
    return verrouiller_module(ctx, MODULE_PLAQUETTE);
  });
  const std::string s = "/societes/<int:societe_id>";
  bp.route(s + "/plaquette", "plaquette", societe_active_required(plaquette_page));
  bp.route("/api/plaquette/annexe/<int:societe_id>/<int:exercice_id>", "charger_annexe",
           societe_active_required(charger_annexe));
  bp.route(s + "/attestation/rendu", "attestation_rendu", societe_active_required(attestation_rendu));
  bp.route(s + "/annexe/rendu", "annexe_rendu", societe_active_required(annexe_rendu));
  bp.route(s + "/synthese/rendu", "synthese_rendu", societe_active_required(synthese_rendu));
  bp.route("/api/plaquette/sauvegarder", "sauvegarder_annexe", web::login_required(sauvegarder_annexe), {"POST"});
  bp.route("/api/plaquette/regenerer-annexe", "regenerer_annexe", web::login_required(regenerer_annexe), {"POST"});
  bp.route("/api/plaquette/donnees-societe/<int:societe_id>", "api_donnees_societe",
           societe_active_required(api_donnees_societe));
  bp.route("/api/plaquette/synthese/sauvegarder", "sauvegarder_synthese", web::login_required(sauvegarder_synthese),
           {"POST"});
  bp.route(s + "/page-garde/apercu", "apercu_page_garde", societe_active_required(apercu_page_garde));
  bp.route(s + "/exporter", "exporter_plaquette", societe_active_required(exporter_plaquette));
  enregistrer_lien_module(MODULE_PLAQUETTE, "plaquette.plaquette");
  return bp;
}

}  // namespace sorvane::routes
