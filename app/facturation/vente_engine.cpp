/*
 * Issues sales, posts them to the ledger and draws their stock, then prints them. Issuing computes
 * the totals and makes the refusals first; then it either hands a posting callback to the
 * normalisation service or posts directly. Sales left without an entry are taken up later, one
 * invoice at a time or by a sweep over a société. These routes share one internal step that
 * creates the entry, optionally draws the exits and saves the invoice row. Only the sweep opens
 * and commits transactions itself; the other functions work in their caller's.
 */
#include "app/facturation/vente_engine.hpp"
#include "app/facturation/ventes_saisies.hpp"

#include "app/socle/journal.hpp"

#include <cctype>
#include <sstream>

#include "app/facturation/comptabilisation.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/document_lien.hpp"
#include "app/facturation/emecef_erreurs.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/stock/mouvements.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/verrous.hpp"
#include "app/models_societe/periodes.hpp"

namespace sorvane::facturation {

namespace {

// Upper-cases ASCII and the Latin-1 letters of UTF-8 text, byte-safely.
std::string majuscules(const std::string& s) {
  // In UTF-8 the letters à to þ are the byte C3 followed by A0 to BE, and each capital sits 0x20
  // lower: "é" (C3 A9) becomes "É" (C3 89). B7 is left out because it is the division sign, and BF
  // (ÿ) because its capital lies outside this block.
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch == 0xC3 && i + 1 < s.size()) {
      unsigned char suite = static_cast<unsigned char>(s[i + 1]);
      if (suite >= 0xA0 && suite <= 0xBE && suite != 0xB7) suite = static_cast<unsigned char>(suite - 0x20);
      r += static_cast<char>(ch);
      r += static_cast<char>(suite);
      // The second byte has been copied already, so it is skipped here; otherwise it would be
      // written twice.
      ++i;
    } else {
      // The value passed is an unsigned char because toupper is undefined for negative values,
      // which a plain char may hold for non-ASCII bytes.
      r += static_cast<char>(std::toupper(ch));
    }
  }
  return r;
}

// The first n characters (UTF-8 code points) of a word.
std::string debut(const std::string& mot, std::size_t n) {
  std::size_t i = 0, vus = 0;
  while (i < mot.size() && vus < n) {
    unsigned char ch = static_cast<unsigned char>(mot[i]);
    // The lead byte gives the length of the character: below 80 one byte, below E0 two, below F0
    // three, otherwise four. Cutting on these steps never splits an accented letter.
    i += ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
    ++vus;
  }
  // A truncated last character can push the index past the end, hence the bound; a word shorter
  // than n is returned whole.
  return mot.substr(0, std::min(i, mot.size()));
}

}  // namespace

// Builds up to three capitals from the words of the name: one word gives its first three letters
// ("martin" → "MAR"), two give one and two ("élan vital" → "ÉVI"), three or more give the initials
// of the first three. A missing or blank name gives an empty string.
std::string _generer_sigle(const std::optional<std::string>& nom_complet) {
  std::istringstream flux(nom_complet.value_or(""));
  std::vector<std::string> mots;
  for (std::string m; flux >> m;) mots.push_back(m);
  std::string s;
  if (mots.empty()) return s;
  if (mots.size() == 1) s = debut(mots[0], 3);
  else if (mots.size() == 2) s = debut(mots[0], 1) + debut(mots[1], 2);
  else s = debut(mots[0], 1) + debut(mots[1], 1) + debut(mots[2], 1);
  return majuscules(s);
}

namespace {

// A sale normalised in the service's test mode says so in its entry's label.
void marquer_ecriture_test(db::Connexion& c, const db::Portee& p, int64_t ecriture_id) {
  // The prefix is tested first so that marking the same entry twice does not repeat it. An entry
  // that cannot be loaded is passed over silently.
  if (auto e = db::charger<Ecriture>(c, p, ecriture_id); e && e->libelle.rfind("[TEST]", 0) != 0) {
    e->libelle = "[TEST] " + e->libelle;
    db::mettre_a_jour(c, p, *e);
  }
}

// Turns the lookup's error into an exception that names the invoice date, so callers get either a
// usable fiscal year or an abandoned issue.
std::optional<int64_t> exercice_de_la_vente(db::Connexion& c, const Facture& facture, const Societe& societe) {
  auto ex = exercice_ouvert_pour_date(c, societe.id, facture.date_facture);
  if (ex.erreur)
    throw EmissionFactureError("Facture non émise : " + *ex.erreur + ". Vérifiez la date de la facture (" +
                               date_fr(facture.date_facture) + ") ou les exercices ouverts pour cette société.");
  return ex.exercice->id;
}

}  // namespace

