/*
 * Prepares a société's invoicing rows, draws document numbers, and keeps the totals and the sale
 * entry of stored documents. Default rows go through en_transaction_propre, which commits them at
 * once; the other writes stay in the caller's transaction. SQL written out by hand gets its scope
 * from dans_portee. A document passes through calculer_totaux first and generer_ecriture_vente
 * after, since the posting reads back the lines and tax rows that the totals step stored.
 */
#include "app/facturation/depot.hpp"

#include <chrono>
#include <functional>

#include "app/db/verrous.hpp"
#include "app/facturation/calculs.hpp"
#include "app/facturation/numerotation.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane::facturation {

namespace {

// Runs `ajouts` in a transaction of its own and commits. When a parallel request created one
// of the same rows first (a unique constraint refuses ours), rolls back and runs it again:
// the look-ups then find the winner's rows.
void en_transaction_propre(db::Connexion& c, const std::function<void()>& ajouts) {
  // Two attempts at most: a second conflict, or an error of another kind, goes to the caller after
  // the rollback. As `ajouts` may run twice, it has to look for its rows afresh on each run and
  // carry nothing over from the first.
  for (int essai = 0;; ++essai) {
    // An open transaction is joined, not nested, so the commit below also stores whatever the
    // caller had pending, and a rollback drops it.
    if (!c.en_transaction()) c.commencer();
    try {
      ajouts();
      c.valider();
      return;
    } catch (const db::ErreurBase& e) {
      // The rollback comes before the retry because PostgreSQL refuses further statements in a
      // transaction where one has failed.
      c.annuler();
      if (!e.violation_unicite() || essai > 0) throw;
    }
  }
}

// The scope's condition on `table`, and `params` followed by the scope's own parameters.
struct Filtre {
  std::string sql;
  db::Params params;
};
// Placeholders are positional, so the scope's condition must come after every `?` that `params`
// fills. In enregistrer_parametres the order is the column values, the id, then the scope.
Filtre dans_portee(const db::Portee& p, const db::TableBase& table, db::Params params) {
  auto cl = p.clause(table);
  for (auto& v : cl.params) params.push_back(std::move(v));
  return {cl.sql, std::move(params)};
}

// Searches by code alone: the scope is what keeps one société's "TVA" from hiding that another has
// none.
template <class T>
bool existe_par_code(db::Connexion& c, const db::Portee& p, const std::string& code) {
  return db::premier<T>(c, p, "code = ?", {code}).has_value();
}

}  // namespace

// An `est_actif` left null counts as active. Ordering by code, then id, makes the proposal the
// same from one call to the next.
std::optional<int64_t> journal_vente_propose(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  auto j = db::premier<Journal>(c, p, "societe_id = ? AND type_journal = ? AND (est_actif IS NULL OR est_actif = ?)",
                                {societe_id, std::string("ventes"), true}, "code, id");
  return j ? std::optional<int64_t>(j->id) : std::nullopt;
}

// The prefixes are tried one after the other, not in one query, so 4431 wins whatever the sort
// order: with accounts 4430 and 44310, the first pass gives 44310 although 4430 sorts before it.
std::optional<int64_t> compte_tva_collectee_propose(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  // VAT invoiced on sales first (4431), else any account of VAT invoiced (443).
  for (const char* prefixe : {"4431%", "443%"})
    if (auto k = db::premier<Compte>(c, p, "societe_id = ? AND numero LIKE ? AND (est_actif IS NULL OR est_actif = ?)",
                                     {societe_id, std::string(prefixe), true}, "numero, id"))
      return k->id;
  return std::nullopt;
}

