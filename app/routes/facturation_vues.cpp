/*
 * Turns posted text into typed values, loads and locks the documents concerned, and prepares what
 * the invoicing pages share: document headers, messages, list exports and access checks. The field
 * readers tell a blank, returned as no value, from a malformed entry, thrown as RefusSaisie for
 * the page to catch and show. The row readers build on them and return only rows worth keeping,
 * before anything is written. The locking helpers take their lock first and read afterwards, and
 * the lock lasts until the caller's transaction ends. Access is settled by the wrapper around the
 * views, before a view runs.
 */
#include "app/routes/facturation_vues.hpp"

#include <glib.h>

#include <charconv>

#include "app/cadre/application.hpp"
#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/document_lien.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/societes/module_access.hpp"
#include "app/comptabilite/soldes.hpp"

namespace sorvane::routes::facturation_pages::vues {

using namespace sorvane::facturation;
using nlohmann::json;

// Accepts a number only when it fills the whole text, surrounding blanks aside: « 12 » is read, «
// 12a » is not. A value too large for 64 bits also gives no value, without an exception, so the
// caller decides whether that is an error.
std::optional<int64_t> entier(const std::string& texte) {
  int64_t v = 0;
  auto t = sans_blancs(texte);
  if (t.empty()) return std::nullopt;
  // std::from_chars does not accept a leading plus sign, so it is stepped over here.
  auto [fin, err] = std::from_chars(t.data() + (t[0] == '+' ? 1 : 0), t.data() + t.size(), v);
  if (err != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// Only a truly empty field becomes null; a field of spaces is kept as typed, since nothing is
// trimmed here.
std::optional<std::string> texte_ou_nul(const web::MultiDict& form, const std::string& cle) {
  auto v = form.valeur(cle);
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

// Works on UTF-8 characters rather than bytes, so « É » becomes « é » and accented names can be
// searched. GLib allocates the result, which must be given back with g_free once copied.
std::string minuscules(const std::string& texte) {
  gchar* m = g_utf8_strdown(texte.c_str(), static_cast<gssize>(texte.size()));
  std::string r(m ? m : "");
  g_free(m);
  return r;
}

// A bad number stops the post with the reader's own message, which names the field through
// `libelle`. A reading without error may still carry no value, and the callers choose what that
// means: zero for a quantity, the product's default for a discount.
std::optional<Decimal> nombre_saisi(const std::string& texte, const nombres::Format& format, const std::string& libelle) {
  auto lu = nombres::lire(texte, format, libelle);
  if (!lu.erreur.empty()) throw RefusSaisie{lu.erreur, "danger"};
  return lu.valeur;
}

nombres::Format taux_facturation() {
  auto f = nombres::taux(100);
  f.decimales = 3;  // the columns keep three decimals
  return f;
}

// Blank means nothing chosen, while « 12x » is refused with the text quoted. Zero is returned like
// any other number, so callers that use 0 for no choice must test it themselves.
std::optional<int64_t> id_saisi(const std::string& texte, const std::string& quoi) {
  auto t = sans_blancs(texte);
  if (t.empty()) return std::nullopt;
  auto v = entier(t);
  if (!v) throw RefusSaisie{quoi + " invalide : « " + t + " ».", "danger"};
  return v;
}

// Blank gives no date and leaves the default to the caller; an unreadable date is refused, so it
// never turns into that default.
std::optional<std::chrono::year_month_day> date_saisie(const std::string& texte) {
  auto t = sans_blancs(texte);
  if (t.empty()) return std::nullopt;
  auto d = db::texte_vers_date(t);
  if (!d) throw RefusSaisie{"Date invalide (format attendu : AAAA-MM-JJ).", "warning"};
  return d;
}

// Goes through a count of days, so months and years roll over by themselves: 31 January plus 30
// days is 2 March in a common year.
std::chrono::year_month_day plus_jours(std::chrono::year_month_day d, int jours) {
  return std::chrono::year_month_day{std::chrono::sys_days{d} + std::chrono::days{jours}};
}

// Each field becomes an array because names repeat, once per row of the form, and their order is
// what ties a quantity to its product. The token is left out, and a GET gives an empty object.
std::string saisie_pour_script(const web::Requete& req) {
  json saisie = json::object();
  if (req.methode == "POST")
    for (const auto& [cle, valeur] : req.form.paires())
      if (cle != "csrf_token") saisie[cle].push_back(valeur);
  return json_pour_script(saisie);
}

// A stored 0 means that no delay was set and gives 60 days, so a delay of zero days cannot be
// expressed by the setting.
int delai_echeance(const ParametresFacturation& pf) { return pf.delai_echeance_jours == 0 ? 60 : pf.delai_echeance_jours; }

// Keeps a due date only if the user changed it. The form posts back the date it had proposed: when
// both are equal, the due date is computed again from the document's date, which may have been
// changed since. With a delay of 30 days, moving the invoice a week later moves an untouched due
// date by a week too.
std::chrono::year_month_day echeance_saisie(const web::MultiDict& form, std::chrono::year_month_day date,
                                            const ParametresFacturation& pf) {
  const auto saisie = date_saisie(form.valeur("date_echeance"));
  // Read without refusing: if it is missing or unreadable, it differs from any date typed, which
  // is then kept.
  const auto proposee = db::texte_vers_date(sans_blancs(form.valeur("echeance_proposee")));
  if (saisie && saisie != proposee) return *saisie;
  return plus_jours(date, delai_echeance(pf));
}

namespace {

// Rows are counted from 0 in the code and from 1 in the messages.
std::string ligne_n(const std::string& libelle, size_t i) { return libelle + " (ligne " + std::to_string(i + 1) + ")"; }

// A double computed on stored quantities, shown to three decimals the house way.
std::string quantite_affichee(double v) {
  char tampon[64];
  // Fixed notation avoids exponents, and six decimals absorb the noise of binary arithmetic:
  // 2.9999999996 is written 3.000000. A value too long for the buffer yields an empty text.
  auto [fin, err] = std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::fixed, 6);
  auto d = Decimal::lire(std::string_view(tampon, err == std::errc() ? static_cast<size_t>(fin - tampon) : 0));
  return d ? nombres::fmt_nombre(*d, 3) : "0";
}

}  // namespace

// Reads the catalogue rows of a form, whose fields arrive as parallel lists: position i in each
// list is the same row. Blank rows and products not found in this company are skipped, malformed
// numbers are refused. `avec_ts` says whether the specific tax is read.
std::vector<RangCatalogue> lire_rangs_catalogue(db::Connexion& c, int64_t societe_id, const web::MultiDict& form,
                                                bool avec_ts) {
  const auto p = db::Portee::societe(societe_id);
  const auto ids = form.toutes("ligne_fiche_id"), quantites = form.toutes("ligne_quantite"),
             remises = form.toutes("ligne_remise"), ts = form.toutes("ligne_ts_montant");
  // The quantity is the one list that must be as long as the ids, since it is read without a test
  // below; a short list of discounts or taxes falls back on a default.
  if (quantites.size() < ids.size()) throw RefusSaisie{"Il manque une quantité sur une ligne.", "danger"};
  std::vector<RangCatalogue> rangs;
  // What the rows add up to before taxes come out of the prices: past the largest amount, the
  // totals could not be stored, so the post stops here, before any number is drawn.
  Decimal total;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto id = id_saisi(ids[i], "Produit");
    if (!id) continue;
    auto fiche = db::premier<ProduitCatalogue>(c, p, "id = ? AND societe_id = ?", {*id, societe_id});
    if (!fiche) continue;
    auto q = nombre_saisi(quantites[i], nombres::quantite(3), ligne_n("Quantité", i)).value_or(Decimal());
    // A quantity that rounds to nothing is no sale: the row counts as empty.
    if (q.est_zero()) continue;
    auto remise = i < remises.size() ? nombre_saisi(remises[i], taux_facturation(), ligne_n("Remise %", i)) : std::nullopt;
    // Only a blank discount takes the product's default. A 0 typed by the user is a value and
    // cancels that default for the row.
    if (!remise) remise = Decimal::lire_ou_zero(fiche->remise_pourcentage_defaut);
    if (fiche->prix_ttc_sans_remise.centimes() < 0) throw RefusSaisie{"Le prix d'un produit ne peut pas être négatif.", "danger"};
    RangCatalogue r{*fiche, static_cast<int>(i), q, *remise, std::nullopt};
    if (avec_ts && i < ts.size()) r.ts = nombre_saisi(ts[i], nombres::montant(), ligne_n("Taxe spécifique", i));
    // Counted before any discount. The test comes after each row, so the reading stops at the
    // first one that goes past the limit.
    total += q * Decimal::depuis_montant(fiche->prix_ttc_sans_remise) + r.ts.value_or(Decimal());
    if (total > Decimal::depuis_montant(Montant::depuis_centimes(Montant::CENTIMES_MAX)))
      throw RefusSaisie{"Le total de la facture dépasse le plus grand montant permis (" +
                            fmt_m(Montant::depuis_centimes(Montant::CENTIMES_MAX)) + ") : réduisez les quantités.",
                        "danger"};
    rangs.push_back(std::move(r));
  }
  return rangs;
}

// Pairs each posted line id with its quantity and checks it against what the origin still allows.
// `creditables` should be built under the origin's lock, otherwise its maximums may be out of
// date.
std::vector<RangAvoir> lire_rangs_avoir(const web::MultiDict& form, const std::map<int64_t, LigneCreditable>& creditables) {
  const auto ids = form.toutes("avoir_ligne_id"), quantites = form.toutes("avoir_quantite");
  if (quantites.size() < ids.size()) throw RefusSaisie{"Il manque une quantité à créditer.", "danger"};
  std::vector<RangAvoir> rangs;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto id = id_saisi(ids[i], "Ligne d'origine");
    auto q = nombre_saisi(quantites[i], nombres::quantite(3), ligne_n("Quantité à créditer", i)).value_or(Decimal());
    // The form may post every line of the origin; those left blank, at zero or below are simply
    // not credited.
    if (!(q > Decimal(0))) continue;
    // Only lines of the chosen origin are in the index, so an id taken from another invoice is
    // refused here.
    auto it = id ? creditables.find(*id) : creditables.end();
    if (it == creditables.end()) throw RefusSaisie{"Ligne d'origine invalide.", "danger"};
    // The maximum is a double and may fall a hair under its true value, such as
    // 0.29999999999999998 for 0.3. The margin lets the exact remainder through, and stays far
    // below 0.001, the smallest step of a quantity.
    if (q.en_double() > it->second.max_creditable + 0.000001)
      throw RefusSaisie{"Impossible de créditer " + nombres::fmt_nombre(q, 3) + " sur « " + it->second.ligne.libelle +
                            " » — maximum encore créditable : " + quantite_affichee(it->second.max_creditable) + ".",
                        "danger"};
    rangs.push_back({it->second.ligne, static_cast<int>(i), q});
  }
  return rangs;
}

// Copies the label, price and accounts from the origin and keeps a link to its line. The discount,
// the TTC and the document's id are left for the caller to fill in.
LigneFacture ligne_d_avoir(const RangAvoir& r) {
  const auto& o = r.origine;
  LigneFacture l;
  l.ordre = r.ordre;
  l.libelle = o.libelle;
  l.quantite = r.quantite.arrondi(3, Arrondi::demi_haut).texte();
  l.prix_unitaire_ht = o.prix_unitaire_ht;
  l.compte_produit_id = o.compte_produit_id;
  l.produit_catalogue_id = o.produit_catalogue_id;
  l.ligne_origine_id = o.id;
  return l;
}

std::optional<Facture> origine_verrouillee(db::Connexion& c, int64_t societe_id, std::optional<int64_t> id) {
  if (!id || *id == 0) return std::nullopt;
  // Locked before the read, so the row returned includes what the previous holder committed. The
  // lock lasts until the transaction ends: the caller must already have opened one.
  verrous::verrouiller_jusqu_au_commit(c, "avoir_origine", {*id});
  return db::premier<Facture>(c, db::Portee::societe(societe_id), "id = ? AND societe_id = ?", {*id, societe_id});
}

// Indexed by the origin line's id, the key that lire_rangs_avoir looks up for each posted row.
std::map<int64_t, LigneCreditable> index_creditables(db::Connexion& c, const Facture& origine) {
  std::map<int64_t, LigneCreditable> index;
  for (auto& e : _lignes_disponibles_pour_avoir(c, origine)) index.emplace(e.ligne.id, e);
  return index;
}

// An invoice of another company answers 404 like one that does not exist. The return relies on
// web::abort never coming back.
Facture facture_ou_404(web::Contexte& ctx, int64_t societe_id) {
  auto f = db::charger<Facture>(ctx.societe(), db::Portee::societe(societe_id), *ctx.arg_entier("facture_id"));
  if (!f || f->societe_id != societe_id) web::abort(404);
  return *f;
}

// Loads what an action on an existing document needs. No value means that the company was refused,
// and the caller must answer for itself; a document missing or turned down by `admis` ends in a
// 404. A null `admis` accepts every document.
std::optional<DocumentATraiter> document_a_traiter(web::Contexte& ctx, int64_t societe_id,
                                                   bool (*admis)(const Facture&)) {
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return std::nullopt;
  auto f = facture_ou_404(ctx, societe_id);
  // Before the settings: they may be stored, and a document refused here changes nothing.
  if (admis && !admis(f)) web::abort(404);
  auto pf = _parametres_facturation(ctx, societe_id);
  return DocumentATraiter{std::move(*societe), std::move(f), std::move(pf), ctx.societe(), db::Portee::societe(societe_id)};
}

web::Reponse vers_la_facture(web::Contexte& ctx, int64_t societe_id, int64_t facture_id) {
  return web::rediriger(ctx, "facturation.voir_facture",
                        {{"societe_id", std::to_string(societe_id)}, {"facture_id", std::to_string(facture_id)}});
}

// Leaves the transaction open: the caller must commit or roll back, which also releases the lock.
// The document is read after the lock so its status is current, and it must exist, since the
// result is not tested.
Facture facture_sous_verrou(db::Connexion& c, const db::Portee& p, int64_t facture_id) {
  c.commencer();
  verrous::verrouiller_jusqu_au_commit(c, "facture_emecef", {facture_id});
  return *db::charger<Facture>(c, p, facture_id);
}

// Needs a signed-in user. The trim removes the stray space left when the first or last name is
// empty.
Operateur operateur_courant(web::Contexte& ctx) {
  return {ctx.current_user->id, sans_blancs(ctx.current_user->prenom + " " + ctx.current_user->nom)};
}

Emetteur emetteur_courant(web::Contexte& ctx) {
  auto o = operateur_courant(ctx);
  return {o.id, o.nom_complet};
}

// Wraps the e-MECeF step as a function for the engine to call at its own moment. It copies the
// settings but holds `ctx` by reference, so it must not be kept beyond the request.
Normalisation normalisation_emecef(web::Contexte& ctx, const ParametresFacturation& pf) {
  auto operateur = operateur_courant(ctx);
  const auto p = db::Portee::societe(pf.societe_id);
  return [&ctx, pf, operateur, p](Facture& f, const Comptabilisation& comptabiliser) {
    emettre_facture_normalisee(ctx.societe(), p, f, pf, operateur, fabrique_par_defaut(), comptabiliser);
  };
}

// Returns the error text when the PDF could not be made, and no value otherwise. A failure to
// attach the PDF to the entry is not reported to the caller.
std::optional<std::string> imprimer_et_attacher(web::Contexte& ctx, Facture& f, const ParametresFacturation& pf,
                                                const Societe& societe) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  try {
    generer_pdf_facture(ctx.app, c, p, f, pf, societe);
  } catch (const db::ErreurBase&) {
    // Database errors are let through ahead of the general handler: reported as a mere PDF
    // problem, they would let the caller go on to commit after a failed statement.
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  try {
    attacher_pdf_comme_piece_jointe(c, p, f);
  } catch (const db::ErreurBase&) {
    throw;
  } catch (const std::exception&) {
    // The sale stands with its PDF; only its link to the entry is missing.
  }
  return std::nullopt;
}

// The separator goes before each text except the first, so an empty list gives an empty text and a
// single one stands alone.
std::string joindre(const std::vector<std::string>& textes, const std::string& separateur) {
  std::string r;
  for (const auto& t : textes) r += (r.empty() ? "" : separateur) + t;
  return r;
}

// Null rather than an empty address when the user has no access to the library, so the page can
// leave the link out.
nlohmann::json url_bibliotheque(web::Contexte& ctx, int64_t societe_id) {
  if (!peut_voir_module(ctx, "facturation.bibliotheque", societe_id)) return nullptr;
  return ctx.app.url_for("facturation.bibliotheque_produits", {{"societe_id", std::to_string(societe_id)}});
}

// « Facture » is feminine and takes the extra e: « créée », against « créé » for the other types.
std::string document_accorde(const Facture& f, const std::string& participe) {
  return f.libelle_type() + " " + f.numero_interne + " " + participe + (f.type_facture == "facture" ? "e" : "");
}

std::optional<std::string> message_comptes_manquants(const Facture& f, const std::vector<std::string>& manquants) {
  if (manquants.empty()) return std::nullopt;
  return document_accorde(f, "créé") + ", mais le(s) compte(s) de taxe " + joindre(manquants, ", ") +
         " ne sont pas configurés.";
}

// One instance for the life of the program, so the reference returned stays valid for every cell
// that uses it.
const pdf::StyleParagraphe& style_cellule_liste() {
  static const pdf::StyleParagraphe s{"cell_liste", "Helvetica", 8, 10, pdf::NOIR, pdf::Alignement::gauche};
  return s;
}

std::string pdf_liste(web::Contexte& ctx, const Societe& societe, ListePdf liste) {
  pdf::StyleParagraphe titre{"titre_liste", "Helvetica-Bold", 13, 16, pdf::NOIR, pdf::Alignement::gauche, 0, 6};
  // Index of the last row, the header being row 0. It must be taken before the next line moves the
  // rows away.
  const int n = static_cast<int>(liste.rangs.size()) - 1;
  auto table = std::make_shared<pdf::Tableau>(std::move(liste.rangs), std::move(liste.largeurs), 1);
  table->definir_style(pdf::StyleTableau(
      {{"BACKGROUND", {0, 0}, {-1, 0}, pdf::Couleur::hex("#1a365d")},
       {"TEXTCOLOR", {0, 0}, {-1, 0}, pdf::BLANC},
       {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
       {"FONTSIZE", {0, 0}, {-1, -1}, liste.police},
       {"ALIGN", {liste.droite_de, 0}, {liste.droite_a, -1}, std::string("RIGHT")},
       {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
       {"TOPPADDING", {0, 0}, {-1, -1}, liste.marge},
       {"BOTTOMPADDING", {0, 0}, {-1, -1}, liste.marge},
       {"LINEBELOW", {0, 1}, {-1, n}, pdf::Trait{0.4, pdf::Couleur::hex("#e2e8f0")}},
       {"ROWBACKGROUNDS", {0, 1}, {-1, -1}, std::vector<std::optional<pdf::Couleur>>{pdf::BLANC, pdf::Couleur::hex("#f7fafc")}}}));
  // The company's name is escaped because the paragraph reads markup: an « & » in it would
  // otherwise be taken as the start of an entity.
  pdf::Story story{std::make_shared<pdf::Paragraphe>(liste.titre + " — " + pdf::echapper_markup(societe.raison_sociale), titre),
                   std::make_shared<pdf::Espaceur>(0, 4 * pdf::MM), table};
  auto cabinet = exports::cabinet_edition(ctx);
  // Kept in a local variable because the options hold only its address; it must live until the
  // document is built.
  auto edition_societe = exports::societe_edition(societe);
  pdf::OptionsDocument options;
  options.title = liste.titre;
  options.societe = &edition_societe;
  return pdf::build_pdf_document(&cabinet, std::move(story), options);
}

// Fills the header common to every new document, in memory only. The number, the status and the
// insert are left to the caller.
Facture document_saisi(web::Contexte& ctx, const ParametresFacturation& pf, const std::string& type, const std::string& mode,
                       std::chrono::year_month_day date, std::chrono::year_month_day echeance, const Compte& client,
                       const std::optional<Facture>& origine) {
  const auto& form = ctx.req.form;
  Facture f;
  f.societe_id = pf.societe_id;
  f.type_facture = type;
  f.mode_facturation = mode;
  f.date_facture = date;
  f.date_echeance = echeance;
  f.devise = form.contient("devise") ? form.valeur("devise") : "XOF";
  f.compte_client_id = client.id;
  if (origine) {
    // A credit note repeats the client's details as printed on its origin and ignores those
    // posted, so both documents name the client alike even if the account has changed since.
    f.client_nom = origine->client_nom;
    f.client_ifu = origine->client_ifu;
    f.client_rccm = origine->client_rccm;
    f.client_adresse = origine->client_adresse;
    f.client_contact = origine->client_contact;
    f.facture_origine_id = origine->id;
  } else {
    f.client_nom = form.contient("client_nom") ? form.valeur("client_nom") : client.libelle;
    f.client_ifu = texte_ou_nul(form, "client_ifu");
    f.client_rccm = texte_ou_nul(form, "client_rccm");
    f.client_adresse = texte_ou_nul(form, "client_adresse");
  }
  f.observations = texte_ou_nul(form, "observations");
  // An empty field takes the company's default text, so a document cannot be saved without
  // observations while a default exists.
  if (!f.observations) f.observations = pf.observations_defaut;
  f.created_by_id = ctx.current_user->id;
  // 0 is the empty choice of the list and is stored as no payment method.
  if (auto m = id_saisi(form.valeur("emecef_moyen_paiement_id"), "Moyen de paiement"); m && *m != 0)
    f.emecef_moyen_paiement_id = m;
  return f;
}

// Adds a sheet with its headings in row 1, so the caller writes its data from row 2. The sheet
// belongs to the workbook, and the reference is good only as long as the workbook lives.
excel::Feuille& feuille_liste(excel::Classeur& classeur, const std::string& titre, const std::vector<std::string>& entetes) {
  auto& ws = classeur.ajouter_feuille(titre);
  excel::Format entete;
  entete.police.gras = true;
  entete.police.couleur = "FFFFFF";
  entete.remplissage = "1A365D";
  entete.align_h = excel::AlignH::centre;
  int col = 1;
  for (const auto& h : entetes) ws.ecrire(1, col++, h, entete);
  return ws;
}

// Wraps a view so that the company named in the address is checked against the user's firm first.
// The view is moved into the closure, which the router keeps and calls for each request.
web::Vue vue_de_la_societe(web::Vue vue) {
  return societe_active_required([vue = std::move(vue)](web::Contexte& ctx) {
    if (auto id = ctx.arg_entier("societe_id"); id && !societe_du_cabinet(ctx, *id)) {
      // A script gets a bare 403 it can test, while a person browsing gets the refusal page.
      if (ctx.req.est_xhr()) web::abort(403);
      return refus_cabinet(ctx);
    }
    return vue(ctx);
  });
}

}  // namespace sorvane::routes::facturation_pages::vues