// Runs the checks a posting depends on without writing an entry, and returns the first refusal as
// a ready message, or nothing when the sale may be sent. It matters before a normalisation because
// a confirmed one is not undone when the posting then fails.
std::optional<std::string> refus_avant_envoi_dgi(db::Connexion& c, const db::Portee& p, const Facture& facture,
                                                 const ParametresFacturation& parametres) {
  // A document that needs no entry, or already has one, has nothing left to post and so nothing to
  // refuse.
  if (!facture.necessite_comptabilisation() || facture.ecriture_id) return std::nullopt;
  const std::string rien = "Rien n'a été envoyé à la DGI : ";
  if (auto date = verifier_date_saisie_autorisee(c, facture.societe_id, facture.date_facture); !date.ok)
    return rien + date.message + " (date de la facture : " + date_fr(facture.date_facture) + ").";
  if (auto refus = refus_periode(c, p, facture.societe_id, {facture.date_facture})) return rien + *refus;
  // A journal id in the settings is not enough: the journal must also exist and belong to the
  // invoice's société.
  if (!parametres.journal_vente_id ||
      !db::premier<Journal>(c, p, "id = ? AND societe_id = ?", {*parametres.journal_vente_id, facture.societe_id}))
    return rien + "l'écriture de vente ne pourrait pas être passée, il manque : Journal de comptabilisation (à choisir "
                  "dans Paramètres de facturation).";
  const auto lignes = lignes_de_facture(c, p, facture.id);
  const auto taxes = taxes_de_facture(c, p, facture.id);
  if (auto refus = refus_comptabilisation(facture, lignes, taxes)) return rien + *refus;
  // The entry is only planned here; the callback tells the planner whether an account id still
  // exists, and the plan lists the accounts it lacks.
  const auto plan = planifier_ecriture_vente(facture, lignes, taxes,
                                             [&](int64_t id) { return db::charger<Compte>(c, p, id).has_value(); });
  if (!plan.comptes_manquants.empty()) {
    std::string liste;
    // All the missing accounts go into one message, separated by " ; ", so the user can correct
    // them in one go.
    for (const auto& m : plan.comptes_manquants) liste += (liste.empty() ? "" : " ; ") + m;
    return rien + "l'écriture de vente ne pourrait pas être passée, il manque : " + liste + ".";
  }
  return std::nullopt;
}

// The sweep's query applies the same conditions; this version is used again on the invoice
// reloaded under the lock.
bool a_comptabiliser(const Facture& facture) {
  return facture.necessite_comptabilisation() && facture.statut == "validee" && !facture.ecriture_id &&
         (facture.emecef_statut == "confirmee" || facture.emecef_statut == "non_applicable");
}

// One movement linked to the invoice is enough to count its exits as drawn.
bool sorties_tirees(db::Connexion& c, const Facture& f) {
  return c.scalaire<int64_t>("SELECT COUNT(*) FROM mouvements_stock WHERE societe_id = ? AND facture_id = ?",
                             {f.societe_id, f.id}) > 0;
}

namespace {

// Posts the sale (no commit) in the fiscal year `exercice_id`; its exits when `tirer_sorties`.
// A shortage is reported when the normalisation is confirmed, else refuses the whole issue.
void poster_et_sortir(db::Connexion& c, const db::Portee& p, Facture& facture, const ParametresFacturation& parametres,
                      const std::optional<stock::ParametresStock>& parametres_stock, std::optional<int64_t> exercice_id,
                      bool tirer_sorties, std::optional<int64_t> utilisateur_id, ResultatEmission& resultat) {
  const bool test = facture.est_test_dgi();
  // An invoice that has its entry is never posted twice, and a call without a fiscal year skips
  // the posting but can still draw the exits.
  if (!facture.ecriture_id && exercice_id) {
    auto r = generer_ecriture_vente(c, p, facture, parametres, exercice_id, utilisateur_id);
    // The entry id may come back empty, in which case the missing accounts explain why; callers
    // test the id to know whether the sale was posted.
    facture.ecriture_id = r.ecriture_id;
    resultat.comptes_manquants = r.comptes_manquants;
    if (r.ecriture_id && test) marquer_ecriture_test(c, p, *r.ecriture_id);
  }
  if (tirer_sorties) {
    auto s = stock::generer_sorties_pour_facture(c, p, facture, parametres_stock, utilisateur_id, test);
    if (!s.ok) {
      auto message = s.erreur.value_or("Stock insuffisant.");
      // A confirmed normalisation is never undone: the shortage becomes a warning.
      if (facture.emecef_statut == "confirmee") resultat.avertissements.push_back(message);
      else throw EmissionFactureError(message);
    }
  }
  // Saves the entry link, and is reached after a shortage only when that shortage became a
  // warning.
  db::mettre_a_jour(c, p, facture);
}

}  // namespace