void seed_moyens_paiement(db::Connexion& c) {
  struct Defaut {
    const char* code;
    const char* label;
  };
  static const Defaut defauts[] = {{"ESPECES", "Espèces"},
                                   {"MOBILEMONEY", "Mobile Money (MTN/Moov/Celtiis)"},
                                   {"VIREMENT", "Virement bancaire"},
                                   {"CARTEBANCAIRE", "Carte bancaire"},
                                   {"CHEQUES", "Chèque"},
                                   {"CREDIT", "Crédit"},
                                   {"AUTRE", "Autre"}};
  // One list for the whole database, outside any tenant.
  const auto tous = db::Portee::sans_filtre("moyens de paiement e-MECeF communs");
  en_transaction_propre(c, [&] {
    int ordre = 1;
    for (const auto& d : defauts) {
      if (!db::premier<EmcefPaymentType>(c, tous, "code_api = ?", {std::string(d.code)})) {
        EmcefPaymentType m;
        m.code_api = d.code;
        m.label_affiche = d.label;
        m.ordre_affichage = ordre;
        db::inserer(c, tous, m);
      }
      // Advances for a method that exists too, so a missing one is created at its place in the
      // list: with ESPECES already there, MOBILEMONEY still gets 2.
      ++ordre;
    }
  });
}

void assurer_taxes_par_defaut(db::Connexion& c, const db::Portee& p) {
  en_transaction_propre(c, [&] {
    if (existe_par_code<GroupeTaxe>(c, p, "TVA")) return;
    GroupeTaxe t;
    t.code = "TVA";
    t.libelle = "TVA";
    t.taux = "18.000";
    t.cochee_par_defaut = true;
    // A scope that names no société has no chart to search, so the tax is then created without an
    // account.
    if (auto id = p.societe_id()) t.compte_id = compte_tva_collectee_propose(c, p, *id);
    db::inserer(c, p, t);
  });
}

void assurer_donnees_fiscales_par_defaut(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  struct Groupe {
    const char* code;
    const char* code_dgi;
    const char* libelle;
    const char* taux;
    bool actif;
  };
  static const Groupe groupes[] = {{"A", "EXO", "Exonéré", "0.000", true},
                                   {"B", "TAX", "Taxable", "18.000", true},
                                   {"C", "EXP", "Exportation", "0.000", true},
                                   {"D", "MP", "Régime d'exception", "18.000", true},
                                   {"E", "TPS", "TPS (paramétrable)", "0.000", false},
                                   {"F", "RES", "RES (paramétrable)", "0.000", false}};
  en_transaction_propre(c, [&] {
    int position = 0;
    // The outer optional says whether the search was made, the inner one whether it found an
    // account. A société without a 443 account is therefore searched once, not again for group D
    // after group B.
    std::optional<std::optional<int64_t>> compte_tva;  // looked up once, when a taxed group is created
    for (const auto& g : groupes) {
      if (!existe_par_code<GroupeFiscal>(c, p, g.code)) {
        GroupeFiscal r;
        r.code = g.code;
        r.code_dgi = g.code_dgi;
        r.libelle = g.libelle;
        r.taux = g.taux;
        r.actif = g.actif;
        if (std::string_view(g.taux) != "0.000") {
          if (!compte_tva) compte_tva = compte_tva_collectee_propose(c, p, societe_id);
          r.compte_tva_id = *compte_tva;
        }
        r.ordre_affichage = position;
        db::inserer(c, p, r);
      }
      ++position;
    }
    struct Aib {
      const char* code;
      const char* libelle;
      const char* taux;
      int ordre;
    };
    for (const auto& a : {Aib{"AIB_A", "AIB A (1%)", "1.000", 0}, Aib{"AIB_B", "AIB B (5%)", "5.000", 1}}) {
      if (existe_par_code<AIBTaux>(c, p, a.code)) continue;
      AIBTaux r;
      r.code = a.code;
      r.libelle = a.libelle;
      r.taux = a.taux;
      r.ordre_affichage = a.ordre;
      db::inserer(c, p, r);
    }
    // This row has no code to go by, so the société identifies it. It is created with its
    // defaults, only the société being set.
    if (!db::premier<TaxeSpecifiqueParam>(c, p, "societe_id = ?", {societe_id})) {
      TaxeSpecifiqueParam ts;
      ts.societe_id = societe_id;
      db::inserer(c, p, ts);
    }
  });
}

// Each step commits by itself, so a failure midway keeps the steps before it, and a later call
// adds only what is still missing. The first call is made for the row it creates; its result is
// not needed.
void assurer_defauts_facturation(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  parametres_facturation(c, p, societe_id);
  assurer_taxes_par_defaut(c, p);
  assurer_donnees_fiscales_par_defaut(c, p, societe_id);
  seed_moyens_paiement(c);
}

