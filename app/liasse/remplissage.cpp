#include "app/liasse/remplissage.hpp"

#include <array>
#include <cstdio>
#include <map>
#include <utility>

#include "app/db/mapper.hpp"
#include "app/etats/tables.hpp"
#include "app/liasse/chiffres.hpp"
#include "app/liasse/comptes.hpp"
#include "app/liasse/notes_immo.hpp"
#include "app/liasse/notes_soldes.hpp"
#include "app/liasse/tft.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::liasse {

namespace {

ValeurAuto montant(const std::optional<Montant>& m) {
  if (!m) return std::monostate{};
  return static_cast<double>(m->centimes()) / 100.0;
}

class Passes {
 public:
  Passes(const SchemaLiasse& schema, bool avec_n1, bool signaler = true)
      : schema_(schema), avec_n1_(avec_n1), signaler_(signaler) {}

  void ecrire(const std::string& feuille, const std::string& cellule, ValeurAuto v) {
    r.push_back({feuille, cellule, std::move(v)});
  }
  // An N-1 figure: no value at all when N has no previous year.
  ValeurAuto n1(const Montant& m) const { return avec_n1_ ? montant(m) : ValeurAuto{}; }
  std::optional<int> ligne(const std::string& feuille, const std::string& code, const std::string& colonne) const {
    auto l = ligne_pour_code_dgi(schema_, feuille, code, colonne);
    if (l && *l == 0) return std::nullopt;
    return l;
  }
  // A figure whose line the workbook does not print (an older or an official workbook without
  // it) is written nowhere: the log says so rather than drop it without a word.
  void sans_ligne(const std::string& feuille, const std::string& code, std::initializer_list<std::optional<Montant>> v) {
    if (!signaler_) return;
    for (const auto& m : v)
      if (m && *m != Montant{}) {
        journal::warning("sorvane.etats", "Liasse : la ligne " + code + " de la feuille " + feuille +
                                              " est absente du modèle, son montant n'est pas écrit.");
        return;
      }
  }
  void note(const std::string& feuille, const std::pair<std::string, std::string>& colonnes, const LignesNote& lignes) {
    for (const auto& [rang, m] : lignes) {
      ecrire(feuille, colonnes.first + std::to_string(rang), montant(m.n));
      ecrire(feuille, colonnes.second + std::to_string(rang), n1(m.n1));
    }
  }

  std::vector<EcritureCellule> r;

 private:
  const SchemaLiasse& schema_;
  bool avec_n1_, signaler_;
};

std::string date_fr(const std::chrono::year_month_day& d) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return t;
}

}  // namespace

std::vector<CelluleDgi> cellules_etats_dgi(const ApportsDgi& n, const ApportsDgi& n1, bool avec_n1,
                                           const SchemaLiasse& schema, bool signaler_absentes) {
  Passes w(schema, avec_n1, signaler_absentes);
  std::vector<CelluleDgi> r;
  auto ecrire = [&](const std::string& feuille, const std::string& cellule, const std::string& code, bool de_n1,
                    ValeurAuto v) { r.push_back({feuille, cellule, code, de_n1, std::move(v)}); };
  for (const auto& l : lignes_bilan_dgi(n, n1)) {
    if (l.cote == "actif") {
      auto rang = w.ligne("BILAN", l.code, "A");
      if (!rang) {
        w.sans_ligne("BILAN", l.code, {l.brut, l.amort, l.net_n1});
        continue;
      }
      const auto s = std::to_string(*rang);
      ecrire("BILAN", "F" + s, l.code, false, montant(l.brut));
      ecrire("BILAN", "G" + s, l.code, false, montant(l.amort));
      ecrire("BILAN", "I" + s, l.code, true, w.n1(l.net_n1));
    } else {
      auto rang = w.ligne("BILAN", l.code, "J");
      if (!rang) {
        w.sans_ligne("BILAN", l.code, {l.net_n, l.net_n1});
        continue;
      }
      const auto s = std::to_string(*rang);
      ecrire("BILAN", "M" + s, l.code, false, montant(l.net_n));
      ecrire("BILAN", "N" + s, l.code, true, w.n1(l.net_n1));
    }
  }
  for (const auto& l : lignes_resultat_dgi(n, n1)) {
    auto rang = w.ligne("RESULTAT", l.code, "A");
    if (!rang) {
      w.sans_ligne("RESULTAT", l.code, {l.net_n, l.net_n1});
      continue;
    }
    ecrire("RESULTAT", "I" + std::to_string(*rang), l.code, false, montant(l.net_n));
    ecrire("RESULTAT", "J" + std::to_string(*rang), l.code, true, w.n1(l.net_n1));
  }
  return r;
}