// Throws EmissionFactureError on a refusal, and otherwise returns the warnings and missing
// accounts gathered on the way. It does not commit here, so after an exception the caller must
// roll back what was already written.
ResultatEmission emettre_facture(db::Connexion& c, const db::Portee& p, Facture& facture, const Societe& societe,
                                 const ParametresFacturation& parametres,
                                 const std::optional<stock::ParametresStock>& parametres_stock,
                                 const Emetteur& emetteur, const Normalisation& normaliser,
                                 const PrixExacts& prix_exacts) {
  ResultatEmission resultat;
  const bool vente = facture.type_facture != "proforma" && facture.necessite_comptabilisation();
  std::optional<int64_t> exercice_id;
  if (vente) {
    // Always the open fiscal year of the document's date, never the session's.
    exercice_id = exercice_de_la_vente(c, facture, societe);
  }

  // The totals are computed before the refusals because those checks read the invoice with its
  // lines and taxes.
  calculer_totaux(c, p, facture, prix_exacts);
  // A proforma stops with its totals: no issuer, entry, stock movement or normalisation.
  if (facture.type_facture == "proforma") return resultat;

  auto sigle = _generer_sigle(emetteur.nom_complet);
  facture.emise_par = sigle;
  facture.emis_par_id = emetteur.id;
  facture.emis_par_nom_complet = emetteur.nom_complet;

  // Refusals that must come before anything is sent to the service or written.
  if (vente) {
    // Both branches check that the sale can be posted, but the sale bound for the service goes
    // through the wider set of checks: date, period, journal and accounts as well.
    if (facture.mode_facturation == "emecef" && !parametres.conforme_dgi_benin_sans_emecef) {
      if (auto refus = refus_avant_envoi_dgi(c, p, facture, parametres)) throw EmissionFactureError(*refus);
    } else if (auto refus = refus_comptabilisation(facture, lignes_de_facture(c, p, facture.id),
                                                   taxes_de_facture(c, p, facture.id))) {
      throw EmissionFactureError(*refus);
    }
    // Stock is checked before anything is sent, since a shortage found after the confirmation can
    // only be reported.
    auto dispo = stock::verifier_disponibilite_pour_facture(c, p, facture, parametres_stock);
    if (!dispo.ok) throw EmissionFactureError(dispo.erreur.value_or("Stock insuffisant."));
  }

  if (facture.mode_facturation == "emecef" && !parametres.conforme_dgi_benin_sans_emecef) {
    // The issuer and totals are saved before the service is called.
    db::mettre_a_jour(c, p, facture);
    // The entry and the exits commit with the service's confirmation.
    const Comptabilisation comptabiliser = [&](Facture& f) {
      // The callback refers to this function's local variables, so it must not be kept or called
      // after the normalisation returns.
      if (vente) poster_et_sortir(c, p, f, parametres, parametres_stock, exercice_id, true, emetteur.id, resultat);
    };
    // Each failure of the service is turned into a message that tells the user what state the
    // invoice is in; exceptions of other types pass through unchanged.
    try {
      normaliser(facture, comptabiliser);
    } catch (const EmcefValidationError& e) {
      throw EmissionFactureError(std::string("Facture non émise à la DGI : ") + e.what());
    } catch (const EmcefTotalMismatchError& e) {
      // When the cancellation failed too, the service may still hold the request, so the user is
      // sent to retry the cancellation rather than told simply that nothing was normalised.
      if (e.annulation_echouee)
        throw EmissionFactureError(
            "Le montant calculé par Sorvane ne correspond pas à celui de la DGI (local=" + e.total_local + ", DGI=" +
            e.total_dgi.value_or("None") + "), et " + *e.annulation_echouee +
            " : la facture n'est PAS normalisée mais la DGI la garde peut-être en attente. Elle est à vérifier : "
            "utilisez « Réessayer l'annulation » sur sa fiche.");
      throw EmissionFactureError(
          "Erreur interne : le montant calculé par Sorvane ne correspond pas à celui de la DGI. La facture n'a PAS "
          "été normalisée. Contactez le support Sorvane. (local=" + e.total_local + ", DGI=" +
          e.total_dgi.value_or("None") + ")" + (e.ventilation.empty() ? "" : " Détail — " + e.ventilation));
    } catch (const EMCeFError& e) {
      throw EmissionFactureError("e-MECeF a refusé la facture : " + scinder_refus(refus_a_enregistrer(e)).first);
    } catch (const EMCeFNetworkError& e) {
      // The connection's own words (TLS, sockets) help whoever reads the log, not the user.
      journal::warning("emecef", "Facture " + std::to_string(facture.id) + " : pas de réponse de la DGI — " + e.what());
      // Once a confirmation has been marked as sent, silence does not prove that it failed, so the
      // message differs from the one stating that the invoice was not issued.
      if (facture.emecef_confirmation_envoyee_le)
        throw EmissionFactureError(MSG_REPONSE_PERDUE);
      throw EmissionFactureError(
          "Le serveur de la DGI n'a pas répondu. La facture n'a PAS été émise ni comptabilisée. Si une demande était "
          "déjà en cours de traitement côté DGI, utilisez le bouton « Réessayer la confirmation » sur la fiche de la "
          "facture avant de recommencer — ne recréez pas la facture depuis zéro.");
    }
    // Delivered without normalisation: its exits now, its entry once it is normalised.
    if (vente && facture.emecef_statut != "confirmee")
      poster_et_sortir(c, p, facture, parametres, parametres_stock, std::nullopt, true, emetteur.id, resultat);
  } else if (vente) {
    // Without the service there is no confirmation to wait for: entry and exits are made at once,
    // and a shortage here cancels the whole issue.
    poster_et_sortir(c, p, facture, parametres, parametres_stock, exercice_id, true, emetteur.id, resultat);
  }
  db::mettre_a_jour(c, p, facture);
  return resultat;
}