ParametresFacturation lire_parametres_facturation(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  if (auto r = db::premier<ParametresFacturation>(c, p, "societe_id = ?", {societe_id})) return *r;
  ParametresFacturation n;
  n.societe_id = societe_id;
  // Proposes the journal just as parametres_facturation does, so a page that only reads shows the
  // values that creating the row would store.
  n.journal_vente_id = journal_vente_propose(c, p, societe_id);
  return n;
}

ParametresFacturation parametres_facturation(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  // Read first outside en_transaction_propre, so that the usual case, a row that exists, commits
  // nothing of the caller's.
  if (auto r = db::premier<ParametresFacturation>(c, p, "societe_id = ?", {societe_id})) return *r;
  en_transaction_propre(c, [&] {
    // Needed for the second run: after a conflict the other request's row is found here and no
    // insert is tried.
    if (db::premier<ParametresFacturation>(c, p, "societe_id = ?", {societe_id})) return;
    ParametresFacturation n;
    n.societe_id = societe_id;
    n.journal_vente_id = journal_vente_propose(c, p, societe_id);
    db::inserer(c, p, n);
  });
  // Read back instead of returning `n`, because the stored row may be the one a parallel request
  // created.
  return *db::premier<ParametresFacturation>(c, p, "societe_id = ?", {societe_id});
}

void enregistrer_parametres(db::Connexion& c, const db::Portee& p, ParametresFacturation& parametres) {
  // Set before the values are taken from the struct, otherwise the old date would be written.
  parametres.updated_at = maintenant_utc();
  const auto& t = ParametresFacturation::table();
  auto valeurs = t.valeurs(parametres);
  std::string sql = "UPDATE parametres_facturation SET ";
  db::Params params;
  bool premier = true;
  // `valeurs` and the column definitions run in the same order, so index i names the column and
  // gives its value. A column added to the table's definition is thus saved without a change here.
  for (std::size_t i = 0; i < t.definitions().size(); ++i) {
    const auto& nom = t.definitions()[i].nom;
    // `id` and `societe_id` identify the row and stay fixed. The counters are skipped by name
    // prefix: a settings page opened before an invoice was numbered would otherwise put the old
    // counter back, and the same number would be drawn twice. A new counter column must keep this
    // prefix.
    if (nom == "id" || nom == "societe_id" || nom.rfind("prochain_numero_", 0) == 0) continue;
    sql += (premier ? "\"" : ", \"") + nom + "\" = ?";
    params.push_back(valeurs[i]);
    premier = false;
  }
  params.emplace_back(parametres.id);
  auto f = dans_portee(p, t, std::move(params));
  c.executer(sql + " WHERE id = ? AND " + f.sql, f.params);
}

void retenir_nim_emecef(db::Connexion& c, const db::Portee& p, ParametresFacturation& parametres,
                        const std::string& nim) {
  auto f = dans_portee(p, ParametresFacturation::table(), {nim, parametres.id});
  c.executer("UPDATE parametres_facturation SET emecef_nim = ? WHERE id = ? AND " + f.sql, f.params);
  // The caller's copy follows the row, so a later enregistrer_parametres with it does not write
  // the former NIM back.
  parametres.emecef_nim = nim;
}