std::vector<EcritureCellule> ecritures_remplissage(db::Connexion& c, const Societe& societe, const Exercice& n,
                                                   const std::optional<Exercice>& n1, const SchemaLiasse& schema) {
  using namespace etats;
  const int64_t sid = societe.id;
  const std::optional<int64_t> id_n1 = n1 ? std::optional(n1->id) : std::nullopt;
  Passes w(schema, n1.has_value());

  for (auto& x : cellules_etats_dgi(apports_dgi(c, sid, n.id), apports_dgi(c, sid, id_n1), n1.has_value(), schema))
    w.ecrire(x.feuille, x.cellule, std::move(x.valeur));

  // Each fixed-asset note walks its categories in table order and writes three amounts of the
  // record of the same key.
  auto note_immo = [&w](const std::string& feuille, const TableCategories& table, const auto& lignes,
                        const std::array<std::string, 3>& colonnes, auto&& valeurs) {
    for (const auto& cat : table)
      for (const auto& x : lignes)
        if (x.cle == cat.cle) {
          const auto v = valeurs(x);
          for (std::size_t i = 0; i < 3; ++i) w.ecrire(feuille, colonnes[i] + std::to_string(cat.ligne), montant(v[i]));
        }
  };
  using M = std::optional<Montant>;
  const auto immo = calculer_notes_immo_dgi(c, sid, n.id);
  note_immo("NOTE 3A", NOTE_3A_LIGNES(), immo.note3a, {"D", "E", "H"},
            [](const auto& x) { return std::array<M, 3>{x.ouverture, x.acquisitions, x.cessions}; });
  note_immo("NOTE 3C", NOTE_3C_LIGNES(), immo.note3c, {"D", "F", "H"},
            [](const auto& x) { return std::array<M, 3>{x.ouverture, x.dotations, x.sorties}; });
  note_immo("NOTE 3D", NOTE_3D_LIGNES(), calculer_note_3d_dgi(c, sid, n, &immo), {"D", "E", "G"},
            [](const auto& x) { return std::array<M, 3>{x.brut, x.amort, x.prix_cession}; });

  for (const auto& [code, valeur] : calculer_tft_dgi(c, sid, n.id, id_n1)) {
    auto rang = w.ligne("TFT", code, "A");
    if (rang) w.ecrire("TFT", "I" + std::to_string(*rang), montant(valeur));
  }

  // The notes read the two years' sums once, however many tables they have.
  const etats::Sommes sommes_n = sommes_exercice(c, sid, n.id);
  const etats::Sommes sommes_n1 = id_n1 ? sommes_exercice(c, sid, id_n1) : etats::Sommes{};
  const etats::Sommes* avant = id_n1 ? &sommes_n1 : nullptr;
  auto soldes = [&](const TableLignesNote& t) { return note_soldes(sommes_n, avant, t); };
  auto tiers = [&](const TableLignesNote& t) { return note_tiers(sommes_n, avant, t); };
  w.note("NOTE 6", NOTE_6_COLS(), soldes(NOTE_6_LIGNES()));
  w.note("NOTE 7", NOTE_7_COLS(), tiers(NOTE_7_LIGNES()));
  w.note("NOTE 7", NOTE_7_COLS(), soldes(NOTE_7_LIGNES_DIRECTES()));
  w.note("NOTE 7", NOTE_7_COLS(), tiers(NOTE_7_LIGNES_CREDIT()));
  w.note("NOTE 8", NOTE_8_COLS(), tiers(NOTE_8_LIGNES()));
  w.note("NOTE 8", NOTE_8_COLS(), soldes(NOTE_8_LIGNES_DIRECTES()));
  w.note("NOTE 17", NOTE_17_COLS(), tiers(NOTE_17_LIGNES()));
  w.note("NOTE 17", NOTE_17_COLS(), tiers(NOTE_17_LIGNES_DEBIT()));
  w.note("NOTE 20", NOTE_20_COLS(), soldes(NOTE_20_LIGNES()));
  w.note("NOTE 20", NOTE_20_COLS(), soldes(NOTE_20_LIGNES_INV()));
  w.note("NOTE 9", NOTE_9_COLS(), soldes(NOTE_9_LIGNES()));
  w.note("NOTE 10", NOTE_10_COLS(), soldes(NOTE_10_LIGNES()));
  w.note("NOTE 11", NOTE_11_COLS(), soldes(NOTE_11_LIGNES()));
  w.note("NOTE 18", NOTE_18_COLS(), tiers(NOTE_18_LIGNES()));
  w.note("NOTE 19", NOTE_19_COLS(), tiers(NOTE_19_LIGNES()));
  w.note("NOTE 16A", NOTE_16A_COLS(), soldes(NOTE_16A_LIGNES()));
  const std::vector<std::tuple<std::string, const std::pair<std::string, std::string>*, const TableLignesNote*>> charges{
      {"NOTE 21", &NOTE_21_COLS(), &NOTE_21_LIGNES()}, {"NOTE 22", &NOTE_22_COLS(), &NOTE_22_LIGNES()},
      {"NOTE 23", &NOTE_23_COLS(), &NOTE_23_LIGNES()}, {"NOTE 24", &NOTE_24_COLS(), &NOTE_24_LIGNES()},
      {"NOTE 25", &NOTE_25_COLS(), &NOTE_25_LIGNES()}, {"NOTE 26", &NOTE_26_COLS(), &NOTE_26_LIGNES()}};
  for (const auto& [feuille, colonnes, table] : charges) w.note(feuille, *colonnes, soldes(*table));

  // NOTE 1 has one column, year N.
  for (const auto& lignes : {note_soldes(sommes_n, nullptr, NOTE_1_LIGNES_SOLDES()),
                             note_tiers(sommes_n, nullptr, NOTE_1_LIGNES_TIERS())})
    for (const auto& [rang, m] : lignes) w.ecrire("NOTE 1", NOTE_1_COL() + std::to_string(rang), montant(m.n));

  // Identity block; the société has no acronym field, so C26 stays the user's.
  auto texte = [](const std::optional<std::string>& t) { return ValeurAuto{t.value_or("")}; };
  w.ecrire("GARDE", "D22", ValeurAuto{societe.raison_sociale});
  w.ecrire("GARDE", "C28", texte(societe.adresse));
  w.ecrire("GARDE", "D30", texte(societe.ifu));
  w.ecrire("GARDE", "C26", ValeurAuto{std::string()});
  w.ecrire("GARDE", "E17", ValeurAuto{date_fr(n.date_fin)});
  return std::move(w.r);
}

