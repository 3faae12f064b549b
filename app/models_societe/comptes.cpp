#include "app/models_societe/comptes.hpp"

#include "app/constants.hpp"

namespace sorvane {

const db::Table<Compte>& Compte::table() {
  using C = Compte;
  static const db::Table<C> t{"comptes", db::Tenant::societe("societe_id"), {
      db::cle("id", &C::id),
      db::colonne("societe_id", &C::societe_id).non_nul().reference("societes"),
      db::colonne("numero", &C::numero).texte(20).non_nul(),
      db::colonne("libelle", &C::libelle).texte(300).non_nul(),
      db::colonne("type_compte", &C::type_compte).texte(50),
      db::colonne("cycle", &C::cycle).texte(100),
      db::colonne("parent_id", &C::parent_id).reference("comptes"),
      db::colonne("is_auxiliary", &C::is_auxiliary).defaut(false),
      db::colonne("allow_auxiliary", &C::allow_auxiliary).defaut(false),
      db::colonne("ifu", &C::ifu).texte(20),
      db::colonne("est_actif", &C::est_actif).defaut(true),
      db::colonne("created_at", &C::created_at),
      db::colonne("import_batch_id", &C::import_batch_id).reference("import_batches"),
  }, {}, {{"uq_compte_societe_numero", {"societe_id", "numero"}}}};
  return t;
}

std::string normaliser_numero_compte(std::string_view saisi) {
  std::string n = sans_blancs(saisi);
  if (n.empty()) return n;
  if (n.size() > 8) n.resize(8);
  n.append(8 - n.size(), '0');
  return n;
}

ResultatModele creer_compte(db::Connexion& c, const db::Portee& p, Compte& compte) {
  compte.numero = normaliser_numero_compte(compte.numero);
  compte.libelle = sans_blancs(compte.libelle);
  if (compte.numero.empty()) return ResultatModele::refus("Le numéro de compte est obligatoire.");
  if (compte.libelle.empty()) return ResultatModele::refus("Le libellé du compte est obligatoire.");
  if (db::compter<Compte>(c, p, "numero = ?", {compte.numero}) > 0)
    return ResultatModele::refus("Le compte " + compte.numero + " existe déjà.");
  db::inserer(c, p, compte);
  return ResultatModele::reussi();
}

ResultatModele rattacher_auxiliaire(db::Connexion& c, const db::Portee& p, Compte& auxiliaire, int64_t parent_id) {
  auto parent = db::charger<Compte>(c, p, parent_id);
  if (!parent || parent->id == auxiliaire.id || !parent->allow_auxiliary.value_or(false))
    return ResultatModele::refus("Ce compte ne peut pas recevoir de comptes auxiliaires.");
  auxiliaire.parent_id = parent->id;
  auxiliaire.is_auxiliary = true;
  if (auxiliaire.id != 0 && !db::mettre_a_jour(c, p, auxiliaire)) return ResultatModele::refus("Compte introuvable.");
  return ResultatModele::reussi();
}

bool supprimer_compte(db::Connexion& c, const db::Portee& p, int64_t compte_id) {
  auto compte = db::charger<Compte>(c, p, compte_id);
  if (!compte) return false;
  c.executer("UPDATE comptes SET parent_id = NULL, is_auxiliary = ? WHERE parent_id = ? AND societe_id = ?",
             {false, compte_id, compte->societe_id});
  return db::supprimer<Compte>(c, p, compte_id);
}

// ------------------------------------------------------------------------------- journaux

const db::Table<Journal>& Journal::table() {
  using J = Journal;
  static const db::Table<J> t{"journaux", db::Tenant::societe("societe_id"), {
      db::cle("id", &J::id),
      db::colonne("societe_id", &J::societe_id).non_nul().reference("societes"),
      db::colonne("code", &J::code).texte(10).non_nul(),
      db::colonne("libelle", &J::libelle).texte(200).non_nul(),
      db::colonne("type_journal", &J::type_journal).texte(50),
      db::colonne("est_actif", &J::est_actif).defaut(true),
      db::colonne("created_at", &J::created_at),
      db::colonne("compte_id", &J::compte_id).reference("comptes"),
      db::colonne("import_batch_id", &J::import_batch_id).reference("import_batches"),
  }, {}, {{"uq_journal_societe_code", {"societe_id", "code"}}, {"uq_journal_compte", {"compte_id"}}}};
  return t;
}

const std::vector<std::pair<std::string, std::string>>& TYPE_JOURNAL_LABELS() {
  static const std::vector<std::pair<std::string, std::string>> l{
      {"achats", "Achats"},   {"ventes", "Ventes"},
      {"banque", "Banque"},   {"caisse", "Caisse"},
      {"operations_diverses", "Opérations diverses"}, {"general", "Général"},
  };
  return l;
}

bool est_type_tresorerie(std::string_view type_journal) { return type_journal == "banque" || type_journal == "caisse"; }

ResultatModele verifier_liaison_tresorerie(db::Connexion& c, const db::Portee& p, const Journal& j) {
  std::string type = j.type_journal.value_or("");
  if (!j.compte_id) return ResultatModele::reussi();
  if (!est_type_tresorerie(type))
    return ResultatModele::refus("Seul un journal de banque ou de caisse peut être lié à un compte de trésorerie.");
  auto compte = db::charger<Compte>(c, p, *j.compte_id);
  if (!compte) return ResultatModele::refus("Compte de trésorerie introuvable.");
  bool prefixe_ok = false;
  for (auto prefixe : prefixes_compte_du_type_journal(type))
    if (compte->numero.starts_with(prefixe)) prefixe_ok = true;
  if (!prefixe_ok)
    return ResultatModele::refus("Le compte " + compte->numero + " ne convient pas à un journal de type « " + type + " ».");
  if (db::compter<Journal>(c, p, "compte_id = ? AND id <> ?", {*j.compte_id, j.id}) > 0)
    return ResultatModele::refus("Le compte " + compte->numero + " est déjà lié à un autre journal.");
  return ResultatModele::reussi();
}

ResultatModele enregistrer_journal(db::Connexion& c, const db::Portee& p, Journal& j) {
  j.code = sans_blancs(j.code);
  j.libelle = sans_blancs(j.libelle);
  if (j.code.empty()) return ResultatModele::refus("Le code du journal est obligatoire.");
  if (j.libelle.empty()) return ResultatModele::refus("Le libellé du journal est obligatoire.");
  if (db::compter<Journal>(c, p, "code = ? AND id <> ?", {j.code, j.id}) > 0)
    return ResultatModele::refus("Le journal " + j.code + " existe déjà.");
  auto r = verifier_liaison_tresorerie(c, p, j);
  if (!r.ok) return r;
  if (j.id == 0)
    db::inserer(c, p, j);
  else if (!db::mettre_a_jour(c, p, j))
    return ResultatModele::refus("Journal introuvable.");
  return ResultatModele::reussi();
}

}  // namespace sorvane