std::string generer_prochain_numero(db::Connexion& c, const db::Portee& p, ParametresFacturation& parametres,
                                    const std::string& type_facture, int annee) {
  const auto col = colonnes_numero(type_facture);
  // Must come before the read below: two requests that both read 7 before either wrote 8 would
  // issue the same number.
  verrous::verrouiller_jusqu_au_commit(c, "numerotation_facture", {parametres.societe_id});
  const auto& t = ParametresFacturation::table();
  auto lu = dans_portee(p, t, {parametres.id});
  // Column names cannot be bound as parameters, so they are joined into the text; they come from
  // colonnes_numero, not directly from `type_facture`.
  auto ligne = c.premiere(std::string("SELECT \"") + col.prefixe + "\", \"" + col.compteur +
                              "\", format_numerotation FROM parametres_facturation WHERE id = ? AND " + lu.sql,
                          lu.params);
  // The settings must be those of a stored row. The defaults that lire_parametres_facturation
  // gives for a missing row have id 0 and cannot be numbered from.
  if (!ligne) throw std::logic_error("paramètres de facturation introuvables pour la numérotation");
  auto prefixe = ligne->get<std::optional<std::string>>(0).value_or("");
  auto numero = ligne->get<int64_t>(1);
  auto format = ligne->get<std::optional<std::string>>(2).value_or("{prefixe}-{annee}-{numero:05d}");
  // Built before anything moves: a format that fails leaves the counter as it was.
  auto texte = formater_numero(format, prefixe, annee, numero);
  // The counter holds the next number to give, not the last one given: with prefix FA, year 2025
  // and counter 1, the text is FA-2025-00001 and 2 is stored.
  auto ecrit = dans_portee(p, t, {numero + 1, parametres.id});
  c.executer(std::string("UPDATE parametres_facturation SET \"") + col.compteur + "\" = ? WHERE id = ? AND " + ecrit.sql,
             ecrit.params);
  // Only the copy in memory changes here. After a rollback it stays one ahead of the row, which
  // does not affect the next drawing, since that reads the row.
  if (type_facture == "proforma") parametres.prochain_numero_proforma = numero + 1;
  else if (type_facture == "avoir") parametres.prochain_numero_avoir = numero + 1;
  else parametres.prochain_numero_facture = numero + 1;
  return texte;
}

std::vector<LigneFacture> lignes_de_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id) {
  return db::lister<LigneFacture>(c, p, "facture_id = ?", {facture_id}, "ordre, id");
}

std::vector<FactureTaxeAppliquee> taxes_de_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id) {
  return db::lister<FactureTaxeAppliquee>(c, p, "facture_id = ?", {facture_id}, "id");
}

// Rows that point to the document are released or deleted before the document itself, so no
// reference is left to a row that is gone. The check in scope comes first: when it fails, nothing
// has been written.
bool supprimer_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id) {
  if (!db::charger<Facture>(c, p, facture_id)) return false;
  // One filter serves the next two statements, as each has a single `?` before the scope's
  // condition. The other tables need their own, because the clause depends on the table.
  auto l = dans_portee(p, LigneFacture::table(), {facture_id});
  // Credit-note lines keep their own amounts; only the link to a deleted line goes.
  c.executer("UPDATE lignes_facture SET ligne_origine_id = NULL WHERE ligne_origine_id IN "
             "(SELECT id FROM lignes_facture WHERE facture_id = ?) AND " + l.sql, l.params);
  c.executer("DELETE FROM lignes_facture WHERE facture_id = ? AND " + l.sql, l.params);
  auto t = dans_portee(p, FactureTaxeAppliquee::table(), {facture_id});
  c.executer("DELETE FROM facture_taxes_appliquees WHERE facture_id = ? AND " + t.sql, t.params);
  auto origine = dans_portee(p, Facture::table(), {facture_id});
  c.executer("UPDATE factures SET facture_origine_id = NULL WHERE facture_origine_id = ? AND " + origine.sql,
             origine.params);
  return db::supprimer<Facture>(c, p, facture_id);
}