void appliquer_ecritures(db::Connexion& c, const db::Portee& p, int64_t liasse_id,
                         const std::vector<EcritureCellule>& ecritures) {
  std::map<std::pair<std::string, std::string>, LiasseFiscaleValeur> existantes;
  for (auto& v : db::lister<LiasseFiscaleValeur>(c, p, "liasse_id = ?", {liasse_id}))
    existantes.emplace(std::pair{v.feuille, v.cellule}, std::move(v));
  for (const auto& e : ecritures) {
    auto texte = texte_valeur_auto(e.valeur);
    if (!texte) continue;
    auto it = existantes.find({e.feuille, e.cellule});
    if (it != existantes.end()) {
      if (it->second.valeur == *texte) continue;
      it->second.valeur = *texte;
      it->second.updated_at = maintenant_utc();
      db::mettre_a_jour(c, p, it->second);
      continue;
    }
    LiasseFiscaleValeur v;
    v.liasse_id = liasse_id;
    v.feuille = e.feuille;
    v.cellule = e.cellule;
    v.valeur = *texte;
    db::inserer(c, p, v);
    existantes.emplace(std::pair{v.feuille, v.cellule}, std::move(v));
  }
}

std::optional<Exercice> exercice_precedent(db::Connexion& c, const db::Portee& p, const Exercice& n) {
  return db::premier<Exercice>(c, p, "date_fin < ?", {n.date_debut}, "date_fin DESC, id DESC");
}

}  // namespace sorvane::liasse