// Posts a sale that is already issued. A closed or missing fiscal year is returned in the result's
// refusal instead of thrown, and a document that is not ready gives an empty result.
ResultatEmission comptabiliser_vente(db::Connexion& c, const db::Portee& p, Facture& facture, const Societe& societe,
                                     const ParametresFacturation& parametres,
                                     const std::optional<stock::ParametresStock>& parametres_stock, bool tirer_sorties,
                                     std::optional<int64_t> utilisateur_id) {
  ResultatEmission resultat;
  if (!facture.necessite_comptabilisation() || facture.statut != "validee" ||
      (facture.emecef_statut != "confirmee" && facture.emecef_statut != "non_applicable"))
    return resultat;
  // A sale typed by hand and normalised from the DGI closure has its entry already: it is linked.
  if (!facture.ecriture_id)
    if (auto saisie = vente_saisie_de_la_facture(c, p, facture.id)) {
      // Linking the existing entry avoids posting the same sale twice; the function then ends
      // without drawing exits.
      facture.ecriture_id = saisie;
      db::mettre_a_jour(c, p, facture);
      return resultat;
    }
  std::optional<int64_t> exercice_id;
  // The fiscal year is looked up only when an entry has to be created.
  if (!facture.ecriture_id) {
    auto ex = exercice_ouvert_pour_date(c, societe.id, facture.date_facture);
    if (ex.erreur) {
      resultat.refus = *ex.erreur;
      return resultat;
    }
    exercice_id = ex.exercice->id;
  }
  // Nothing of the sale is drawn when it cannot be posted: both come together.
  Facture essai = facture;
  // The work is done on a copy with the exits turned off, so the caller's invoice stays unchanged
  // if no entry comes out, while the missing accounts still reach the result.
  poster_et_sortir(c, p, essai, parametres, parametres_stock, exercice_id, false, utilisateur_id, resultat);
  if (!essai.ecriture_id) return resultat;
  facture = essai;
  if (tirer_sorties) {
    // Exits come after the copy is taken back, so they are generated from the invoice that carries
    // its entry id.
    auto s = stock::generer_sorties_pour_facture(c, p, facture, parametres_stock, utilisateur_id, facture.est_test_dgi());
    // The sale is issued and cannot be undone: a shortage is only reported.
    if (!s.ok) resultat.avertissements.push_back(s.erreur.value_or("Stock insuffisant."));
  }
  return resultat;
}

