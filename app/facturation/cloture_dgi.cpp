#include "app/facturation/cloture_dgi.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "app/db/mapper.hpp"
#include "app/facturation/elements_dgi.hpp"
#include "app/facturation/models.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane::facturation {

using std::chrono::year_month_day;

namespace {

std::string date_fr_courte(year_month_day d) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return t;
}

TotauxHtTvaAib signe(const FactureDgi& f) {
  if (f.type_facture != "avoir") return f.montants;
  return TotauxHtTvaAib{} - f.montants;
}

bool du_mois(year_month_day d, int annee, int mois) {
  return static_cast<int>(d.year()) == annee && static_cast<unsigned>(d.month()) == static_cast<unsigned>(mois);
}

const char* libelle_statut_emecef(const std::string& s) {
  if (s == "echec_reseau") return "délivrée sans normalisation";
  if (s == "refusee") return "refusée par la DGI";
  if (s == "a_verifier") return "à vérifier auprès de la DGI";
  if (s == "en_attente") return "en attente de confirmation";
  if (s == "annulee") return "annulée à la DGI";
  return "non normalisée";
}

// Why an entry of the month has no normalised invoice of the month behind it.
std::string raison_sans_facture(const FactureDgi* f, int annee, int mois) {
  if (!f) return "Aucune facture de Sorvane ne porte cette pièce : vente saisie à la main.";
  const std::string doc = (f->type_facture == "avoir" ? "Avoir " : "Facture ") + f->numero_interne;
  if (f->emecef_statut == "non_applicable") return doc + " établie sans normalisation (facturation simple).";
  if (f->emecef_statut != "confirmee") return doc + " non normalisée (" + libelle_statut_emecef(f->emecef_statut) + ").";
  if (!du_mois(f->date_facture, annee, mois)) return doc + " du " + date_fr_courte(f->date_facture) + ", normalisée hors de ce mois.";
  return doc + ".";
}

int rang(TypeEcart t) { return static_cast<int>(t); }

}  // namespace

std::string libelle_ecart(TypeEcart type) {
  switch (type) {
    case TypeEcart::confirmee_sans_ecriture: return "Confirmée à la DGI, sans écriture";
    case TypeEcart::a_verifier: return "À vérifier auprès de la DGI";
    case TypeEcart::ecriture_sans_facture: return "Écriture de ventes sans facture normalisée";
    case TypeEcart::annulee_comptabilisee: return "Annulée à la DGI mais comptabilisée";
    case TypeEcart::compteurs_manquants: return "Compteurs sans facture";
    case TypeEcart::montants_dgi_differents: return "Montants de la DGI différents de la facture";
  }
  return "";
}

std::optional<DifferenceDgi> comparer_montants_dgi(const FactureDgi& f) {
  if (!f.total_dgi || !f.tva_dgi) return std::nullopt;
  const Montant aib_dgi = f.aib_dgi.value_or(Montant{});
  if (*f.total_dgi == f.net_a_payer && *f.tva_dgi == f.montants.tva && aib_dgi == f.montants.aib) return std::nullopt;
  TotauxHtTvaAib dgi;
  dgi.tva = *f.tva_dgi;
  dgi.aib = aib_dgi;
  dgi.ht = f.montants.ht + (*f.total_dgi - f.net_a_payer) - (dgi.tva - f.montants.tva) - (dgi.aib - f.montants.aib);
  const auto figures = [](Montant total, Montant tva, Montant aib) {
    return fmt_m(total) + " (TVA " + fmt_m(tva) + ", AIB " + fmt_m(aib) + ")";
  };
  DifferenceDgi d;
  d.dgi = f.type_facture == "avoir" ? TotauxHtTvaAib{} - dgi : dgi;
  d.detail = "La DGI détient le code " + f.code_dgi.value_or("") + " pour " + figures(*f.total_dgi, dgi.tva, dgi.aib) +
             ", la facture est de " + figures(f.net_a_payer, f.montants.tva, f.montants.aib) +
             " : ses éléments de la DGI sont ceux d'une autre vente.";
  return d;
}