// Reads the lines from the database, so lines changed in memory must be stored before the call.
// `facture` itself is taken as the caller holds it, and receives the totals.
void calculer_totaux(db::Connexion& c, const db::Portee& p, Facture& facture, const PrixExacts& prix_exacts) {
  auto lignes = lignes_de_facture(c, p, facture.id);
  if (facture.mode_facturation == "emecef") {
    ReferentielEmecef ref;
    ref.groupe = [&](int64_t id) { return db::charger<GroupeFiscal>(c, p, id); };
    ref.aib = [&](const std::string& code) { return db::premier<AIBTaux>(c, p, "code = ?", {code}); };
    if (auto ts = db::premier<TaxeSpecifiqueParam>(c, p, "societe_id = ?", {facture.societe_id})) ref.ts_compte_id = ts->compte_id;
    // A credit note takes over the AIB withheld on its original invoice: the first withheld row by
    // id is kept, and later ones are ignored.
    if (facture.type_facture == "avoir" && facture.facture_origine_id)
      for (const auto& t : taxes_de_facture(c, p, *facture.facture_origine_id))
        if (t.est_retenue && !ref.aib_origine) ref.aib_origine = t;
    // Computed before the old rows are deleted, so an error in the calculation leaves the stored
    // taxes as they were.
    auto nouvelles = calculer_facture_emecef(facture, lignes, ref);
    auto anciennes = dans_portee(p, FactureTaxeAppliquee::table(), {facture.id});
    c.executer("DELETE FROM facture_taxes_appliquees WHERE facture_id = ? AND " + anciennes.sql, anciennes.params);
    for (auto& t : nouvelles) db::inserer(c, p, t);
  } else {
    // In this mode the tax rows are input as well as output: they say which taxes apply, so they
    // are updated in place and never recreated. A document without rows gets none here.
    auto taxes = taxes_de_facture(c, p, facture.id);
    calculer_facture(facture, lignes, taxes, prix_exacts);
    for (const auto& t : taxes) db::mettre_a_jour(c, p, t);
  }
  for (const auto& l : lignes) db::mettre_a_jour(c, p, l);
  db::mettre_a_jour(c, p, facture);
}

// Each obstacle ends the method before the first write and is reported through
// `comptes_manquants`, even when it is a refusal and not an account. Callers can therefore tell
// success by the empty list.
ResultatComptabilisation generer_ecriture_vente(db::Connexion& c, const db::Portee& p, const Facture& facture,
                                                const std::optional<ParametresFacturation>& parametres,
                                                std::optional<int64_t> exercice_id,
                                                std::optional<int64_t> utilisateur_id) {
  ResultatComptabilisation r;
  std::optional<Journal> journal;
  // The journal is searched again with the société's id, so a setting that points to a deleted
  // journal, or to another société's, is treated like no journal.
  if (parametres && parametres->journal_vente_id)
    journal = db::premier<Journal>(c, p, "id = ? AND societe_id = ?", {*parametres->journal_vente_id, facture.societe_id});
  if (!journal) {
    r.comptes_manquants = {"Journal de comptabilisation (à choisir dans Paramètres de facturation)"};
    return r;
  }
  if (!exercice_id) {
    r.comptes_manquants = {"Exercice comptable actif"};
    return r;
  }
  auto lignes = lignes_de_facture(c, p, facture.id);
  auto taxes = taxes_de_facture(c, p, facture.id);
  // Asked before planning, because the plan reports only missing accounts and not amounts that
  // cannot balance.
  if (auto refus = refus_comptabilisation(facture, lignes, taxes)) {
    r.comptes_manquants = {*refus};
    return r;
  }
  // Accounts are looked up in scope, so an id that exists only outside it counts as missing.
  auto plan = planifier_ecriture_vente(facture, lignes, taxes,
                                       [&](int64_t id) { return db::charger<Compte>(c, p, id).has_value(); });
  if (!plan.comptes_manquants.empty()) {
    r.comptes_manquants = plan.comptes_manquants;
    return r;
  }
  Ecriture e;
  e.societe_id = facture.societe_id;
  e.exercice_id = *exercice_id;
  e.journal_id = journal->id;
  e.date_ecriture = facture.date_facture;
  e.numero_piece = plan.numero_piece;
  e.libelle = plan.libelle;
  e.utilisateur_id = utilisateur_id;
  std::vector<EcritureLigne> lignes_ecriture;
  for (const auto& l : plan.lignes) {
    EcritureLigne el;
    el.ordre = l.ordre;
    el.compte_id = l.compte_id;
    el.libelle = l.libelle;
    el.debit = l.debit;
    el.credit = l.credit;
    el.piece_1 = plan.numero_piece;
    el.piece_2 = plan.piece_2;
    lignes_ecriture.push_back(std::move(el));
  }
  // Its refusal is passed on as the message of the result. On success `e.id` holds the new entry's
  // id, read just below; `facture` is const, so recording that id on the invoice is left to the
  // caller.
  auto ok = creer_ecriture(c, p, e, lignes_ecriture);
  if (!ok.ok) {
    r.comptes_manquants = {ok.message};
    return r;
  }
  r.ecriture_id = e.id;
  return r;
}

}  // namespace sorvane::facturation
