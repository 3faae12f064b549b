// A société file (both dialects) with helpers to key entries at a date in a fiscal year, for
// the tests of the accounting helpers.
#pragma once

#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {

class LivresSociete : public FichierSociete {
protected:
  // A fiscal year of société 1.
  std::int64_t exercice_de(const std::string& code, year_month_day debut, year_month_day fin, bool cloture = false,
                           bool actif = false) {
    Exercice e;
    e.code = code;
    e.date_debut = debut;
    e.date_fin = fin;
    e.est_cloture = cloture;
    e.est_actif = actif;
    db::inserer(c(), p, e);
    return e.id;
  }

  // A multi-line entry of société 1 at `date` in fiscal year `exercice_id`; lines in centimes.
  Ecriture saisir(std::int64_t journal_id, std::int64_t exercice_id, year_month_day date,
                  std::vector<EcritureLigne> lignes) {
    Ecriture e;
    e.exercice_id = exercice_id;
    e.journal_id = journal_id;
    e.date_ecriture = date;
    e.libelle = "Écriture";
    auto r = creer_ecriture(c(), p, e, lignes);
    EXPECT_TRUE(r.ok) << r.message;
    return e;
  }

  // A simple entry (older form) of société 1.
  Ecriture saisir_simple(std::int64_t journal_id, std::int64_t exercice_id, year_month_day date,
                         std::optional<std::int64_t> debit_id, std::optional<std::int64_t> credit_id,
                         std::int64_t centimes) {
    Ecriture e;
    e.exercice_id = exercice_id;
    e.journal_id = journal_id;
    e.date_ecriture = date;
    e.libelle = "Simple";
    e.compte_debit_id = debit_id;
    e.compte_credit_id = credit_id;
    e.montant = m(centimes);
    db::inserer(c(), p, e);
    return e;
  }
};

}  // namespace sorvane::test_societe
