#include "app/routes/periodes.hpp"

#include <charconv>

#include "app/cadre/decorators.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/socle/horloge.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;

// What was typed in a refused unlocking, kept in the session for the page to show it again.
constexpr const char* CLE_SAISIE = "periodes_saisie";

web::Reponse vers_liste(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "periodes.liste", {{"societe_id", std::to_string(societe_id)}});
}

// A month typed "AAAA-MM" (the month field of the forms): its first day, or none.
std::optional<std::chrono::year_month_day> mois_saisi(const std::string& texte) {
  if (texte.size() != 7 || texte[4] != '-') return std::nullopt;
  int a = 0, m = 0;
  if (std::from_chars(texte.data(), texte.data() + 4, a).ptr != texte.data() + 4) return std::nullopt;
  if (std::from_chars(texte.data() + 5, texte.data() + 7, m).ptr != texte.data() + 7) return std::nullopt;
  if (a < 1 || m < 1 || m > 12) return std::nullopt;
  return std::chrono::year{a} / std::chrono::month{static_cast<unsigned>(m)} / std::chrono::day{1};
}

std::string texte_mois(std::chrono::year_month_day d) {
  char t[8];
  std::snprintf(t, sizeof t, "%04d-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
  return t;
}

std::string nom_utilisateur(web::Contexte& ctx, std::optional<int64_t> id) {
  auto u = utilisateur_central(ctx.central(), id);
  if (!u) return id ? "Utilisateur supprimé" : "—";
  std::string n = sans_blancs(u->prenom + " " + u->nom);
  return n.empty() ? u->email : n;
}

// The page of the locked months, and where the aid of the declarations sends back after a lock.
web::Reponse liste(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  // A refused unlocking comes back with its reason in the field of its month.
  json saisie = ctx.session.prendre(CLE_SAISIE);
  if (!saisie.is_object()) saisie = json::object();
  const std::string mois_saisi_texte = saisie.value("mois", ""), motif_saisi = saisie.value("motif", "");
  json mois = json::array();
  for (const auto& v : periodes_verrouillees(c, p, societe_id))
    mois.push_back({{"mois", texte_mois(v.mois)},
                    {"nom", nom_du_mois(v.mois)},
                    {"le", v.verrouille_le ? horloge::date_heure_benin(*v.verrouille_le) : ""},
                    {"par", nom_utilisateur(ctx, v.utilisateur_id)},
                    {"origine", v.origine.value_or("") == "declaration" ? "Annexe TVA/AIB déposée" : "Manuel"},
                    {"motif", texte_mois(v.mois) == mois_saisi_texte ? motif_saisi : ""}});
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"mois", mois},
            {"aucun", mois.empty()},
            {"est_admin", ctx.current_user->is_admin},
            {"saisie_mois", mois_saisi_texte}};
  return page(ctx, "user/periodes_verrouillees.html", v, "Périodes verrouillées");
}

web::Reponse verrouiller(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const auto& f = ctx.req.form;
  const bool depuis_declaration = f.valeur("origine") == "declaration";
  auto retour = [&]() {
    if (!depuis_declaration) return vers_liste(ctx, societe_id);
    std::map<std::string, std::string> args{{"societe_id", std::to_string(societe_id)}};
    for (const char* k : {"type", "annee", "mois_num"})
      if (!f.valeur(k).empty()) args[std::string(k) == "mois_num" ? "mois" : k] = f.valeur(k);
    return web::rediriger(ctx, "declarations.index", args);
  };
  auto mois = mois_saisi(f.valeur("mois"));
  if (!mois) {
    web::flash(ctx, "Le champ « Mois » doit être un mois (AAAA-MM).", "danger");
    return retour();
  }
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  c.commencer();
  auto r = verrouiller_mois(c, p, societe_id, *mois, ctx.id_utilisateur, depuis_declaration ? "declaration" : "manuel");
  if (!r.ok) {
    c.annuler();
    web::flash(ctx, r.message, "warning");
    return retour();
  }
  c.valider();
  journal_audit::journaliser(ctx, "periode.verrouillee", societe->raison_sociale + " — " + nom_du_mois(*mois));
  web::flash(ctx, "Le mois de " + nom_du_mois(*mois) + " est verrouillé : ses écritures ne peuvent plus être ajoutées, "
                  "modifiées ni supprimées.", "success");
  return retour();
}

web::Reponse deverrouiller(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  if (!ctx.current_user->is_admin) {
    web::flash(ctx, "Seul un administrateur du cabinet peut déverrouiller un mois.", "danger");
    return vers_liste(ctx, societe_id);
  }
  const auto& f = ctx.req.form;
  const std::string motif = sans_blancs(f.valeur("motif"));
  auto mois = mois_saisi(f.valeur("mois"));
  auto refuser = [&](const std::string& message) {
    ctx.session.fixer(CLE_SAISIE, json{{"mois", f.valeur("mois")}, {"motif", f.valeur("motif")}});
    web::flash(ctx, message, "danger");
    return vers_liste(ctx, societe_id);
  };
  if (!mois) return refuser("Le champ « Mois » doit être un mois (AAAA-MM).");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  c.commencer();
  auto r = deverrouiller_mois(c, p, societe_id, *mois, motif);
  if (!r.ok) {
    c.annuler();
    return refuser(r.message);
  }
  c.valider();
  journal_audit::journaliser(ctx, "periode.deverrouillee", societe->raison_sociale + " — " + nom_du_mois(*mois),
                             nlohmann::ordered_json{{"mois", texte_mois(*mois)}, {"motif", motif}});
  web::flash(ctx, "Le mois de " + nom_du_mois(*mois) + " est déverrouillé.", "success");
  return vers_liste(ctx, societe_id);
}

