/*
 * Shows what customers or suppliers owe at a given date, split by age, exports that table as PDF
 * or Excel, and prepares, prints and records the reminder letters sent to customers. A request
 * first passes the blueprint's login and module check; the handler then obtains the société
 * through societe_du_cabinet, reads the date, and asks the revision code for the figures. The
 * reminder page, the preview, the recording and the reprint all draw their figures from
 * donnees_relance, so the screen, the letter and the stored amount follow one rule. No figure is
 * kept between requests: links carry the date and the level, and each handler computes again. A
 * reminder is written by enregistrer alone, inside a transaction.
 */
#include "app/routes/balance_agee.hpp"

#include "app/cadre/decorators.hpp"
#include "app/cadre/idempotence.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/etats/periode.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/relances.hpp"
#include "app/revision/balance_agee.hpp"
#include "app/revision/balance_agee_editions.hpp"
#include "app/routes/revision.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/societes/module_access.hpp"

#include <filesystem>

namespace sorvane::routes {

namespace {

using nlohmann::json;
using std::chrono::year_month_day;
namespace rv = revision;

const char* const MESSAGE_DATE = "Le champ « Date » doit être une date (jj/mm/aaaa).";

db::Portee portee(int64_t societe_id) { return db::Portee::societe(societe_id); }

// This text goes into the links as `date` and comes back through etats::parse_date, so the two
// must keep agreeing on the format. It is also part of the download names.
std::string iso(year_month_day d) { return db::date_vers_texte(d); }

// The date the pages open on: today when a fiscal year holds it, else the last day of the
// review's reference year (or of the société's active one).
year_month_day date_par_defaut(web::Contexte& ctx, int64_t societe_id) {
  const auto aujourdhui = aujourdhui_local();
  // Today wins even when the review is working on another fiscal year; the reference year counts
  // only if no fiscal year holds today.
  if (rv::exercice_de_la_date(ctx.societe(), portee(societe_id), societe_id, aujourdhui)) return aujourdhui;
  if (auto id = ref_exercice_id_courant(ctx, societe_id))
    if (auto ex = db::charger<Exercice>(ctx.societe(), portee(societe_id), *id)) return ex->date_fin;
  // Last resort, reached with no reference year or one that cannot be loaded. No fiscal year holds
  // this date, so the pages then show their warning and empty tables.
  return aujourdhui;
}

// The date of the query (`date`), or the default one; `invalide` tells that one was typed wrong.
year_month_day date_demandee(web::Contexte& ctx, int64_t societe_id, const std::string& texte, bool& invalide) {
  invalide = false;
  // An absent date is not an error: `invalide` stays false and no message is shown.
  if (texte.empty()) return date_par_defaut(ctx, societe_id);
  if (auto d = etats::parse_date(texte)) return *d;
  // A usable date is returned even so, which lets the pages display something under the message;
  // exporter and apercu test the flag and redirect instead.
  invalide = true;
  return date_par_defaut(ctx, societe_id);
}

rv::Tiers tiers_demandes(web::Contexte& ctx) {
  return rv::tiers_de_texte(ctx.req.args.valeur("tiers")).value_or(rv::Tiers::clients);
}

// The options of the aged balance the request asks for: `tiers` (clients when absent or unknown)
// and `date` (date_demandee; `invalide` tells that one was typed wrong).
rv::OptionsBalanceAgee options_demandees(web::Contexte& ctx, int64_t societe_id, bool& invalide) {
  const auto au = date_demandee(ctx, societe_id, ctx.req.args.valeur("date"), invalide);
  return {tiers_demandes(ctx), au};
}

// Three outcomes: the dash when no user is known, a fixed text when the id no longer finds one,
// otherwise the full name, or the e-mail if both names are blank. The dash is also a signal,
// compared literally in lettre, so change both together.
std::string nom_utilisateur(web::Contexte& ctx, std::optional<int64_t> id) {
  auto u = utilisateur_central(ctx.central(), id);
  if (!u) return id ? "Utilisateur supprimé" : "—";
  std::string n = sans_blancs(u->prenom + " " + u->nom);
  return n.empty() ? u->email : n;
}

// The customer account of a reminder: an account of the société whose number begins with 411.
Compte compte_client_ou_404(web::Contexte& ctx, int64_t societe_id, int64_t compte_id) {
  auto k = db::charger<Compte>(ctx.societe(), portee(societe_id), compte_id);
  // The number is tested as well as the owner, so a supplier account of the same société also ends
  // in a 404, even if its id is typed into the address.
  if (!k || k->societe_id != societe_id || !k->numero.starts_with(rv::prefixe_tiers(rv::Tiers::clients)))
    web::abort(404);
  return *k;
}

// Zero gives an empty cell, which keeps a wide table readable. The totals of the rows go through
// fmt_m directly and so do print a zero.
std::string montant_page(Montant m) { return m == Montant{} ? "" : fmt_m(m); }

// The cells come out in the order of the age brackets, with the unallocated amount last. The
// headings built in page_balance follow this same order, and the totals row uses this function
// too, so a column added here must be added there.
json json_tranches(const rv::MontantsParTranche& m) {
  json v = json::array();
  for (const auto& t : m.tranches) v.push_back({{"texte", montant_page(t)}, {"negatif", t < Montant{}}});
  v.push_back({{"texte", montant_page(m.non_affectes)}, {"negatif", m.non_affectes < Montant{}}});
  return v;
}

// ------------------------------------------------------------------ the aged balance

web::Reponse page_balance(web::Contexte& ctx) {
  // Dereferenced without a test because the route declares this part as an integer, so the handler
  // is not reached without it.
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  bool invalide = false;
  const auto options = options_demandees(ctx, sid, invalide);
  if (invalide) web::flash(ctx, MESSAGE_DATE, "danger");
  const auto tiers = options.tiers;
  const auto au = options.au;
  // Empty when no fiscal year covers the date. The page is still rendered, with no rows and blank
  // totals, so that the user can pick another date; hence the tests on `b` further down.
  auto b = rv::balance_agee(ctx.societe(), portee(sid), sid, options);
  if (!b) web::flash(ctx, "Aucun exercice de la société ne couvre le " + date_fr(au) + ".", "warning");
  const std::string s = std::to_string(sid), t = rv::texte_tiers(tiers), d = iso(au);
  json lignes = json::array();
  if (b)
    for (const auto& l : b->lignes) {
      json r = {{"numero", l.numero},     {"libelle", l.libelle},
                {"tranches", json_tranches(l.montants)}, {"total", fmt_m(l.montants.total())}};
      // Supplier rows get no link, since reminders exist for customers alone and
      // compte_client_ou_404 would refuse the account.
      if (tiers == rv::Tiers::clients) {
        r["url_relance"] = ctx.app.url_for("balance_agee.relance",
                                           {{"societe_id", s}, {"compte_id", std::to_string(l.compte_id)}, {"date", d}});
        // The key "relance" is left out when the customer was never reminded, so the template must
        // test that it is there.
        if (l.derniere_relance)
          r["relance"] = {{"date", date_fr(l.derniere_relance->date_relance)},
                          {"niveau", l.derniere_relance->niveau},
                          {"libelle", rv::libelle_niveau_relance(l.derniere_relance->niveau)}};
      }
      lignes.push_back(std::move(r));
    }
  json entetes = json::array();
  for (const char* e : rv::LIBELLES_TRANCHES) entetes.push_back(e);
  entetes.push_back(rv::LIBELLE_NON_AFFECTES);
  json v = {{"societe", {{"id", sid}, {"raison_sociale", societe->raison_sociale}}},
            {"date", d},
            {"date_fr", date_fr(au)},
            {"clients", tiers == rv::Tiers::clients},
            {"titre", b ? rv::titre_balance_agee(*b) : std::string("Balance âgée")},
            {"exercice", b ? b->exercice.code : std::string()},
            {"entetes", entetes},
            {"lignes", lignes},
            {"vide", lignes.empty()},
            {"totaux", b ? json_tranches(b->totaux) : json::array()},
            {"total", b ? fmt_m(b->totaux.total()) : std::string()},
            {"url_clients", ctx.app.url_for("balance_agee.balance", {{"societe_id", s}, {"tiers", "clients"}, {"date", d}})},
            {"url_fournisseurs",
             ctx.app.url_for("balance_agee.balance", {{"societe_id", s}, {"tiers", "fournisseurs"}, {"date", d}})},
            {"url_pdf", ctx.app.url_for("balance_agee.exporter", {{"societe_id", s}, {"tiers", t}, {"date", d}})},
            {"url_excel", ctx.app.url_for("balance_agee.exporter",
                                          {{"societe_id", s}, {"tiers", t}, {"date", d}, {"format", "excel"}})},
            {"tiers", t},
            {"url_revision", ctx.app.url_for("revision.revision", {{"societe_id", s}})}};
  return page(ctx, "user/balance_agee.html", v, "Balance âgée");
}

web::Reponse exporter(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  bool invalide = false;
  const auto options = options_demandees(ctx, sid, invalide);
  const auto tiers = options.tiers;
  const auto au = options.au;
  auto retour = [&] {
    // The side chosen is kept but not the date: the balance page reopens on its default date
    // instead of meeting the rejected one again.
    return web::rediriger(ctx, "balance_agee.balance", {{"societe_id", std::to_string(sid)}, {"tiers", rv::texte_tiers(tiers)}});
  };
  // Unlike the page, a download does not fall back on the default date: a file for a date nobody
  // asked for could be taken for the right one.
  if (invalide) {
    web::flash(ctx, MESSAGE_DATE, "danger");
    return retour();
  }
  auto b = rv::balance_agee(ctx.societe(), portee(sid), sid, options);
  if (!b) {
    web::flash(ctx, "Aucun exercice de la société ne couvre le " + date_fr(au) + ".", "warning");
    return retour();
  }
  auto cabinet = exports::cabinet_edition(ctx);
  auto se = exports::societe_edition(*societe);
  const std::string nom = std::string("balance_agee_") + rv::texte_tiers(tiers) + "_" + iso(au) + "_";
  // Any other value of `format`, or none, gives the PDF.
  if (ctx.req.args.valeur("format") == "excel")
    return exports::telechargement(rv::classeur_balance_agee(*b, cabinet, se),
                                   exports::nom_telechargement(nom, societe->raison_sociale, ".xlsx"),
                                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  return exports::telechargement(rv::pdf_balance_agee(*b, cabinet, se),
                                 exports::nom_telechargement(nom, societe->raison_sociale, ".pdf"), "application/pdf");
}

// ------------------------------------------------------------------ reminders

struct DonneesRelance {
  Compte compte;
  // Empty when no fiscal year covers the date; the list and both amounts are then empty and zero.
  std::optional<Exercice> exercice;
  std::vector<rv::PieceOuverte> pieces;  // what the customer owes: the open invoices
  Montant non_affectes;                  // his payments and credit notes set against none (negative)
  Montant total;                         // the balance: the invoices less the unallocated
};

DonneesRelance donnees_relance(web::Contexte& ctx, int64_t sid, const Compte& k, year_month_day au) {
  DonneesRelance d{k, rv::exercice_de_la_date(ctx.societe(), portee(sid), sid, au), {}, {}, {}};
  // Without a fiscal year there is nothing to compute from. The total stays at zero, which is
  // enough for the page to treat the customer as owing nothing.
  if (!d.exercice) return d;
  // A payment or a credit note is no invoice overdue: it is told apart, below the invoices.
  for (auto& p : rv::pieces_ouvertes(ctx.societe(), portee(sid), sid, rv::Tiers::clients, k.id, *d.exercice, au)) {
    // The sign decides. With invoices of 1000 and 500 and a payment of -300, `pieces` holds the
    // two invoices, `non_affectes` is -300 and `total` becomes 1500 - 300 = 1200.
    if (p.montant > Montant{}) d.pieces.push_back(std::move(p));
    else d.non_affectes += p.montant;
  }
  for (const auto& p : d.pieces) d.total += p.montant;
  // Added and not subtracted, because the amount is already negative. The total can therefore fall
  // to zero or below when payments exceed the open invoices.
  d.total += d.non_affectes;
  return d;
}

// The letter of a customer at `au` and `niveau`, from the books as they stand.
web::Reponse lettre(web::Contexte& ctx, const Societe& societe, const Compte& k, year_month_day au, int niveau,
                    std::optional<int64_t> auteur) {
  const int64_t sid = societe.id;
  auto d = donnees_relance(ctx, sid, k, au);
  rv::LettreRelance l;
  l.societe = exports::societe_edition(societe);
  l.contacts = societe.contacts.value_or("");
  l.destinataire = rv::destinataire_du_compte(ctx.societe(), portee(sid), sid, k.id, k.libelle);
  l.numero_compte = k.numero;
  l.date = au;
  l.niveau = niveau;
  // Only the list is moved out of `d`; the two amounts read next are separate members and remain
  // valid.
  l.pieces = std::move(d.pieces);
  l.non_affectes = d.non_affectes;
  l.total = d.total;
  l.signataire = nom_utilisateur(ctx, auteur);
  // A letter must not be signed with the dash that stands for an unknown user on screen, so the
  // signature is left blank.
  if (l.signataire == "—") l.signataire.clear();
  // Receives the path of whatever was created on disk to supply the logo, if anything was. The PDF
  // reads the logo from there, so removal has to wait until the PDF is built.
  std::optional<std::string> a_nettoyer;
  auto parametres = facturation::lire_parametres_facturation(ctx.societe(), portee(sid), sid);
  l.logo = facturation::_chemin_logo_entreprise(ctx.app, ctx.societe(), parametres, a_nettoyer);
  std::string pdf;
  try {
    pdf = rv::pdf_lettre_relance(l);
  } catch (...) {
    // The same removal as on the normal path: without it, each failed letter would leave its logo
    // files behind. The exception then goes on to the caller.
    if (a_nettoyer) std::filesystem::remove_all(*a_nettoyer);
    throw;
  }
  if (a_nettoyer) std::filesystem::remove_all(*a_nettoyer);
  const std::string nom = "relance_" + k.numero + "_niveau" + std::to_string(niveau) + "_" + iso(au) + ".pdf";
  return exports::telechargement(std::move(pdf), nom, "application/pdf");
}

std::optional<int> niveau_lu(const std::string& texte) {
  // The whole text must match, so "03", " 2" or "4" give nothing. For "2", the character code less
  // that of '0' gives 2.
  if (texte == "1" || texte == "2" || texte == "3") return texte[0] - '0';
  return std::nullopt;
}

web::Reponse page_relance(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  const auto k = compte_client_ou_404(ctx, sid, *ctx.arg_entier("compte_id"));
  bool invalide = false;
  const auto au = date_demandee(ctx, sid, ctx.req.args.valeur("date"), invalide);
  if (invalide) web::flash(ctx, MESSAGE_DATE, "danger");
  auto d = donnees_relance(ctx, sid, k, au);
  if (!d.exercice) web::flash(ctx, "Aucun exercice de la société ne couvre le " + date_fr(au) + ".", "warning");
  const auto historique = relances_du_compte(ctx.societe(), portee(sid), k.id);
  // A level given in the query wins. Otherwise the first reminder of the history sets it, one step
  // higher and capped at 3: after a level 1 the page proposes 2, after a level 3 it proposes 3
  // again. This relies on relances_du_compte putting the latest first. The test for an empty
  // history must stay, as the argument of value_or is evaluated even when the query gives a level.
  const int niveau = niveau_lu(ctx.req.args.valeur("niveau"))
                         .value_or(historique.empty() ? 1 : std::min(3, historique.front().niveau + 1));
  const std::string s = std::to_string(sid), c = std::to_string(k.id), dt = iso(au);
  json pieces = json::array();
  // An invoice paid in part shows what remains due, and its label says so. One not yet overdue
  // shows a dash in place of a number of days.
  for (const auto& p : d.pieces)
    pieces.push_back({{"date", date_fr(p.date_piece)},
                      {"piece", p.piece},
                      {"libelle", p.partiel ? p.libelle + " (reste à payer)" : p.libelle},
                      {"echeance", date_fr(p.echeance)},
                      {"retard", p.jours_retard > 0 ? std::to_string(p.jours_retard) : std::string("—")},
                      {"montant", fmt_m(p.montant)},
                      {"negatif", p.montant < Montant{}}});
  json envoyees = json::array();
  for (const auto& r : historique)
    envoyees.push_back({{"date", date_fr(r.date_relance)},
                        {"niveau", r.niveau},
                        {"libelle", rv::libelle_niveau_relance(r.niveau)},
                        {"montant", fmt_m(r.montant)},
                        {"auteur", nom_utilisateur(ctx, r.utilisateur_id)},
                        {"url", ctx.app.url_for("balance_agee.lettre_enregistree",
                                                {{"societe_id", s}, {"relance_id", std::to_string(r.id)}})}});
  json niveaux = json::array();
  for (int n = 1; n <= 3; ++n)
    niveaux.push_back({{"valeur", n}, {"libelle", std::to_string(n) + " — " + rv::libelle_niveau_relance(n)},
                       {"choisi", n == niveau}});
  const auto dest = rv::destinataire_du_compte(ctx.societe(), portee(sid), sid, k.id, k.libelle);
  // The address and the unallocated amount are null when there is none, so the template can leave
  // out their lines. "du" is true only for a total above zero, the same condition that enregistrer
  // applies before it records.
  json v = {{"societe", {{"id", sid}, {"raison_sociale", societe->raison_sociale}}},
            {"compte", {{"id", k.id}, {"numero", k.numero}, {"libelle", k.libelle}}},
            {"destinataire", dest.nom},
            {"adresse", dest.adresse ? json(*dest.adresse) : json()},
            {"date", dt},
            {"date_fr", date_fr(au)},
            {"pieces", pieces},
            {"aucune_piece", pieces.empty()},
            {"total", fmt_m(d.total)},
            {"non_affectes", d.non_affectes == Montant{} ? json() : json(fmt_m(d.non_affectes))},
            {"libelle_non_affectes", rv::LIBELLE_NON_AFFECTES},
            {"du", d.total > Montant{}},
            {"niveaux", niveaux},
            {"envoyees", envoyees},
            {"aucune_envoyee", envoyees.empty()},
            {"url_apercu", ctx.app.url_for("balance_agee.apercu", {{"societe_id", s}, {"compte_id", c}, {"date", dt},
                                                                    {"niveau", std::to_string(niveau)}})},
            {"url_enregistrer", ctx.app.url_for("balance_agee.enregistrer", {{"societe_id", s}, {"compte_id", c}})},
            {"url_balance", ctx.app.url_for("balance_agee.balance", {{"societe_id", s}, {"tiers", "clients"}, {"date", dt}})}};
  return page(ctx, "user/relance_client.html", v, "Relance — " + k.numero);
}

web::Reponse apercu(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  const auto k = compte_client_ou_404(ctx, sid, *ctx.arg_entier("compte_id"));
  bool invalide = false;
  const auto au = date_demandee(ctx, sid, ctx.req.args.valeur("date"), invalide);
  auto niveau = niveau_lu(ctx.req.args.valeur("niveau"));
  // Both values are required here, whereas the page would choose a level by itself. If both are
  // wrong, the message about the date is the one shown.
  if (invalide || !niveau) {
    web::flash(ctx, invalide ? MESSAGE_DATE : "Le champ « Niveau » doit valoir 1, 2 ou 3.", "danger");
    return web::rediriger(ctx, "balance_agee.relance", {{"societe_id", std::to_string(sid)}, {"compte_id", std::to_string(k.id)}});
  }
  // Signed by the user who is previewing. Nothing is recorded, so the preview can be opened as
  // often as needed.
  return lettre(ctx, *societe, k, au, *niveau, ctx.id_utilisateur);
}

// Records that the letter of the form's date and level was sent; refused, with nothing written,
// when the date or the level is wrong or the customer owes nothing at that date.
web::Reponse enregistrer(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  const auto k = compte_client_ou_404(ctx, sid, *ctx.arg_entier("compte_id"));
  const auto& f = ctx.req.form;
  auto retour = [&](const std::map<std::string, std::string>& plus) {
    std::map<std::string, std::string> a{{"societe_id", std::to_string(sid)}, {"compte_id", std::to_string(k.id)}};
    // insert leaves existing keys alone, so the values passed in cannot replace the société or the
    // account of the address.
    a.insert(plus.begin(), plus.end());
    return web::rediriger(ctx, "balance_agee.relance", a);
  };
  // Parsed directly and not through date_demandee: a reminder must never be recorded at a default
  // date the user did not type.
  auto au = etats::parse_date(f.valeur("date"));
  auto niveau = niveau_lu(f.valeur("niveau"));
  // A refused form comes back with what was typed.
  const std::map<std::string, std::string> saisi{{"date", f.valeur("date")}, {"niveau", f.valeur("niveau")}};
  if (!au) {
    // The page would say it again of a date it cannot read: the level typed is kept.
    web::flash(ctx, MESSAGE_DATE, "danger");
    return retour({{"niveau", f.valeur("niveau")}});
  }
  if (!niveau) {
    web::flash(ctx, "Le champ « Niveau » doit valoir 1, 2 ou 3.", "danger");
    return retour(saisi);
  }
  auto& c = ctx.societe();
  // Opened before the balance is read, so that the amount tested, the amount stored and the
  // insertion belong to one transaction.
  c.commencer();
  auto d = donnees_relance(ctx, sid, k, *au);
  if (!d.exercice || d.total <= Montant{}) {
    // The transaction must be closed on this way out too, otherwise it would still be open on the
    // connection when the handler returns.
    c.annuler();
    web::flash(ctx, d.exercice ? "Le client " + k.numero + " ne doit rien au " + date_fr(*au) + " : aucune relance à enregistrer."
                               : "Aucun exercice de la société ne couvre le " + date_fr(*au) + ".",
               "warning");
    return retour(saisi);
  }
  Relance r;
  r.societe_id = sid;
  r.compte_id = k.id;
  r.date_relance = *au;
  r.niveau = *niveau;
  // The amount is fixed at this moment and is the one listed in the history. A letter printed
  // again later is recomputed from the books, so its total follows entries posted since.
  r.montant = d.total;
  r.utilisateur_id = ctx.id_utilisateur;
  db::inserer(c, portee(sid), r);
  const std::string texte = rv::libelle_niveau_relance(*niveau) + " du " + date_fr(*au) + " à " + k.numero;
  idempotence::reference(ctx, texte);
  c.valider();
  // Announced after the commit, so a failure while writing never shows a success message.
  web::flash(ctx, texte + " enregistré (" + fmt_m(d.total) + ").", "success");
  // The date is kept but the level is not, so the page works out the next one from the history,
  // which now holds this reminder.
  return retour({{"date", iso(*au)}});
}

web::Reponse lettre_enregistree(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, sid);
  if (!societe) return refus_cabinet(ctx);
  auto r = db::charger<Relance>(ctx.societe(), portee(sid), *ctx.arg_entier("relance_id"));
  // A reminder of another société gets the same answer as one that does not exist.
  if (!r || r->societe_id != sid) web::abort(404);
  const auto k = compte_client_ou_404(ctx, sid, r->compte_id);
  // Date, level and signatory come from the record, so the letter bears the name of the user who
  // recorded it and not of the one reprinting it.
  return lettre(ctx, *societe, k, r->date_relance, r->niveau, r->utilisateur_id);
}

}  // namespace

web::Blueprint bp_balance_agee(SorvaneApp&) {
  web::Blueprint bp("balance_agee");
  bp.avant([](web::Contexte& ctx) -> std::optional<web::Reponse> {
    // The empty handler never serves a page: login_required is wrapped around it merely to obtain
    // its answer to a visitor who is not logged in. The test on current_user must come first, or a
    // logged-in user would receive that empty response.
    if (!ctx.current_user) return web::login_required([](web::Contexte&) { return web::Reponse(); })(ctx);
    // An empty result lets the request go on to its route; a response returned here takes its
    // place.
    return verrouiller_module(ctx, "revision");
  });
  // The names between angle brackets are the ones the handlers pass to arg_entier, and url_for
  // fills them by the same names, so renaming one means changing all three.
  const std::string base = "/societes/<int:societe_id>/balance-agee";
  bp.route(base, "balance", societe_active_required(page_balance));
  bp.route(base + "/exporter", "exporter", societe_active_required(exporter));
  bp.route(base + "/relance/<int:compte_id>", "relance", societe_active_required(page_relance));
  bp.route(base + "/relance/<int:compte_id>/apercu", "apercu", societe_active_required(apercu));
  // POST only, because this is the route that records something: following a link or reloading a
  // page by GET cannot add a reminder.
  bp.route(base + "/relance/<int:compte_id>/enregistrer", "enregistrer", societe_active_required(enregistrer),
           {"POST"});
  bp.route(base + "/relances/<int:relance_id>/lettre", "lettre_enregistree", societe_active_required(lettre_enregistree));
  enregistrer_entree_menu({"revision", "Balance âgée", "balance_agee.balance", {}, {"Balance âgée"}});
  return bp;
}

}  // namespace sorvane::routes