ClotureDgi rapprocher(int annee, int mois, const std::vector<FactureDgi>& factures,
                      const std::vector<EcritureVente>& ecritures, const std::vector<CompteurDetenu>& compteurs) {
  ClotureDgi r;
  r.annee = annee;
  r.mois = mois;
  std::map<int64_t, const FactureDgi*> par_id;
  for (const auto& f : factures) par_id.emplace(f.id, &f);
  std::map<int64_t, std::vector<const EcritureVente*>> par_facture;
  for (const auto& e : ecritures) {
    r.journaux += e.montants;
    if (e.facture_id) par_facture[*e.facture_id].push_back(&e);
  }
  auto de_la_facture = [&](int64_t id) {
    auto it = par_facture.find(id);
    return it == par_facture.end() ? std::vector<const EcritureVente*>{} : it->second;
  };
  // The invoices of the month whose entries are settled here, not as entries without invoice.
  std::set<int64_t> rapprochees;
  for (const auto& f : factures) {
    if (!du_mois(f.date_facture, annee, mois) || f.emecef_statut == "non_applicable") continue;
    const auto siennes = de_la_facture(f.id);
    TotauxHtTvaAib comptabilise;
    for (const auto* e : siennes) comptabilise += e->montants;
    if (f.emecef_statut == "confirmee") {
      rapprochees.insert(f.id);
      VenteNormalisee v{f, signe(f), comptabilise, {}, std::nullopt};
      for (const auto* e : siennes) v.ecritures.push_back(e->id);
      if (!siennes.empty()) v.ecriture_nom = nom_ecriture(siennes.front()->numero_validation, siennes.front()->numero);
      if (auto d = comparer_montants_dgi(f)) {
        r.ecarts.push_back({TypeEcart::montants_dgi_differents, f, std::nullopt, signe(f) - d->dgi, "", 0, 0, d->detail});
        v.dgi = d->dgi;
      }
      r.dgi += v.dgi;
      if (comptabilise.nul())
        r.ecarts.push_back({TypeEcart::confirmee_sans_ecriture, f, std::nullopt, TotauxHtTvaAib{} - v.dgi, "", 0, 0,
                            "Normalisée par la DGI (code " + f.code_dgi.value_or("") +
                                ") : aucun montant dans les journaux de ventes du mois."});
      r.ventes.push_back(std::move(v));
    } else if (f.emecef_statut == "annulee" && !comptabilise.nul()) {
      rapprochees.insert(f.id);
      const auto* e = *std::find_if(siennes.begin(), siennes.end(), [](auto* x) { return !x->montants.nul(); });
      r.ecarts.push_back({TypeEcart::annulee_comptabilisee, f, *e, comptabilise, "", 0, 0,
                          "La DGI ne détient pas cette vente, les journaux la portent."});
    } else if (f.emecef_statut == "a_verifier" || (f.emecef_statut == "en_attente" && f.confirmation_envoyee)) {
      r.ecarts.push_back({TypeEcart::a_verifier, f, std::nullopt, {}, "", 0, 0,
                          "Sa confirmation est partie sans réponse : la DGI l'a peut-être normalisée."});
    }
  }
  // The entries of another document that cancel out in the month (a sale booked, then reversed
  // once the DGI cancelled it) leave nothing to settle.
  for (const auto& [id, siennes] : par_facture) {
    TotauxHtTvaAib net;
    for (const auto* e : siennes) net += e->montants;
    if (net.nul() && !rapprochees.count(id)) rapprochees.insert(id);
  }
  // So do the typed sales of the month reversed in it: the entries of one piece no invoice
  // carries that cancel out.
  std::map<std::string, TotauxHtTvaAib> par_piece;
  for (const auto& e : ecritures)
    if (!e.facture_id && !e.numero_piece.empty()) par_piece[e.numero_piece] += e.montants;
  for (const auto& e : ecritures) {
    if (e.facture_id && rapprochees.count(*e.facture_id)) continue;
    if (!e.facture_id && !e.numero_piece.empty() && par_piece[e.numero_piece].nul()) continue;
    if (e.hors_emecef) {
      r.hors_emecef.push_back(e);
      continue;
    }
    const FactureDgi* f = nullptr;
    if (e.facture_id)
      if (auto it = par_id.find(*e.facture_id); it != par_id.end()) f = it->second;
    r.ecarts.push_back({TypeEcart::ecriture_sans_facture, f ? std::optional<FactureDgi>(*f) : std::nullopt, e, e.montants,
                        "", 0, 0, raison_sans_facture(f, annee, mois)});
  }

  // Counters: between the lowest and the highest total of the month, per e-MCF.
  std::map<std::string, std::pair<long long, long long>> bornes;
  for (const auto& k : compteurs) {
    if (!k.du_mois) continue;
    auto [it, neuf] = bornes.try_emplace(k.nim, k.total, k.total);
    it->second.first = std::min(it->second.first, k.total);
    it->second.second = std::max(it->second.second, k.total);
  }
  for (const auto& [nim, b] : bornes) {
    std::set<long long> tenus;
    for (const auto& k : compteurs)
      if (k.nim == nim && k.total >= b.first && k.total <= b.second) tenus.insert(k.total);
    long long precedent = b.first;
    for (long long t : tenus) {
      if (t > precedent + 1) {
        const long long du = precedent + 1, au = t - 1;
        r.ecarts.push_back({TypeEcart::compteurs_manquants, std::nullopt, std::nullopt, {}, nim, du, au,
                            (du == au ? "Compteur total " + std::to_string(du) + " du"
                                      : "Compteurs totaux " + std::to_string(du) + " à " + std::to_string(au) + " du") +
                                " e-MCF " + nim + " : vente" + (du == au ? "" : "s") +
                                " comptée" + (du == au ? "" : "s") + " par la DGI qu'aucune facture de la société ne porte."});
      }
      precedent = t;
    }
  }

  std::stable_sort(r.ventes.begin(), r.ventes.end(), [](const auto& a, const auto& b) {
    if (a.facture.date_facture != b.facture.date_facture) return a.facture.date_facture < b.facture.date_facture;
    return a.facture.numero_interne < b.facture.numero_interne;
  });
  auto date_ecart = [](const Ecart& x) {
    return x.ecriture ? x.ecriture->date : x.facture ? x.facture->date_facture : year_month_day{};
  };
  std::stable_sort(r.ecarts.begin(), r.ecarts.end(), [&](const Ecart& a, const Ecart& b) {
    if (a.type != b.type) return rang(a.type) < rang(b.type);
    return date_ecart(a) < date_ecart(b);
  });
  return r;
}