// A stored value of the history as users read it: amounts the house way, dates in French,
// accounts and journals by their number and code.
std::string valeur_lisible(db::Connexion& c, const db::Portee& p, const std::string& champ,
                           const std::optional<std::string>& v) {
  if (!v) return "—";
  if (champ == "debit" || champ == "credit" || champ == "montant") {
    int64_t centimes = 0;
    if (std::from_chars(v->data(), v->data() + v->size(), centimes).ec == std::errc()) return fmt_m(Montant::depuis_centimes(centimes));
    return *v;
  }
  auto id = [&]() -> std::optional<int64_t> {
    int64_t n = 0;
    if (std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc()) return std::nullopt;
    return n;
  };
  if (champ == "date_ecriture" || champ == "echeance") {
    if (auto d = db::texte_vers_date(*v)) return date_fr(*d);
    return *v;
  }
  if (champ == "compte_id" || champ == "compte_debit_id" || champ == "compte_credit_id") {
    if (auto n = id())
      if (auto k = db::charger<Compte>(c, p, *n)) return k->numero + " " + k->libelle;
  }
  if (champ == "journal_id") {
    if (auto n = id())
      if (auto j = db::charger<Journal>(c, p, *n)) return j->code;
  }
  if (champ == "ecriture_id") return "écriture interne " + *v;
  return *v;
}

std::string libelle_champ(const std::string& champ) {
  static const std::map<std::string, std::string> noms{
      {"date_ecriture", "Date"},    {"journal_id", "Journal"},    {"numero_piece", "N° de pièce"},
      {"libelle", "Libellé"},       {"compte_debit_id", "Compte débité"}, {"compte_credit_id", "Compte crédité"},
      {"montant", "Montant"},       {"ecriture_id", "Écriture"},  {"compte_id", "Compte"},
      {"piece_1", "Pièce 1"},       {"piece_2", "Pièce 2"},       {"debit", "Débit"},
      {"credit", "Crédit"},         {"echeance", "Échéance"}};
  auto it = noms.find(champ);
  return it == noms.end() ? champ : it->second;
}

// The history of one entry: who, when, which field, before → after.
web::Reponse historique(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const int64_t ecriture_id = *ctx.arg_entier("ecriture_id");
  auto e = db::charger<Ecriture>(c, p, ecriture_id);
  auto lignes = historique_de_ecriture(c, p, ecriture_id);
  if (!e && lignes.empty()) web::abort(404);
  static const std::map<std::string, std::string> operations{
      {"creation", "Création"}, {"modification", "Modification"}, {"suppression", "Suppression"}};
  json rangs = json::array();
  for (const auto& h : lignes) {
    const std::string champ = h.champ.value_or("");
    rangs.push_back({{"quand", h.date_changement ? horloge::date_heure_benin(*h.date_changement) : ""},
                     {"qui", nom_utilisateur(ctx, h.utilisateur_id)},
                     {"operation", operations.count(h.operation) ? operations.at(h.operation) : h.operation},
                     {"objet", h.ligne_id ? "Ligne " + std::to_string(*h.ligne_id) : std::string("Écriture")},
                     {"champ", libelle_champ(champ)},
                     {"avant", valeur_lisible(c, p, champ, h.avant)},
                     {"apres", valeur_lisible(c, p, champ, h.apres)}});
  }
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"nom", e ? json(nom_ecriture(*e)) : json()},
            {"libelle", e ? e->libelle : std::string("écriture supprimée")},
            {"date", e ? date_fr(e->date_ecriture) : ""},
            {"rangs", rangs},
            {"vide", rangs.empty()}};
  return page(ctx, "user/historique_ecriture.html", v, "Historique de l'écriture");
}

}  // namespace

web::Blueprint bp_periodes(SorvaneApp&) {
  web::Blueprint bp("periodes");
  const std::string base = "/societes/<int:societe_id>/periodes-verrouillees";
  bp.route(base, "liste", societe_active_required(liste));
  bp.route(base + "/verrouiller", "verrouiller", societe_active_required(verrouiller), {"POST"});
  bp.route(base + "/deverrouiller", "deverrouiller", societe_active_required(deverrouiller), {"POST"});
  bp.route("/societes/<int:societe_id>/ecritures/<int:ecriture_id>/historique", "historique",
           societe_active_required(historique));
  return bp;
}

}  // namespace sorvane::routes