void imprimer_vente(db::Connexion& c, const db::Portee& p, const web::Application& app, Facture& facture,
                    const Societe& societe, const ParametresFacturation& parametres) {
  // Database errors are caught ahead of the general handler: swallowing one would let the caller
  // carry on in a failed transaction.
  try {
    generer_pdf_facture(app, c, p, facture, parametres, societe);
  } catch (const db::ErreurBase&) {
    throw;  // the transaction itself failed
  } catch (const std::exception&) {
    return;  // the sale stands; its PDF can be printed again from the invoice page
  }
  // Reached only after a successful print, since attaching needs the stored document.
  attacher_pdf_comme_piece_jointe(c, p, facture);
}

ResultatEmission completer_vente_normalisee(db::Connexion& c, const db::Portee& p, const web::Application& app,
                                            Facture& facture, const Societe& societe,
                                            const ParametresFacturation& parametres,
                                            const std::optional<stock::ParametresStock>& parametres_stock,
                                            bool tirer_sorties, std::optional<int64_t> utilisateur_id) {
  if (!facture.necessite_comptabilisation() || facture.emecef_statut != "confirmee") return {};
  // Called only for its exception: without an open fiscal year the work stops here, before posting
  // or printing, where the next call would merely report a refusal.
  exercice_de_la_vente(c, facture, societe);
  auto resultat = comptabiliser_vente(c, p, facture, societe, parametres, parametres_stock, tirer_sorties, utilisateur_id);
  imprimer_vente(c, p, app, facture, societe, parametres);
  return resultat;
}

// Each invoice has its own transaction, so one that cannot be posted does not hold back the
// others. The result names the sales posted and counts those still waiting.
BilanControle comptabiliser_ventes_en_attente(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  BilanControle bilan;
  const auto candidates = c.lignes(
      "SELECT id FROM factures WHERE societe_id = ? AND statut = 'validee' AND type_facture IN ('facture', 'avoir') "
      "AND ecriture_id IS NULL AND emecef_statut IN ('confirmee', 'non_applicable') ORDER BY id",
      {societe_id});
  if (candidates.empty()) return bilan;
  auto societe = db::charger<Societe>(c, p, societe_id);
  auto parametres = db::premier<ParametresFacturation>(c, p, "societe_id = ?", {societe_id});
  // Without the société or its settings nothing can be posted, so every candidate is counted as
  // waiting.
  if (!societe || !parametres) {
    bilan.restantes = static_cast<int>(candidates.size());
    return bilan;
  }
  const auto parametres_stock = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe_id});
  for (const auto& ligne : candidates) {
    const auto id = ligne[0].comme<int64_t>();
    c.commencer();
    try {
      // The same lock as the invoice page's actions: a sale being confirmed or posted meanwhile
      // is read again once they have committed.
      verrous::verrouiller_jusqu_au_commit(c, "facture_emecef", {id});
      auto f = db::charger<Facture>(c, p, id);
      // The list was read before the lock, so the invoice may have been posted or changed since;
      // it is then skipped without being counted as waiting.
      if (!f || !a_comptabiliser(*f)) {
        c.annuler();
        continue;
      }
      // Exits are requested only when the invoice has no movement yet, because a sale delivered
      // before its normalisation has drawn them already. No user is recorded for this automatic
      // run.
      auto r = comptabiliser_vente(c, p, *f, *societe, *parametres, parametres_stock, !sorties_tirees(c, *f), std::nullopt);
      // No entry means a refusal or missing accounts: the rollback drops whatever was written for
      // this invoice, and it stays a candidate for the next run.
      if (!f->ecriture_id) {
        c.annuler();
        ++bilan.restantes;
        continue;
      }
      // Committing before logging means the log announces only postings that are really stored.
      c.valider();
      const auto nom = f->libelle_type() + " " + f->numero_interne;
      journal::info("facturation", nom + " comptabilisée par le contrôle des ventes sans écriture (société " +
                                       std::to_string(societe_id) + ", écriture " + std::to_string(*f->ecriture_id) + ").");
      for (const auto& a : r.avertissements) journal::warning("facturation", nom + " : " + a);
      bilan.comptabilisees.push_back(nom);
    } catch (...) {
      // The open transaction is rolled back only if one remains, then the error ends the sweep;
      // invoices committed earlier in the loop stay posted.
      if (c.en_transaction()) c.annuler();
      throw;
    }
  }
  return bilan;
}

}  // namespace sorvane::facturation
