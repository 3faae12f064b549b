// The entries the fixed-assets module posts: the yearly depreciation entries of the fiscal year,
// the sale and the scrapping of a card with their entries, the disposal marked by hand for entries
// already posted, and the cancellation of either.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/immo_vues.hpp"
#include "app/valeurs/caracteres.hpp"

namespace sorvane::routes::immo_pages {

using nlohmann::json;
using immo::Date;

namespace {

// A rate as the card stores it: decimal text with 2 decimals ("18.00").
std::string fmt_taux(double v) {
  // Two decimals are kept even for a whole rate: 18 gives "18.00" and 5.5 gives "5.50". snprintf
  // never writes past the buffer; a longer text would be cut.
  char t[64];
  std::snprintf(t, sizeof t, "%.2f", v);
  return t;
}

// An amount in whole francs, rounded to the nearest unit (ties to even), thousands separated by
// a plain space.
std::string francs(double v) {
  // The sign is dropped here, so the caller has to say in words whether the amount is a gain or a
  // loss. Ties go to the even unit: 2.5 gives "2" and 3.5 gives "4".
  std::string chiffres = std::to_string(static_cast<long long>(std::nearbyint(std::fabs(v))));
  // Working from right to left keeps the positions still to come valid after each insertion: in
  // "1234567" a space goes in at 4, then at 1, giving "1 234 567". With three digits or fewer the
  // loop does not run.
  for (int i = static_cast<int>(chiffres.size()) - 3; i > 0; i -= 3) chiffres.insert(static_cast<std::size_t>(i), " ");
  return chiffres;
}

// Builds the text kept in dotations_sortie_ids, which ecritures_de_la_sortie splits again when the
// disposal is cancelled: {12, 15} gives "12,15", and no id gives an empty text.
std::string ids_texte(const std::vector<int64_t>& ids) {
  std::string r;
  for (auto id : ids) r += (r.empty() ? "" : ",") + std::to_string(id);
  return r;
}

// ------------------------------------------------------------------ yearly depreciation entries

// Why a card gets no depreciation entry, naming the card and its empty fields by their labels.
std::string champs_de_comptes_manquants(const Immobilisation& f) {
  // The caller must already have found one of the two accounts empty; with both filled, vides[0]
  // would read an empty vector.
  std::vector<std::string> vides;
  if (!f.compte_amort_id) vides.push_back("« Compte d'amortissement »");
  if (!f.compte_dotation_id) vides.push_back("« Compte de dotation »");
  const bool deux = vides.size() > 1;
  return "Fiche " + f.reference + " : " + (deux ? vides[0] + " et " + vides[1] + " vides" : vides[0] + " vide") +
         " — choisissez-" + (deux ? "les" : "le") + " sur la fiche (Modifier la fiche), puis générez les dotations à nouveau.";
}

// Rebuilds the year's entries instead of adding to them: the old ones are deleted, then one is
// posted for each card that still has an annuity, so a second run replaces the first and doubles
// nothing. What blocks the whole run is refused before the transaction opens; what concerns a
// single card becomes a warning and the other cards go on.
web::Reponse generer_dotations(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  // The year is the one selected in the session, not a field of the request, and it is loaded
  // within the société's scope.
  const auto eid = ctx.session.entier("exercice_id");
  const auto exercice = eid ? db::charger<Exercice>(c, p, *eid) : std::nullopt;
  if (!exercice) return refus(ctx, societe_id, "Aucun exercice sélectionné", "warning");
  if (exercice->est_cloture.value_or(false))
    return refus(ctx, societe_id, "L'exercice est clôturé — impossible de générer des dotations.");
  // In SQL a NULL compared with <> is not true, so the IS NULL branches are needed to keep cards
  // without a method or a disposal date. For a year ending on 31/12/2024, a card sold on
  // 15/03/2025 is still listed, while one sold on 31/12/2024 is not.
  const auto fiches = db::lister<Immobilisation>(
      c, p, "(methode IS NULL OR methode <> ?) AND (date_sortie IS NULL OR date_sortie > ?)",
      {std::string("non_amortissable"), exercice->date_fin});
  if (fiches.empty()) return refus(ctx, societe_id, "Aucune immobilisation amortissable trouvée.", "warning");
  const auto journal = immo::journal_od(c, p);
  if (!journal) return refus(ctx, societe_id, "Aucun journal disponible.");

  // Entries of cards disposed of by the year's end belong to their disposal: they stay.
  std::set<std::string> a_conserver;
  // This is the exact complement of the date test above: a card left out there because of its
  // disposal has its piece number protected here, otherwise the deletion would remove an entry
  // that the loop over the cards never posts again.
  for (const auto& f : db::lister<Immobilisation>(c, p, "date_sortie IS NOT NULL AND date_sortie <= ?",
                                                  {exercice->date_fin}))
    a_conserver.insert(immo::piece_dotation(*exercice, f.reference));
  // The closing hyphen belongs to the prefix: with code "2024" the text is "DOT-2024-", 9
  // characters, which does not match a piece starting with "DOT-2024B-".
  const std::string prefixe = "DOT-" + exercice->code + "-";
  // The bounds are read once, since each card's annuity is worked out against the same set of
  // years.
  const auto bornes = immo::bornes(immo::exercices_societe(c, p));

  int nb_supprimees = 0, nb_generees = 0;
  std::vector<std::string> erreurs;
  // Deletions and new entries share one transaction, so a failure halfway leaves the year with the
  // entries it had before the run.
  c.commencer();
  try {
    // The prefix is compared as a plain text: a "%" or "_" of a code or reference is no wildcard.
    for (const auto& e : db::lister<Ecriture>(c, p, "exercice_id = ? AND substr(numero_piece, 1, " +
                                                         std::to_string(prefixe.size()) + ") = ?",
                                              {exercice->id, prefixe})) {
      if (e.numero_piece && a_conserver.contains(*e.numero_piece)) continue;
      supprimer_ecriture(c, p, e.id);
      ++nb_supprimees;
    }
    for (const auto& f : fiches) {
      const auto annuite = immo::annuite_de_l_exercice(f, bornes, *exercice);
      // An annuity below half a centime would round to 0.00 and post an empty entry. The test
      // comes before the one on the accounts, so a card with nothing left to depreciate raises no
      // warning about its empty fields.
      if (!annuite || *annuite < 0.005) continue;
      if (!f.compte_dotation_id || !f.compte_amort_id) {
        erreurs.push_back(champs_de_comptes_manquants(f));
        continue;
      }
      // The piece number is built from the card's reference, so the number is checked before
      // posting; a refusal skips this card and its text is shown with the other warnings.
      if (auto r = immo::refus_piece(immo::piece_dotation(*exercice, f.reference), f.reference)) {
        erreurs.push_back(*r);
        continue;
      }
      immo::ecrire_dotation_annuelle(c, p, f, *exercice, journal->id, *annuite);
      ++nb_generees;
    }
    c.valider();
  } catch (...) {
    // The error is passed on after the rollback, unlike in sortir, which turns it into a message
    // on the register.
    c.annuler();
    throw;
  }
  if (nb_generees > 0) {
    std::string suffixe =
        nb_supprimees > 0 ? " (" + std::to_string(nb_supprimees) + " ancienne(s) supprimée(s))" : std::string();
    web::flash(ctx,
               std::to_string(nb_generees) + " écriture(s) de dotation générée(s) pour l'exercice " + exercice->code +
                   suffixe + ".",
               "success");
  } else {
    web::flash(ctx, "Aucune dotation générée (vérifiez les fiches et l'exercice).", "warning");
  }
  // The warnings are shown after the commit and next to the success message, since some cards may
  // have been posted while others were skipped.
  for (const auto& e : erreurs) web::flash(ctx, "\u26A0\uFE0F " + e, "warning");
  return vers_registre(ctx, societe_id);
}

// ------------------------------------------------------------------ sale and scrapping

struct LigneSortie {
  // One line of an entry to post. The callers fill either the debit or the credit and leave the
  // other at 0.0; the amounts become Montant values in ecrire_sortie.
  int64_t compte_id;
  std::string libelle;
  double debit;
  double credit;
};

// Posts one entry from its lines and returns its id. It opens no transaction, so it must run
// inside the caller's, and p must be bound to a société because its id is dereferenced.
int64_t ecrire_sortie(db::Connexion& c, const db::Portee& p, int64_t exercice_id, int64_t journal_id, Date date,
                      const std::string& piece, const std::string& libelle, const std::vector<LigneSortie>& lignes) {
  Ecriture e;
  e.societe_id = *p.societe_id();
  e.exercice_id = exercice_id;
  e.journal_id = journal_id;
  e.date_ecriture = date;
  e.numero_piece = piece;
  e.libelle = libelle;
  std::vector<EcritureLigne> ls;
  // Lines are numbered from 0 in the order given, which keeps the order in which sortir built
  // them.
  int ordre = 0;
  for (const auto& l : lignes) {
    EcritureLigne el;
    el.ordre = ordre++;
    el.compte_id = l.compte_id;
    el.libelle = l.libelle;
    el.debit = en_montant(l.debit);
    el.credit = en_montant(l.credit);
    ls.push_back(el);
  }
  const auto r = creer_ecriture(c, p, e, ls);
  // A refused entry comes back as a result, not as an exception. Throwing here sends sortir to its
  // catch block, which undoes the pieces already posted for the same disposal.
  if (!r.ok) throw std::runtime_error(r.message);
  return e.id;
}

// What a sale adds to a scrapping: the price, the VAT and the two accounts of the sale entry.
struct Vente {
  double prix_ht = 0.0;
  double taux = 0.0;
  std::string taux_texte = "0";
  bool exonere = false;
  Compte client;
  // Filled at the latest when the accounts are loaded: a sale that is not exempt is refused
  // without it, which is what lets the VAT line dereference it later.
  std::optional<Compte> tva;
};

// Sale and scrapping share one path. The form, the year, the accounts and the piece numbers are
// checked first, then the transaction replaces the yearly entry, posts the depreciation up to the
// date, posts the exit entry (plus the sale entry for a sale) and marks the card. Keep new
// refusals above the transaction, so that they need no rollback.
web::Reponse sortir(web::Contexte& ctx, bool cession) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  // The lines below dereference the card without another test, so they rely on abort not
  // returning.
  if (!fiche) web::abort(404);
  if (fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation a déjà été sortie.", "warning");

  const auto& form = ctx.req.form;
  std::optional<Date> date;
  Vente vente;
  std::optional<int64_t> client_id, tva_id;
  if (cession) {
    // A browser sends a ticked box without a value as "on" and leaves an unticked one out of the
    // form.
    vente.exonere = form.valeur("exonere") == "on";
    date = lire_date(form.valeur("date_cession"));
    const auto prix = nombres::lire(form.valeur("prix_cession_ht"), nombres::montant(true), "Prix HT");
    const auto taux = nombres::lire(form.valeur("taux_tva"), nombres::taux(), "TVA %");
    // Reading errors are reported before missing values, so an unreadable price gets its own
    // message and not the general one below.
    for (const auto* lu : {&prix, &taux})
      if (!lu->erreur.empty()) return refus(ctx, societe_id, lu->erreur);
    if (!date || !prix.valeur) return refus(ctx, societe_id, "Données de cession invalides.");
    // The price is read to the centime, so both sides of the sale entry agree.
    vente.prix_ht = en_double(nombres::en_montant(*prix.valeur));
    // An empty rate counts as 0. The sale still needs a VAT account unless it is marked exempt,
    // but no VAT line is then written.
    vente.taux = taux.valeur ? taux.valeur->en_double() : 0.0;
    if (vente.prix_ht < 0) return refus(ctx, societe_id, "Le prix de cession ne peut pas être négatif.");
    client_id = lire_id(form.valeur("compte_client_id"));
    tva_id = lire_id(form.valeur("compte_tva_id"));
    if (!client_id) return refus(ctx, societe_id, "Veuillez sélectionner un compte client.");
    if (!vente.exonere && !tva_id)
      return refus(ctx, societe_id, "Veuillez sélectionner un compte de TVA (ou cocher « exonéré »).");
  } else {
    date = lire_date(form.valeur("date_rebut"));
    if (!date) return refus(ctx, societe_id, "Date de mise au rebut invalide.");
  }

  const auto exercice = exercice_pour_date(c, societe_id, *date);
  if (!exercice) return refus(ctx, societe_id, "Aucun exercice ouvert ne couvre cette date.");
  if (exercice->est_cloture.value_or(false)) return refus(ctx, societe_id, "L'exercice couvrant cette date est clôturé.");
  // Both accounts get a line in the exit entry, one for the accumulated depreciation and one for
  // the original value, so the entry could not be built without them.
  if (!fiche->compte_amort_id || !fiche->compte_immo_id)
    return refus(ctx, societe_id, "Comptes immobilisation/amortissement manquants sur la fiche.");
  if (auto msg = immo::erreur_exercices_sortie(c, p, *fiche, *date)) return refus(ctx, societe_id, *msg);
  const auto journal = immo::journal_od(c, p);
  if (cession) {
    auto client = db::charger<Compte>(c, p, *client_id);
    auto tva = tva_id ? db::charger<Compte>(c, p, *tva_id) : std::nullopt;
    // The ids came from the form; loading them within the société's scope is what proves that they
    // name accounts of this société.
    if (!journal || !client || (!vente.exonere && !tva)) return refus(ctx, societe_id, "Comptes ou journal introuvables.");
    vente.client = *client;
    vente.tva = tva;
  } else if (!journal) {
    return refus(ctx, societe_id, "Aucun journal disponible.");
  }
  const std::string prefixe_sortie = cession ? "CES-" : "REB-";
  // Both numbers are tested whichever the kind of disposal: for reference "A1" a sale tests
  // "CES-A1" and "VTE-A1", a scrapping "REB-A1" and "VTE-A1".
  for (const auto& piece : {prefixe_sortie + fiche->reference, std::string("VTE-") + fiche->reference})
    if (auto r = immo::refus_piece(piece, fiche->reference)) return refus(ctx, societe_id, *r);
  if (auto r = immo::refus_pieces_sortie(c, p, *fiche, *exercice)) return refus(ctx, societe_id, *r);

  // The disposal accounts are found or created, and committed, before anything of the disposal.
  const auto compte_immo = db::charger<Compte>(c, p, fiche->compte_immo_id);
  const std::string numero_immo = compte_immo ? compte_immo->numero : std::string();
  // A missing account is not refused yet: the net book value account matters only when some value
  // is left, which is known after the depreciation has been computed.
  std::optional<Compte> compte_vnc, compte_produit;
  if (cession) {
    compte_vnc = immo::compte_cession_vnc(c, p, numero_immo);
    compte_produit = immo::compte_cession_produit(c, p, numero_immo);
  } else {
    compte_vnc = immo::compte_rebut_charge(c, p);
  }

  const std::string prefixe_erreur = cession ? "Erreur lors de la cession : " : "Erreur lors de la mise au rebut : ";
  double resultat = 0.0;
  std::optional<immo::DotationRemplacee> remplacee;
  // The accounts obtained above stay if this transaction is rolled back; the entries and the
  // changes to the card do not.
  c.commencer();
  try {
    // A full-year entry of the disposal year gives way to the depreciation up to the disposal date.
    remplacee = immo::retirer_dotation_annuelle(c, p, *fiche, *exercice);
    auto dotations = immo::passer_dotation_complementaire(c, p, *fiche, *date, *exercice, *journal);
    const double vo = en_double(fiche->valeur_origine);
    const auto tableau = immo::tableau_de(c, p, *fiche);
    // The accumulated depreciation is capped at the original value, so the net book value cannot
    // be negative. With vo 1 000 000 and 600 000 depreciated at the date, cumul is 600 000 and vnc
    // 400 000.
    const double cumul = immo::arrondi(std::min(immo::amort_theorique_a_date(*fiche, tableau, *date).first, vo), 2);
    const double vnc = immo::arrondi(std::max(0.0, vo - cumul), 2);
    const auto& ref = fiche->reference;
    const auto& des = fiche->designation;
    if ((vnc > 0.005 && !compte_vnc) || (cession && !compte_produit))
      throw std::runtime_error("compte de sortie introuvable");
    // The exit entry balances by construction, since cumul + vnc = vo: debits of 600 000 and 400
    // 000 face a credit of 1 000 000. A fully depreciated card has no vnc line, and cumul alone
    // equals vo.
    std::vector<LigneSortie> lignes{{*fiche->compte_amort_id, "Solde amort. " + ref, cumul, 0.0}};
    if (vnc > 0.005)
      lignes.push_back({compte_vnc->id,
                        cession ? "VNC cession " + ref : "VNC rebut " + ref + " — " + premiers_caracteres(des, 45),
                        vnc, 0.0});
    lignes.push_back({fiche->compte_immo_id,
                      cession ? "Sortie " + ref : "Sortie " + ref + " — " + premiers_caracteres(des, 45), 0.0, vo});
    fiche->ecriture_sortie_id = ecrire_sortie(
        c, p, exercice->id, journal->id, *date, prefixe_sortie + ref,
        cession ? "Sortie pour cession — " + premiers_caracteres(des, 50)
                : "Mise au rebut — " + premiers_caracteres(des, 55),
        lignes);
    // The note on the exit entry is the trace that the yearly entry was replaced:
    // immo_annuler_sortie looks for its opening mark to decide whether to post that entry again.
    if (remplacee) {
      auto sortie = *db::charger<Ecriture>(c, p, *fiche->ecriture_sortie_id);
      sortie.commentaire = immo::commentaire_dotation_remplacee(*remplacee, *exercice);
      db::mettre_a_jour(c, p, sortie);
    }
    // The date is set after the schedule and the accumulated depreciation have been computed, so
    // both were worked out on a card not yet marked as disposed of.
    fiche->date_sortie = *date;
    fiche->origine_sortie = "generee";
    if (cession) {
      // At 18 %, a price of 500 000 gives 90 000 of VAT and a receivable of 590 000. The total is
      // built from the rounded VAT, so the debit equals the sum of the two credits.
      const double tva = vente.exonere ? 0.0 : immo::arrondi(vente.prix_ht * vente.taux / 100, 2);
      const double ttc = immo::arrondi(vente.prix_ht + tva, 2);
      std::vector<LigneSortie> vl{{vente.client.id, "Créance cession " + ref, ttc, 0.0},
                                  {compte_produit->id, "Produit cession " + ref, 0.0, vente.prix_ht}};
      if (!vente.exonere && tva > 0.005) vl.push_back({vente.tva->id, "TVA cession " + ref, 0.0, tva});
      // The sale entry's id joins those of the complementary depreciation, so dotations_sortie_ids
      // lists what the disposal posted besides the exit entry, which has its own field. Cancelling
      // relies on the two fields together.
      dotations.ecriture_ids.push_back(ecrire_sortie(c, p, exercice->id, journal->id, *date, "VTE-" + ref,
                                                     "Cession — " + premiers_caracteres(des, 55), vl));
      // The result compares the price without VAT to the net book value: 500 000 - 400 000 gives a
      // gain of 100 000.
      resultat = immo::arrondi(vente.prix_ht - vnc, 2);
      fiche->type_sortie = "cession";
      fiche->prix_cession_ht = en_montant(vente.prix_ht);
      fiche->taux_tva_cession = fmt_taux(vente.taux);
      fiche->resultat_cession = en_montant(resultat);
      fiche->dotations_sortie_ids = ids_texte(dotations.ecriture_ids);
    } else {
      fiche->type_sortie = "rebut";
      // Scrapping brings in no price, so the result is the net book value as a loss, or a plain 0
      // when nothing was left.
      fiche->resultat_cession = en_montant(vnc > 0.005 ? -vnc : 0.0);
      fiche->dotations_sortie_ids =
          dotations.ecriture_ids.empty() ? std::nullopt : std::optional(ids_texte(dotations.ecriture_ids));
    }
    fiche->updated_at = maintenant_utc();
    db::mettre_a_jour(c, p, *fiche);
    c.valider();
  } catch (const std::exception& e) {
    // The rollback covers every entry posted in the block, and the card's stored row keeps its
    // state from before the attempt.
    c.annuler();
    return refus(ctx, societe_id, prefixe_erreur + raison(e));
  }
  // francs shows no sign, so the wording carries it: -100 000 reads "moins-value de 100 000 FCFA".
  // A result of exactly 0 is worded as a gain.
  if (cession)
    web::flash(ctx,
               "Cession enregistrée pour « " + fiche->designation + " » — " +
                   (resultat >= 0 ? "plus-value" : "moins-value") + " de " + francs(resultat) + " FCFA.",
               "success");
  else
    web::flash(ctx, "Mise au rebut enregistrée pour « " + fiche->designation + " ».", "success");
  // The complementary entry is looked up again by its piece number to quote its amount; when none
  // was posted, the message says that no depreciation was due.
  if (remplacee) {
    const auto dotc = immo::piece_dotation_complementaire(fiche->reference);
    const auto e = db::premier<Ecriture>(c, p, "exercice_id = ? AND numero_piece = ?", {exercice->id, dotc});
    web::flash(ctx,
               "L'écriture de dotation de l'exercice " + exercice->code + " de cette immobilisation (" +
                   remplacee->piece + ", " + fmt_m(remplacee->montant) + ") a été remplacée par la dotation jusqu'au " +
                   date_fr(*date) + " (" + (e ? dotc + ", " + fmt_m(e->montant) : std::string("aucune dotation due")) +
                   ").",
               "info");
  }
  return vers_registre(ctx, societe_id);
}

web::Reponse immo_ceder(web::Contexte& ctx) { return sortir(ctx, true); }
web::Reponse immo_mettre_au_rebut(web::Contexte& ctx) { return sortir(ctx, false); }

// ------------------------------------------------------------------ manual disposal and cancellations

// The société and the card of the URL: 404 when either has no row; none for another cabinet.
std::optional<Immobilisation> fiche_de_l_url(web::Contexte& ctx, int64_t societe_id) {
  // The empty result has this single meaning, so the callers can answer it with refus_cabinet; a
  // missing card has already ended in a 404.
  if (!societe_du_cabinet(ctx, societe_id)) return std::nullopt;
  auto fiche = db::charger<Immobilisation>(ctx.societe(), db::Portee::societe(societe_id), *ctx.arg_entier("immo_id"));
  if (!fiche) web::abort(404);
  return fiche;
}

// Clears the fields that both kinds of disposal fill. The sale price, the VAT rate and the list of
// entries are left alone: immo_annuler_sortie clears those itself. Nothing is saved until the
// caller updates the row.
void effacer_sortie(Immobilisation& f) {
  f.date_sortie.reset();
  f.type_sortie.reset();
  f.origine_sortie.reset();
  f.ecriture_sortie_id.reset();
  f.resultat_cession.reset();
  f.updated_at = maintenant_utc();
}

// Marks the card without posting or deleting an entry, so no year, account or piece number is
// checked here.
web::Reponse immo_sortie_manuelle(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto fiche = fiche_de_l_url(ctx, societe_id);
  if (!fiche) return refus_cabinet(ctx);
  if (fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation a déjà été sortie.", "warning");
  const auto date = lire_date(ctx.req.form.valeur("date_sortie"));
  if (!date) return refus(ctx, societe_id, "Date de sortie invalide.");
  // A disposal on the day of acquisition is accepted; only an earlier date is refused.
  if (*date < fiche->date_acquisition)
    return refus(ctx, societe_id, "La date de sortie ne peut pas être antérieure à la date d'acquisition.");
  std::string type = ctx.req.form.valeur("type_sortie");
  // Any value the form does not know, an empty one included, is stored as "autre" and not refused.
  if (type != "cession" && type != "rebut") type = "autre";
  // Clearing first keeps a result or an entry id left on the card from being attached to the
  // manual disposal.
  effacer_sortie(*fiche);
  fiche->date_sortie = *date;
  fiche->type_sortie = type;
  fiche->origine_sortie = "manuelle";
  db::mettre_a_jour(ctx.societe(), db::Portee::societe(societe_id), *fiche);
  web::flash(ctx,
             "Sortie enregistrée sur la fiche « " + fiche->designation +
                 " » (écritures déjà passées manuellement — aucune écriture générée par le module).",
             "success");
  return vers_registre(ctx, societe_id);
}

web::Reponse immo_annuler_sortie_manuelle(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto fiche = fiche_de_l_url(ctx, societe_id);
  if (!fiche) return refus_cabinet(ctx);
  if (!fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation n'est pas marquée comme sortie.", "warning");
  // Clearing a generated disposal here would leave its entries in the books with no card pointing
  // to them. A card whose origin is empty fails this test too.
  if (fiche->origine_sortie != "manuelle")
    return refus(ctx, societe_id,
                 "Impossible d'annuler ici une sortie générée par le module (cession/mise au rebut) — elle a des "
                 "écritures comptables réelles. Passez par une écriture de contre-passation si besoin.");
  effacer_sortie(*fiche);
  db::mettre_a_jour(ctx.societe(), db::Portee::societe(societe_id), *fiche);
  web::flash(ctx, "Sortie annulée pour « " + fiche->designation + " » — la fiche redevient active.", "success");
  return vers_registre(ctx, societe_id);
}

// The entries of a generated disposal, exit entry first, each once; none when a listed piece is
// not a whole number.
std::optional<std::vector<int64_t>> ecritures_de_la_sortie(const Immobilisation& f) {
  std::vector<int64_t> ids;
  // The linear search keeps the order of first appearance, which a set would lose, and the later
  // loop then deletes each entry once.
  auto ajouter = [&](int64_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (f.ecriture_sortie_id && *f.ecriture_sortie_id != 0) ajouter(*f.ecriture_sortie_id);
  const std::string liste = f.dotations_sortie_ids.value_or("");
  std::size_t debut = 0;
  // With exit entry 10 and the list "12, 15,,12" the result is {10, 12, 15}: blanks are trimmed,
  // the empty piece is skipped and the second 12 is dropped.
  while (debut <= liste.size()) {
    // For the last piece find returns npos; taking the minimum with the size avoids an overflow in
    // fin + 1 and ends the loop.
    const auto fin = std::min(liste.find(',', debut), liste.size());
    std::string morceau = liste.substr(debut, fin - debut);
    const auto a = morceau.find_first_not_of(" \t\r\n");
    if (a != std::string::npos) {
      morceau = morceau.substr(a, morceau.find_last_not_of(" \t\r\n") - a + 1);
      const auto id = lire_id(morceau);
      // Whatever else lire_id may accept, a piece holding anything but digits makes the whole list
      // unreadable.
      if (!id || morceau.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      ajouter(*id);
    }
    debut = fin + 1;
  }
  return ids;
}

// Undoes what sortir did: it deletes the entries listed on the card, empties the disposal fields
// and, where needed, posts the replaced yearly entry again. The ids and the note on the exit entry
// are read first, because the transaction clears the former from the card and deletes the latter.
web::Reponse immo_annuler_sortie(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto fiche = fiche_de_l_url(ctx, societe_id);
  if (!fiche) return refus_cabinet(ctx);
  if (!fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation n'est pas marquée comme sortie.", "warning");
  if (fiche->origine_sortie != "generee")
    return refus(ctx, societe_id, "Cette sortie est manuelle — utilisez l'annulation de sortie manuelle.");
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const std::string clos =
      "L'exercice de cette sortie est clôturé — impossible d'annuler automatiquement. Contre-passez manuellement si "
      "nécessaire.";
  if (auto ex = exercice_pour_date(c, societe_id, *fiche->date_sortie); ex && ex->est_cloture.value_or(false))
    return refus(ctx, societe_id, clos);
  const auto ids = ecritures_de_la_sortie(*fiche);
  // An unreadable list stops the cancellation before anything is written, as deleting the readable
  // part would leave the rest of the disposal in the books.
  if (!ids) return refus(ctx, societe_id, "Erreur lors de l'annulation de la sortie : liste d'écritures illisible sur la fiche.");
  // No entry of a closed year is ever deleted, whichever year it lies in.
  for (auto id : *ids)
    if (auto e = db::charger<Ecriture>(c, p, id))
      if (auto ex = db::charger<Exercice>(c, p, e->exercice_id); ex && ex->est_cloture.value_or(false))
        return refus(ctx, societe_id, clos);
  // A disposal that replaced the card's yearly entry of its year gives it back: the card is
  // active again in that year, so it bears the entry the year-end run had given it.
  std::optional<Exercice> annee_a_retablir;
  if (fiche->ecriture_sortie_id)
    if (auto sortie = db::charger<Ecriture>(c, p, *fiche->ecriture_sortie_id);
        sortie && sortie->commentaire && sortie->commentaire->starts_with(immo::MARQUE_DOTATION_REMPLACEE))
      annee_a_retablir = db::charger<Exercice>(c, p, sortie->exercice_id);
  // Kept outside the block so that the message about the restored entry is shown only once the
  // commit has succeeded.
  std::optional<std::pair<std::string, double>> retablie;
  c.commencer();
  try {
    effacer_sortie(*fiche);
    fiche->dotations_sortie_ids.reset();
    fiche->prix_cession_ht.reset();
    fiche->taux_tva_cession.reset();
    db::mettre_a_jour(c, p, *fiche);
    // An entry that no longer exists is passed over, so one deleted by other means does not block
    // the cancellation.
    for (auto id : *ids)
      if (db::charger<Ecriture>(c, p, id)) supprimer_ecriture(c, p, id);
    if (annee_a_retablir && fiche->compte_dotation_id) {
      // The annuity is computed after effacer_sortie, on a card without a disposal date; computed
      // earlier, it would belong to the card as disposed of.
      const auto annuite =
          immo::annuite_de_l_exercice(*fiche, immo::bornes(immo::exercices_societe(c, p)), *annee_a_retablir);
      const auto journal = immo::journal_od(c, p);
      // If no annuity or journal is found, the cancellation still goes through, without a restored
      // entry and without the second message.
      if (annuite && *annuite >= 0.005 && journal) {
        immo::ecrire_dotation_annuelle(c, p, *fiche, *annee_a_retablir, journal->id, *annuite);
        retablie = {immo::piece_dotation(*annee_a_retablir, fiche->reference), *annuite};
      }
    }
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    return refus(ctx, societe_id, "Erreur lors de l'annulation de la sortie : " + raison(e));
  }
  web::flash(ctx,
             "Sortie annulée pour « " + fiche->designation +
                 " » — toutes les écritures correspondantes ont été supprimées, la fiche redevient active.",
             "success");
  if (retablie)
    web::flash(ctx,
               "L'écriture de dotation de l'exercice " + annee_a_retablir->code + " de cette immobilisation (" +
                   retablie->first + ", " + fmt_m(retablie->second) + ") a été rétablie.",
               "info");
  return vers_registre(ctx, societe_id);
}

}  // namespace

// Each of these routes changes data and is declared for POST alone. Cancelling a generated
// disposal deletes entries, so that route also passes through admin_required.
void routes_ecritures(web::Blueprint& bp, const std::string& base) {
  bp.route(base + "/generer-dotations", "generer_dotations", societe_active_required(generer_dotations), {"POST"});
  bp.route(base + "/<int:immo_id>/ceder", "immo_ceder", societe_active_required(immo_ceder), {"POST"});
  bp.route(base + "/<int:immo_id>/mettre-au-rebut", "immo_mettre_au_rebut",
           societe_active_required(immo_mettre_au_rebut), {"POST"});
  bp.route(base + "/<int:immo_id>/sortie-manuelle", "immo_sortie_manuelle",
           societe_active_required(immo_sortie_manuelle), {"POST"});
  bp.route(base + "/<int:immo_id>/annuler-sortie-manuelle", "immo_annuler_sortie_manuelle",
           societe_active_required(immo_annuler_sortie_manuelle), {"POST"});
  bp.route(base + "/<int:immo_id>/annuler-sortie", "immo_annuler_sortie",
           societe_active_required(admin_required(immo_annuler_sortie)), {"POST"});
}

}  // namespace sorvane::routes::immo_pages