namespace {

// The sales journals: those of type « ventes » and the one the invoicing posts to.
std::vector<int64_t> journaux_de_ventes(db::Connexion& c, int64_t societe_id) {
  const auto p = db::Portee::societe(societe_id);
  int64_t journal_facturation = 0;
  if (auto pf = db::premier<ParametresFacturation>(c, p, "societe_id = ?", {societe_id}); pf && pf->journal_vente_id)
    journal_facturation = *pf->journal_vente_id;
  std::vector<int64_t> ids;
  for (const auto& l : c.lignes("SELECT id FROM journaux WHERE societe_id = ? AND (type_journal = 'ventes' OR id = ?) ORDER BY id",
                                {societe_id, journal_facturation}))
    ids.push_back(l.get<int64_t>(0));
  return ids;
}

std::vector<int64_t> ids_de(db::Connexion& c, const std::string& sql, int64_t societe_id) {
  std::vector<int64_t> ids;
  for (const auto& l : c.lignes(sql, {societe_id})) ids.push_back(l.get<int64_t>(0));
  return ids;
}

// The SQL of the month's sales entries, one row each summed on the three kinds of account, with
// the invoice it belongs to; entries that move none of them are left out. Its columns: id,
// numero, date_ecriture, numero_piece, libelle, ht, tva, aib, numero_validation, facture_id,
// hors (the reason of a sale recorded outside e-MECeF); unordered. Its bound values are appended
// to `params`. Empty when the société has no sales journal.
std::string requete_ecritures_du_mois(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin,
                                      db::Params& params) {
  const auto journaux = journaux_de_ventes(c, societe_id);
  if (journaux.empty()) return {};
  // The accounts of each kind, a few dozen of the chart, read first: a line is then classed by
  // its account's id, with no join of the chart to each line. The AIB's accounts come before the
  // VAT's, so that an AIB booked on a 443 account is still AIB.
  std::set<int64_t> comptes_tva, comptes_aib;
  for (int64_t id :
       ids_de(c, "SELECT compte_tva_id FROM groupes_fiscaux WHERE societe_id = ? AND compte_tva_id IS NOT NULL", societe_id))
    comptes_tva.insert(id);
  for (int64_t id : ids_de(c, "SELECT compte_id FROM aib_taux WHERE societe_id = ? AND compte_id IS NOT NULL", societe_id))
    comptes_aib.insert(id);
  std::vector<int64_t> ids_ht, ids_tva, ids_aib, ids_tous;
  for (const auto& l : c.lignes("SELECT id, numero FROM comptes WHERE societe_id = ?", {societe_id})) {
    const auto id = l.get<int64_t>(0);
    const auto numero = l[1].comme<std::optional<std::string>>().value_or("");
    const bool aib = numero.starts_with("4471") || comptes_aib.count(id);
    const bool tva = !aib && (numero.starts_with("443") || comptes_tva.count(id));
    const bool ht = numero.starts_with("70");
    if (ht) ids_ht.push_back(id);
    if (tva) ids_tva.push_back(id);
    if (aib) ids_aib.push_back(id);
    if (ht || tva || aib) ids_tous.push_back(id);
  }
  std::string sql;
  // Every piece of SQL that holds placeholders is appended by its own statement, so that the
  // parameters follow the text.
  auto parmi = [&](const std::string& colonne, const std::vector<int64_t>& ids) {
    if (ids.empty()) {
      sql += "(1 = 0)";
      return;
    }
    sql += "(" + colonne + " IN ";
    sql += marques_in(ids, params);
    sql += ")";
  };
  // The month's entries of the sales journals; the société, the whole file on a desktop, is
  // only checked, and so is the journal: the entries are found from their accounts.
  auto periode = [&] {
    params.push_back(societe_id);
    sql += "+e.societe_id = ? AND +e.journal_id IN ";
    sql += marques_in(journaux, params);
    sql += " AND e.date_ecriture >= ? AND e.date_ecriture <= ?";
    params.push_back(debut);
    params.push_back(fin);
  };

  sql = "SELECT s.id, s.numero, s.date_ecriture, s.numero_piece, s.libelle, s.ht, s.tva, s.aib, s.numero_validation, "
        "COALESCE((SELECT MIN(f.id) FROM factures f WHERE f.societe_id = ? AND f.ecriture_id = s.id), "
        "(SELECT MIN(f.id) FROM ventes_saisies_reglees r JOIN factures f ON f.id = r.facture_id "
        "WHERE r.societe_id = ? AND r.ecriture_id = s.id AND r.mode = 'facture' AND f.statut <> 'annulee' "
        "AND f.emecef_statut NOT IN ('refusee', 'annulee')), "
        "(SELECT MIN(f.id) FROM factures f WHERE f.societe_id = ? AND f.numero_interne = s.numero_piece "
        "AND f.type_facture IN ('facture', 'avoir'))) AS facture_id, "
        "(SELECT MIN(r.raison) FROM ventes_saisies_reglees r WHERE r.societe_id = ? AND r.ecriture_id = s.id "
        "AND r.mode = 'hors_emecef') AS hors FROM (";
  for (int i = 0; i < 4; ++i) params.push_back(societe_id);
  // Entries with lines: credit less debit per kind, over the lines of those accounts alone (the
  // others weigh nothing). The month's lines of each account are one range of the accounts' index
  // (ix_ecriture_lignes_compte, which holds their amounts and entry), each line's entry then read
  // by its key: the few accounts' lines of the month, not every sales entry of it with all its
  // lines. The lines come first (CROSS JOIN keeps that order on SQLite).
  const std::string montant_ligne = " THEN COALESCE(l.credit, 0) - COALESCE(l.debit, 0) ELSE 0 END)";
  sql += "SELECT e.id, e.numero, e.numero_validation, e.date_ecriture, e.numero_piece, e.libelle, SUM(CASE WHEN ";
  parmi("l.compte_id", ids_ht);
  sql += montant_ligne + " AS ht, SUM(CASE WHEN ";
  parmi("l.compte_id", ids_tva);
  sql += montant_ligne + " AS tva, SUM(CASE WHEN ";
  parmi("l.compte_id", ids_aib);
  sql += montant_ligne + " AS aib FROM ecriture_lignes l CROSS JOIN ecritures e WHERE l.societe_id = ? AND ";
  params.push_back(societe_id);
  parmi("l.compte_id", ids_tous);
  sql += " AND l.date_ecriture >= ? AND l.date_ecriture <= ? AND e.id = l.ecriture_id AND ";
  params.push_back(debut);
  params.push_back(fin);
  periode();
  sql += " GROUP BY e.id, e.numero, e.numero_validation, e.date_ecriture, e.numero_piece, e.libelle";
  // The older simple entries: the amount credited on one account, debited on the other.
  auto simple = [&](const std::vector<int64_t>& ids) {
    sql += "(CASE WHEN ";
    parmi("e.compte_credit_id", ids);
    sql += " THEN e.montant ELSE 0 END) - (CASE WHEN ";
    parmi("e.compte_debit_id", ids);
    sql += " THEN e.montant ELSE 0 END)";
  };
  sql += " UNION ALL SELECT e.id, e.numero, e.numero_validation, e.date_ecriture, e.numero_piece, e.libelle, ";
  simple(ids_ht);
  sql += ", ";
  simple(ids_tva);
  sql += ", ";
  simple(ids_aib);
  // Found by their accounts and dates (ix_ecritures_compte_credit, ix_ecritures_compte_debit).
  sql += " FROM ecritures e WHERE ";
  periode();
  sql += " AND (";
  parmi("e.compte_credit_id", ids_tous);
  sql += " OR ";
  parmi("e.compte_debit_id", ids_tous);
  sql += ")";
  sql += ") s WHERE s.ht <> 0 OR s.tva <> 0 OR s.aib <> 0";
  return sql;
}

// One row of that query read, its columns from `o` on.
EcritureVente ecriture_vente_lue(const db::Ligne& l, std::size_t o = 0) {
  EcritureVente e;
  e.id = l.get<int64_t>(o);
  e.numero = l[o + 1].comme<std::optional<int64_t>>().value_or(e.id);
  e.date = l.get<year_month_day>(o + 2);
  e.numero_piece = l[o + 3].comme<std::optional<std::string>>().value_or("");
  e.libelle = l[o + 4].comme<std::optional<std::string>>().value_or("");
  e.montants.ht = l[o + 5].comme<std::optional<Montant>>().value_or(Montant{});
  e.montants.tva = l[o + 6].comme<std::optional<Montant>>().value_or(Montant{});
  e.montants.aib = l[o + 7].comme<std::optional<Montant>>().value_or(Montant{});
  e.numero_validation = l[o + 8].comme<std::optional<int64_t>>();
  e.facture_id = l[o + 9].comme<std::optional<int64_t>>();
  e.hors_emecef = l[o + 10].comme<std::optional<std::string>>();
  return e;
}

std::vector<EcritureVente> ecritures_du_mois(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin) {
  db::Params params;
  const std::string sql = requete_ecritures_du_mois(c, societe_id, debut, fin, params);
  if (sql.empty()) return {};
  std::vector<EcritureVente> r;
  for (const auto& l : c.lignes(sql + " ORDER BY s.date_ecriture, s.numero, s.id", params)) r.push_back(ecriture_vente_lue(l));
  return r;
}

const char* COLONNES_FACTURE =
    "SELECT f.id, f.numero_interne, f.type_facture, f.client_nom, f.date_facture, f.statut, f.emecef_statut, "
    "f.emecef_code_dgi, f.emecef_counters, f.emecef_nim, f.ecriture_id, f.emecef_confirmation_envoyee_le, "
    "f.emecef_mode_utilise, f.total_ht, f.montant_retenues, "
    "(SELECT SUM(t.montant) FROM facture_taxes_appliquees t WHERE t.facture_id = f.id AND t.societe_id = f.societe_id "
    "AND t.code LIKE 'TVA%'), f.net_a_payer, f.emecef_total_dgi, f.emecef_tva_dgi, f.emecef_aib_dgi FROM factures f ";

FactureDgi facture_lue(const db::Ligne& l) {
  FactureDgi f;
  f.id = l.get<int64_t>(0);
  f.numero_interne = l.get<std::string>(1);
  f.type_facture = l.get<std::string>(2);
  f.client_nom = l.get<std::string>(3);
  f.date_facture = l.get<year_month_day>(4);
  f.statut = l.get<std::string>(5);
  f.emecef_statut = l.get<std::string>(6);
  f.code_dgi = l[7].comme<std::optional<std::string>>();
  f.counters = l[8].comme<std::optional<std::string>>();
  f.nim = l[9].comme<std::optional<std::string>>();
  f.ecriture_id = l[10].comme<std::optional<int64_t>>();
  f.confirmation_envoyee = !l[11].est_nul();
  f.test = l[12].comme<std::optional<std::string>>().value_or("") == "test";
  f.montants.ht = l[13].comme<std::optional<Montant>>().value_or(Montant{});
  f.montants.aib = l[14].comme<std::optional<Montant>>().value_or(Montant{});
  f.montants.tva = l[15].comme<std::optional<Montant>>().value_or(Montant{});
  f.net_a_payer = l[16].comme<std::optional<Montant>>().value_or(Montant{});
  f.total_dgi = l[17].comme<std::optional<Montant>>();
  f.tva_dgi = l[18].comme<std::optional<Montant>>();
  f.aib_dgi = l[19].comme<std::optional<Montant>>();
  return f;
}

// The month's e-MECeF invoices and credit notes.
std::vector<FactureDgi> factures_du_mois(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin) {
  std::vector<FactureDgi> factures;
  for (const auto& l : c.lignes(std::string(COLONNES_FACTURE) +
                                    "WHERE f.societe_id = ? AND f.date_facture >= ? AND f.date_facture <= ? "
                                    "AND f.mode_facturation = 'emecef' AND f.type_facture IN ('facture', 'avoir')",
                                {societe_id, debut, fin}))
    factures.push_back(facture_lue(l));
  return factures;
}

// Adds to `factures` the invoices of other months (or of the simple mode) that entries of the
// month belong to: `ids`, those already there left out.
void ajouter_autres_factures(db::Connexion& c, int64_t societe_id, const std::vector<int64_t>& ids,
                             std::vector<FactureDgi>& factures) {
  std::set<int64_t> lues;
  for (const auto& f : factures) lues.insert(f.id);
  std::vector<int64_t> autres;
  for (int64_t id : ids)
    if (lues.insert(id).second) autres.push_back(id);
  for (std::size_t i = 0; i < autres.size(); i += 500) {
    db::Params params{societe_id};
    const std::vector<int64_t> tranche(autres.begin() + static_cast<long>(i),
                                       autres.begin() + static_cast<long>(std::min(autres.size(), i + 500)));
    for (const auto& l : c.lignes(std::string(COLONNES_FACTURE) + "WHERE f.societe_id = ? AND f.id IN " +
                                      marques_in(tranche, params),
                                  params))
      factures.push_back(facture_lue(l));
  }
}

// The counters of the month's invoices, and those of the invoices whose confirmation left
// while the month's did (a late normalisation of an earlier sale, a sale dated ahead): the
// e-MCF counts in the order the confirmations reach it.
std::vector<CompteurDetenu> compteurs_du_mois(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin) {
  std::vector<CompteurDetenu> compteurs;
  std::optional<db::Horodatage> premier_envoi, dernier_envoi;
  for (const auto& l : c.lignes("SELECT id, emecef_nim, emecef_counters, emecef_confirmation_envoyee_le FROM factures "
                                "WHERE societe_id = ? AND date_facture >= ? AND date_facture <= ? "
                                "AND emecef_counters IS NOT NULL AND emecef_nim IS NOT NULL",
                                {societe_id, debut, fin})) {
    auto lus = lire_compteurs(l.get<std::string>(2));
    if (!lus) continue;
    compteurs.push_back({l.get<std::string>(1), lus->second, l.get<int64_t>(0), true});
    if (!l[3].est_nul()) {
      const auto h = l.get<db::Horodatage>(3);
      if (!premier_envoi || h < *premier_envoi) premier_envoi = h;
      if (!dernier_envoi || h > *dernier_envoi) dernier_envoi = h;
    }
  }
  if (premier_envoi) {
    const auto marge = std::chrono::hours(24);
    for (const auto& l : c.lignes("SELECT id, emecef_nim, emecef_counters FROM factures WHERE societe_id = ? "
                                  "AND emecef_confirmation_envoyee_le >= ? AND emecef_confirmation_envoyee_le <= ? "
                                  "AND (date_facture < ? OR date_facture > ?) "
                                  "AND emecef_counters IS NOT NULL AND emecef_nim IS NOT NULL",
                                  {societe_id, *premier_envoi - marge, *dernier_envoi + marge, debut, fin}))
      if (auto lus = lire_compteurs(l.get<std::string>(2)))
        compteurs.push_back({l.get<std::string>(1), lus->second, l.get<int64_t>(0), false});
  }
  return compteurs;
}

std::pair<year_month_day, year_month_day> bornes_du_mois(int annee, int mois) {
  const auto m = std::chrono::year{annee} / std::chrono::month{static_cast<unsigned>(mois)};
  return {year_month_day{m / 1}, year_month_day{m / std::chrono::last}};
}

// What the database answers for a page of the closure (see ce_que_montre_la_page): the sums of
// each invoice's entries with its first one, the totals and counts of the month, and the rows
// of the page among the entries without invoice and those recorded outside e-MECeF.
struct LecturePage {
  std::vector<EcritureVente> par_facture;  // one per invoice: its first entry, its entries' sum
  TotauxHtTvaAib journaux, hors_emecef;
  std::size_t nb_hors_emecef = 0, nb_sans_facture = 0;
  std::vector<std::pair<std::size_t, EcritureVente>> sans_facture, hors;  // (rank in its list, row)
  std::optional<std::size_t> rang_cherche;  // the rank of the entry looked for among those without invoice
};

// One statement over the month's sales entries, read once by the database (a materialised
// common table) and classed there as `rapprocher` classes them: an entry is settled by its
// invoice when that invoice is dated in the month and confirmed or cancelled at the DGI, or when
// the invoice's entries of the month cancel out; a typed sale (no invoice) when the entries of
// its piece cancel out; the others are recorded outside e-MECeF (genre 1) or differences
// (genre 2), each list ranked by date, number, id. Only the ranks [debut, fin) of each list come
// back, with the entry `cherchee` (its rank) when given.
LecturePage lire_page(db::Connexion& c, int64_t societe_id, year_month_day debut_mois, year_month_day fin_mois,
                      std::pair<std::size_t, std::size_t> rangs_sans_facture, std::pair<std::size_t, std::size_t> rangs_hors,
                      std::optional<int64_t> cherchee) {
  LecturePage r;
  db::Params params;
  const std::string ventes = requete_ecritures_du_mois(c, societe_id, debut_mois, fin_mois, params);
  if (ventes.empty()) return r;
  const std::string colonnes = "id, numero, date_ecriture, numero_piece, libelle, ht, tva, aib, numero_validation, facture_id, hors";
  std::string sql =
      "WITH v AS MATERIALIZED (" + ventes +
      "), nf AS (SELECT facture_id, SUM(ht) AS ht, SUM(tva) AS tva, SUM(aib) AS aib FROM v WHERE facture_id IS NOT NULL "
      "GROUP BY facture_id), "
      "np AS (SELECT numero_piece, SUM(ht) AS ht, SUM(tva) AS tva, SUM(aib) AS aib FROM v WHERE facture_id IS NULL "
      "AND numero_piece <> '' GROUP BY numero_piece), "
      "k AS (SELECT v.*, CASE WHEN v.facture_id IS NOT NULL AND ((f.date_facture >= ? AND f.date_facture <= ? AND "
      "f.emecef_statut IN ('confirmee', 'annulee')) OR (nf.ht = 0 AND nf.tva = 0 AND nf.aib = 0)) THEN 0 "
      "WHEN v.facture_id IS NULL AND np.ht = 0 AND np.tva = 0 AND np.aib = 0 THEN 0 "
      "WHEN v.hors IS NOT NULL THEN 1 ELSE 2 END AS genre FROM v "
      "LEFT JOIN factures f ON f.id = v.facture_id AND f.societe_id = ? "
      "LEFT JOIN nf ON nf.facture_id = v.facture_id "
      "LEFT JOIN np ON v.facture_id IS NULL AND np.numero_piece = v.numero_piece), "
      "r AS (SELECT k.*, ROW_NUMBER() OVER (PARTITION BY genre ORDER BY date_ecriture, numero, id) - 1 AS rang FROM k "
      "WHERE genre > 0) ";
  params.push_back(debut_mois);
  params.push_back(fin_mois);
  params.push_back(societe_id);
  // The kinds of rows: 3 an invoice's first entry with the sum of its entries, 5 and 4 the page's
  // rows of each list, 0 the month's totals, 1 and 2 each list's totals and count. The rows that
  // give the columns their types come first (PostgreSQL types a UNION from its first branches).
  sql += "SELECT 3, " + colonnes + ", NULL FROM (SELECT v.id, v.numero, v.date_ecriture, v.numero_piece, v.libelle, "
         "SUM(v.ht) OVER w AS ht, SUM(v.tva) OVER w AS tva, SUM(v.aib) OVER w AS aib, v.numero_validation, v.facture_id, "
         "v.hors, ROW_NUMBER() OVER (PARTITION BY v.facture_id ORDER BY v.date_ecriture, v.numero, v.id) AS premier "
         "FROM v WHERE v.facture_id IS NOT NULL WINDOW w AS (PARTITION BY v.facture_id)) x WHERE premier = 1";
  sql += " UNION ALL SELECT 5, " + colonnes + ", rang FROM r WHERE genre = 2 AND ((rang >= ? AND rang < ?) OR id = ?)";
  params.push_back(static_cast<int64_t>(rangs_sans_facture.first));
  params.push_back(static_cast<int64_t>(rangs_sans_facture.second));
  params.push_back(cherchee.value_or(0));
  sql += " UNION ALL SELECT 4, " + colonnes + ", rang FROM r WHERE genre = 1 AND rang >= ? AND rang < ?";
  params.push_back(static_cast<int64_t>(rangs_hors.first));
  params.push_back(static_cast<int64_t>(rangs_hors.second));
  const std::string vides = "NULL, NULL, NULL, NULL, NULL, ";
  sql += " UNION ALL SELECT 0, " + vides + "SUM(ht), SUM(tva), SUM(aib), NULL, NULL, NULL, COUNT(*) FROM v";
  sql += " UNION ALL SELECT genre, " + vides + "SUM(ht), SUM(tva), SUM(aib), NULL, NULL, NULL, COUNT(*) FROM k "
         "WHERE genre > 0 GROUP BY genre";
  for (const auto& l : c.lignes(sql, params)) {
    const int64_t sorte = l.get<int64_t>(0);
    if (sorte == 3) {
      r.par_facture.push_back(ecriture_vente_lue(l, 1));
      continue;
    }
    const auto rang = static_cast<std::size_t>(l[12].comme<std::optional<int64_t>>().value_or(0));
    if (sorte == 5 || sorte == 4) {
      auto e = ecriture_vente_lue(l, 1);
      if (sorte == 5 && cherchee && e.id == *cherchee) r.rang_cherche = rang;
      if (rang >= (sorte == 5 ? rangs_sans_facture : rangs_hors).first && rang < (sorte == 5 ? rangs_sans_facture : rangs_hors).second)
        (sorte == 5 ? r.sans_facture : r.hors).emplace_back(rang, std::move(e));
      continue;
    }
    TotauxHtTvaAib t;
    t.ht = l[6].comme<std::optional<Montant>>().value_or(Montant{});
    t.tva = l[7].comme<std::optional<Montant>>().value_or(Montant{});
    t.aib = l[8].comme<std::optional<Montant>>().value_or(Montant{});
    if (sorte == 0) r.journaux = t;
    else if (sorte == 1) r.hors_emecef = t, r.nb_hors_emecef = rang;
    else r.nb_sans_facture = rang;
  }
  for (auto* liste : {&r.sans_facture, &r.hors})
    std::sort(liste->begin(), liste->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return r;
}

}  // namespace

ClotureDgi cloture_dgi_du_mois(db::Connexion& c, int64_t societe_id, int annee, int mois) {
  const auto [debut, fin] = bornes_du_mois(annee, mois);
  auto ecritures = ecritures_du_mois(c, societe_id, debut, fin);
  auto factures = factures_du_mois(c, societe_id, debut, fin);
  std::vector<int64_t> ids;
  for (const auto& e : ecritures)
    if (e.facture_id) ids.push_back(*e.facture_id);
  ajouter_autres_factures(c, societe_id, ids, factures);
  return rapprocher(annee, mois, factures, ecritures, compteurs_du_mois(c, societe_id, debut, fin));
}

PageClotureDgi page_cloture_dgi(db::Connexion& c, int64_t societe_id, int annee, int mois, std::size_t par_page,
                                std::size_t page, std::optional<int64_t> ecriture) {
  const auto [debut, fin] = bornes_du_mois(annee, mois);
  auto factures = factures_du_mois(c, societe_id, debut, fin);
  // The differences of invoices listed before the entries without invoice are each of an invoice
  // dated in the month: their number bounds how far before the page's ranks the entries' start.
  const auto avant_max = static_cast<std::size_t>(c.scalaire<int64_t>(
      "SELECT COUNT(*) FROM factures WHERE societe_id = ? AND date_facture >= ? AND date_facture <= ?",
      {societe_id, debut, fin}));
  auto lire = [&](std::size_t numero, std::optional<int64_t> cherchee) {
    const std::size_t d = (numero - 1) * par_page, f = numero * par_page;
    return lire_page(c, societe_id, debut, fin, {d > avant_max ? d - avant_max : 0, f}, {d, f}, cherchee);
  };
  page = std::max<std::size_t>(page, 1);
  auto lu = lire(page, ecriture);

  // The invoices' side, settled by the rule over one entry per invoice carrying the sum of its
  // entries of the month: the normalised sales and the differences of invoices are the same.
  std::vector<int64_t> ids;
  for (const auto& e : lu.par_facture) ids.push_back(*e.facture_id);
  ajouter_autres_factures(c, societe_id, ids, factures);
  std::map<int64_t, const FactureDgi*> par_id;
  for (const auto& f : factures) par_id.emplace(f.id, &f);
  ClotureDgi regle = rapprocher(annee, mois, factures, lu.par_facture, compteurs_du_mois(c, societe_id, debut, fin));
  std::vector<Ecart> avant, apres;
  for (auto& e : regle.ecarts) {
    if (e.type == TypeEcart::ecriture_sans_facture) continue;
    (rang(e.type) < rang(TypeEcart::ecriture_sans_facture) ? avant : apres).push_back(std::move(e));
  }

  PageClotureDgi r;
  r.nb_ventes = regle.ventes.size();
  r.nb_ecarts = avant.size() + lu.nb_sans_facture + apres.size();
  r.nb_hors_emecef = lu.nb_hors_emecef;
  r.total_hors_emecef = lu.hors_emecef;
  const std::size_t plus_longue = std::max({r.nb_ventes, r.nb_ecarts, r.nb_hors_emecef});
  r.nb_pages = par_page == 0 ? 1 : std::max<std::size_t>(1, (plus_longue + par_page - 1) / par_page);
  r.page = page <= r.nb_pages ? page : 1;
  if (lu.rang_cherche && par_page > 0) r.page = (avant.size() + *lu.rang_cherche) / par_page + 1;
  if (r.page != page) lu = lire(r.page, std::nullopt);
  r.debut = (r.page - 1) * par_page;
  const std::size_t fin_page = r.page * par_page;
  r.fin = std::min(fin_page, std::max(plus_longue, r.debut + 1));

  ClotureDgi& cl = r.cloture;
  cl.annee = annee;
  cl.mois = mois;
  cl.dgi = regle.dgi;
  cl.journaux = lu.journaux;
  for (std::size_t i = r.debut; i < std::min(regle.ventes.size(), fin_page); ++i) cl.ventes.push_back(std::move(regle.ventes[i]));
  auto sans_facture = lu.sans_facture.begin();
  for (std::size_t i = r.debut; i < std::min(r.nb_ecarts, fin_page); ++i) {
    if (i < avant.size()) {
      cl.ecarts.push_back(avant[i]);
    } else if (i < avant.size() + lu.nb_sans_facture) {
      const std::size_t k = i - avant.size();
      while (sans_facture != lu.sans_facture.end() && sans_facture->first < k) ++sans_facture;
      if (sans_facture == lu.sans_facture.end() || sans_facture->first != k) continue;
      const EcritureVente& e = sans_facture->second;
      const FactureDgi* f = nullptr;
      if (e.facture_id)
        if (auto it = par_id.find(*e.facture_id); it != par_id.end()) f = it->second;
      cl.ecarts.push_back({TypeEcart::ecriture_sans_facture, f ? std::optional<FactureDgi>(*f) : std::nullopt, e,
                           e.montants, "", 0, 0, raison_sans_facture(f, annee, mois)});
    } else {
      cl.ecarts.push_back(apres[i - avant.size() - lu.nb_sans_facture]);
    }
  }
  for (auto& [rang_hors, e] : lu.hors) cl.hors_emecef.push_back(std::move(e));
  return r;
}

}  // namespace sorvane::facturation
