#include "app/declarations/declarations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "app/db/mapper.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/valeurs/mois.hpp"

namespace sorvane::declarations {

using nlohmann::json;
using std::chrono::year_month_day;

const std::vector<TypeDeclaration>& PREFIXES_PROPOSITIONS() {
  static const std::vector<TypeDeclaration> t{
      {TVA_DEDUCTIBLE, {"4450", "4451", "4452", "4453", "4454", "4455"}},
      // 4456 and 4457 hold VAT in the chart (44566000 "TVA déductible sur charges", 44571000
      // "TVA collectée"): only 4458 is AIB.
      {AIB_DEDUCTIBLE, {"4458"}},
  };
  return t;
}

const TypeDeclaration* type_declaration(std::string_view code) {
  for (const auto& t : PREFIXES_PROPOSITIONS())
    if (t.code == code) return &t;
  return nullptr;
}

std::string_view modele_edi(std::string_view type_decl) {
  if (type_decl == TVA_DEDUCTIBLE) return "edi-annexe-TVA.xlsm";
  if (type_decl == AIB_DEDUCTIBLE) return "edi-annexe-AIB.xlsm";
  return {};
}

std::pair<year_month_day, year_month_day> premier_dernier_jour_mois(int annee, int mois) {
  const auto ym = std::chrono::year{annee} / std::chrono::month{static_cast<unsigned>(mois)};
  return {year_month_day(ym / 1), year_month_day(ym / std::chrono::last)};
}

// ------------------------------------------------------------------ classification

namespace {
bool deux_premiers_parmi(std::string_view numero, std::initializer_list<std::string_view> prefixes) {
  if (numero.size() < 2) return false;
  const auto debut = numero.substr(0, 2);
  return std::find(prefixes.begin(), prefixes.end(), debut) != prefixes.end();
}
}  // namespace

bool est_tiers(std::string_view n) { return deux_premiers_parmi(n, {"40", "41", "42", "43", "44", "45", "46", "47"}); }
bool est_tiers_ifu(std::string_view n) { return deux_premiers_parmi(n, {"40", "41"}); }
bool est_taxe(std::string_view n) { return deux_premiers_parmi(n, {"44"}); }

bool est_compte_tva(std::string_view n) {
  if (n.starts_with("4458")) return false;
  return n.starts_with("443") || n.starts_with("444") || n.starts_with("445");
}

bool est_liquidation_tva(const std::vector<std::string>& numeros) {
  return numeros.size() >= 2 && std::all_of(numeros.begin(), numeros.end(), [](const auto& n) { return est_taxe(n); });
}

PartTva part_tva(std::string_view n, bool compte_de_groupe_fiscal) {
  if (compte_de_groupe_fiscal || n.starts_with("443") || n.starts_with("4457")) return PartTva::collectee;
  if (n.starts_with("4449")) return PartTva::credit_reporte;
  if (n.starts_with("445") && !n.starts_with("4458")) return PartTva::deductible;
  return PartTva::aucune;
}

std::pair<std::optional<std::string>, double> classer_contrepartie(const std::vector<LigneContrepartie>& lignes) {
  if (lignes.empty()) return {std::nullopt, 0.0};
  double total = 0.0;
  bool a_immo = false, a_autre = false;
  for (const auto& l : lignes) {
    total += l.debit - l.credit;
    if (deux_premiers_parmi(l.numero, {"20", "21", "22", "23", "24", "25", "26", "27"}))
      a_immo = true;
    else
      a_autre = true;
  }
  if (a_immo && a_autre) return {"mixte", total};
  return {a_immo ? "immo" : "charge", total};
}

double arrondi2(double v) {
  // printf rounds the exact binary value, ties to even: the double nearest to the printed text.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::strtod(buf, nullptr);
}

double taux_aib_choisi(double taux) {
  double choisi = TAUX_AIB_VALIDES[0];
  for (double t : TAUX_AIB_VALIDES)
    if (std::fabs(taux - t) < std::fabs(taux - choisi)) choisi = t;
  return choisi;
}

// ------------------------------------------------------------------ JSON

json LigneDeclaration::en_json() const {
  json pj = json::array();
  for (const auto& d : pj_docs) pj.push_back({{"filename", d.filename}, {"url", d.url}});
  auto ou_null = [](const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); };
  auto texte = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return {{"ecriture_id", ecriture_id},
          {"ligne_id", ou_null(ligne_id)},
          {"mode", mode},
          {"date", date_fr(date)},
          {"date_iso", db::date_vers_texte(date)},
          {"journal", journal},
          {"tiers_id", ou_null(tiers_id)},
          {"tiers_numero", tiers_numero},
          {"tiers_nom", tiers_nom},
          {"ifu", a_tiers ? texte(ifu) : json("")},
          {"ifu_editable", ifu_editable},
          {"ref_facture", ref_facture},
          {"montant_ht", montant_ht},
          {"montant_taxe", montant_taxe},
          {"taux", taux},
          {"prorata", prorata},
          {"nature_bien", texte(nature_bien)},
          {"periode_regularisation", texte(periode_regularisation)},
          {"is_avoir", is_avoir()},
          {"nature", nature},
          {"nature_forcee", nature_forcee},
          {"erreur", texte(erreur)},
          {"compte_fiscal", compte_fiscal},
          {"nb_pj", pj_docs.size()},
          {"pj_docs", pj},
          {"pj_url", pj_docs.empty() ? json(nullptr) : json(pj_docs.front().url)}};
}

json TotauxDeclaration::en_json() const {
  return {{"montant_ht", montant_ht}, {"montant_taxe", montant_taxe}, {"nb_erreurs", nb_erreurs}, {"nb_lignes", nb_lignes}};
}

// ------------------------------------------------------------------ computation

namespace {

double en_double(const std::optional<Montant>& m) { return m ? static_cast<double>(m->centimes()) / 100.0 : 0.0; }

// The condition on `ecritures` of the month's entries that touch a fiscal account in a chosen
// journal: a line on the account, or (an entry without lines) the account on one side.
std::string condition_ecritures(int64_t societe_id, const Selection& s, db::Params& params) {
  auto [debut, fin] = premier_dernier_jour_mois(s.annee, s.mois);
  params.push_back(debut);
  params.push_back(fin);
  std::string w = "ecritures.date_ecriture >= ? AND ecritures.date_ecriture <= ? AND ecritures.journal_id IN " +
                  marques_in(s.journal_ids, params);
  params.push_back(societe_id);
  w += " AND (EXISTS (SELECT 1 FROM ecriture_lignes l WHERE l.ecriture_id = ecritures.id AND l.societe_id = ? "
       "AND l.compte_id IN " + marques_in(s.compte_ids, params) + ")";
  w += " OR ((ecritures.compte_debit_id IN " + marques_in(s.compte_ids, params);
  w += " OR ecritures.compte_credit_id IN " + marques_in(s.compte_ids, params) + ")";
  params.push_back(societe_id);
  w += " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = ecritures.id AND x.societe_id = ?)))";
  return w;
}

// Everything the month's entries need, read at once.
struct Donnees {
  std::vector<Ecriture> ecritures;
  std::map<int64_t, std::vector<EcritureLigne>> lignes;  // by entry, in order
  std::map<int64_t, Compte> comptes;                     // every account the entries name
  std::map<int64_t, std::string> journaux;               // code by id
  std::map<int64_t, std::vector<PieceJointe>> pieces;    // by entry
  std::map<std::pair<int64_t, std::optional<int64_t>>, std::map<std::string, std::optional<std::string>>> corrections;
};

Donnees lire_donnees(db::Connexion& c, int64_t societe_id, const Selection& s, const UrlFichier& url) {
  const auto p = db::Portee::societe(societe_id);
  Donnees d;
  db::Params pe;
  const std::string cond = condition_ecritures(societe_id, s, pe);
  d.ecritures = db::lister<Ecriture>(c, p, cond, pe, "date_ecriture, id");
  if (d.ecritures.empty()) return d;

  // The selected entries as a subquery, reused by every read below.
  auto sous = [&](db::Params& params) {
    params.push_back(societe_id);
    params.insert(params.end(), pe.begin(), pe.end());
    return "(SELECT ecritures.id FROM ecritures WHERE ecritures.societe_id = ? AND " + cond + ")";
  };
  db::Params pl;
  const std::string sous_l = sous(pl);
  for (auto& l : db::lister<EcritureLigne>(c, p, "ecriture_id IN " + sous_l, pl, "ecriture_id, ordre, id"))
    d.lignes[l.ecriture_id].push_back(std::move(l));

  std::set<int64_t> ids_comptes;
  for (const auto& e : d.ecritures) {
    if (e.compte_debit_id) ids_comptes.insert(*e.compte_debit_id);
    if (e.compte_credit_id) ids_comptes.insert(*e.compte_credit_id);
  }
  for (const auto& [_, ls] : d.lignes)
    for (const auto& l : ls) ids_comptes.insert(l.compte_id);
  if (!ids_comptes.empty()) {
    db::Params pc;
    const std::string in = marques_in(std::vector<int64_t>(ids_comptes.begin(), ids_comptes.end()), pc);
    for (auto& cpt : db::lister<Compte>(c, p, "id IN " + in, pc)) d.comptes.emplace(cpt.id, std::move(cpt));
  }
  for (const auto& j : db::lister<Journal>(c, p)) d.journaux[j.id] = j.code;

  // Attachments: the documents of each entry (its direct one, then its links in order, each
  // once; the legacy attachment when none), then its line attachments, newest first.
  std::set<int64_t> ids_docs;
  for (const auto& e : d.ecritures)
    if (e.document_id) ids_docs.insert(*e.document_id);
  db::Params pd;
  auto liens = db::lister<EcritureDocument>(c, p, "ecriture_id IN " + sous(pd), pd, "ecriture_id, ordre, id");
  for (const auto& l : liens) ids_docs.insert(l.document_id);
  std::map<int64_t, Document> docs;
  if (!ids_docs.empty()) {
    db::Params pp;
    const std::string in = marques_in(std::vector<int64_t>(ids_docs.begin(), ids_docs.end()), pp);
    for (auto& doc : db::lister<Document>(c, p, "id IN " + in, pp)) docs.emplace(doc.id, std::move(doc));
  }
  std::map<int64_t, std::vector<int64_t>> liens_par_ecriture;
  for (const auto& l : liens) liens_par_ecriture[l.ecriture_id].push_back(l.document_id);
  for (const auto& e : d.ecritures) {
    auto& pj = d.pieces[e.id];
    std::set<int64_t> vus;
    auto ajouter = [&](int64_t doc_id) {
      auto it = docs.find(doc_id);
      if (it == docs.end() || !vus.insert(doc_id).second) return;
      pj.push_back({it->second.filename, url(it->second.filepath)});
    };
    if (e.document_id) ajouter(*e.document_id);
    for (int64_t id : liens_par_ecriture[e.id]) ajouter(id);
    if (pj.empty() && e.piece_jointe && !e.piece_jointe->empty()) pj.push_back({*e.piece_jointe, url(*e.piece_jointe)});
  }
  std::map<int64_t, int64_t> ecriture_de_ligne;
  for (const auto& [eid, ls] : d.lignes)
    for (const auto& l : ls) ecriture_de_ligne[l.id] = eid;
  db::Params pj1;
  std::string w = "(ligne_id IS NULL AND ecriture_id IN " + sous(pj1) + ")";
  w += " OR ligne_id IN (SELECT y.id FROM ecriture_lignes y WHERE y.ecriture_id IN " + sous(pj1) + ")";
  for (const auto& a : db::lister<LignePieceJointe>(c, p, w, pj1, "created_at DESC, id DESC")) {
    int64_t eid = 0;
    if (a.ligne_id) {
      auto it = ecriture_de_ligne.find(*a.ligne_id);
      if (it != ecriture_de_ligne.end()) eid = it->second;
    } else if (a.ecriture_id) {
      eid = *a.ecriture_id;
    }
    if (eid) d.pieces[eid].push_back({a.filename, url(a.filepath)});
  }

  db::Params pv{s.type_decl};
  for (const auto& v : db::lister<DeclarationLigneValeur>(c, p, "type_decl = ? AND ecriture_id IN " + sous(pv), pv, "id"))
    d.corrections[{v.ecriture_id, v.ligne_id}][v.champ] = v.valeur;
  return d;
}

std::optional<double> nombre(const std::map<std::string, std::optional<std::string>>* corr, const char* champ) {
  if (!corr) return std::nullopt;
  auto it = corr->find(champ);
  if (it == corr->end() || !it->second || it->second->empty()) return std::nullopt;
  return nombre_point(*it->second);
}

// A stored correction: absent without a row, the stored value (null included) with one.
std::optional<std::optional<std::string>> correction(const std::map<std::string, std::optional<std::string>>* corr,
                                                     const char* champ) {
  if (!corr) return std::nullopt;
  auto it = corr->find(champ);
  if (it == corr->end()) return std::nullopt;
  return it->second;
}

std::string nature_corrigee(const std::map<std::string, std::optional<std::string>>* corr) {
  auto v = correction(corr, "nature");
  return v && *v ? **v : std::string();
}

// A bank or cash account (class 5) pays the purchase: like the supplier, it is no counterpart.
bool est_tresorerie(std::string_view numero) { return !numero.empty() && numero.front() == '5'; }

// The annex names the supplier by its IFU: a line without one cannot be filed as it stands.
// Checked last, so that a line already in error keeps its first reason.
void signaler_ifu_manquant(LigneDeclaration& l) {
  if (l.erreur) return;
  if (!l.a_tiers)
    l.erreur = "Aucun fournisseur dans l'écriture : l'IFU du fournisseur manque.";
  else if (!l.ifu || sans_blancs(*l.ifu).empty())
    l.erreur = "IFU du fournisseur manquant : à saisir sur la ligne.";
}

void decrire_tiers(LigneDeclaration& l, const Compte* tiers) {
  if (!tiers) return;
  l.a_tiers = true;
  l.tiers_id = tiers->id;
  l.tiers_numero = tiers->numero;
  l.tiers_nom = tiers->libelle;
  l.ifu = tiers->ifu;
  l.ifu_editable = tiers->is_auxiliary.value_or(false) && est_tiers_ifu(tiers->numero);
}

// The ids of `ids` but those of VAT accounts, in order.
std::vector<int64_t> sans_comptes_tva(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids) {
  db::Params params;
  const std::string in = marques_in(ids, params);
  std::set<int64_t> tva;
  for (const auto& k : db::lister<Compte>(c, p, "id IN " + in, params))
    if (est_compte_tva(k.numero)) tva.insert(k.id);
  std::vector<int64_t> r;
  for (auto id : ids)
    if (!tva.count(id)) r.push_back(id);
  return r;
}

// What every line of one declaration is computed from: the entries read, the tax accounts
// chosen, the kind of declaration and the société's VAT rate.
struct Calcul {
  const Donnees& d;
  const std::set<int64_t>& fiscaux;
  bool aib = false;
  double taux_societe = TAUX_TVA_DEFAUT;
  const std::string& ref_piece;

  const Compte* compte(std::optional<int64_t> id) const {
    if (!id) return nullptr;
    auto it = d.comptes.find(*id);
    return it == d.comptes.end() ? nullptr : &it->second;
  }
  std::string numero(std::optional<int64_t> id) const {
    auto* k = compte(id);
    return k ? k->numero : std::string();
  }
  const std::map<std::string, std::optional<std::string>>* correction_de(int64_t ecriture, std::optional<int64_t> ligne) const {
    const auto ic = d.corrections.find({ecriture, ligne});
    return ic == d.corrections.end() ? nullptr : &ic->second;
  }
};

// The line's nature from its entry's counterpart, and its base and rate: for AIB, the base is the
// counterpart and the rate is derived from it (refused unless 1, 3 or 5 %); for VAT, the rate is
// the société's and the base is derived from it. Returns the nature of goods the counterpart
// implies (VAT only).
std::string nature_base_et_taux(const Calcul& k, LigneDeclaration& x, const std::optional<std::string>& categorie,
                                double base_contrepartie) {
  if (!categorie) {
    x.erreur = "Aucune contrepartie trouvée pour cette écriture.";
    x.nature = "Erreur";
  } else if (*categorie == "mixte") {
    x.erreur = "La contrepartie mélange immobilisation et charge : nature à corriger manuellement.";
    x.nature = "Erreur";
  } else if (k.aib) {
    x.nature = *categorie == "immo" ? NATURE_AIB_IMMO : NATURE_AIB_SERVICE;
  } else {
    x.nature = *categorie == "immo" ? NATURE_TVA_IMMO : NATURE_TVA_SERVICE;
  }
  std::string nature_bien_auto;
  if (!k.aib && categorie == std::optional<std::string>("immo")) nature_bien_auto = NATURE_BIEN_IMMO;
  if (!k.aib && categorie == std::optional<std::string>("charge")) nature_bien_auto = NATURE_BIEN_AUTRE;
  if (k.aib) {
    x.montant_ht = base_contrepartie;
    x.taux = base_contrepartie == 0 ? 0.0 : arrondi2(x.montant_taxe / base_contrepartie * 100.0);
    if (!x.erreur) {
      bool valide = false;
      for (double t : TAUX_AIB_VALIDES) valide = valide || std::fabs(x.taux - t) <= TAUX_AIB_TOLERANCE;
      if (!valide) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", x.taux);
        x.erreur = std::string("Taux AIB calculé (") + buf + " %) invalide : doit être 1, 3 ou 5 %.";
      }
    }
  } else {
    x.taux = k.taux_societe;
    x.montant_ht = k.taux_societe == 0 ? 0.0 : arrondi2(x.montant_taxe / (k.taux_societe / 100.0));
  }
  return nature_bien_auto;
}

// The lines of an entry written line by line: one per line on a chosen tax account, its nature
// from the entry's counterpart, then the user's corrections over what was computed. A VAT
// settlement gives none.
void lignes_d_une_ecriture(const Calcul& k, const Ecriture& e, const LigneDeclaration& base_ecriture,
                           const std::vector<EcritureLigne>& lignes, std::vector<LigneDeclaration>& out) {
  std::vector<std::string> numeros;
  for (const auto& l : lignes) numeros.push_back(k.numero(l.compte_id));
  if (est_liquidation_tva(numeros)) return;
  LigneDeclaration base = base_ecriture;
  base.mode = "multi";
  const Compte* fournisseur = nullptr;
  std::vector<LigneContrepartie> contrepartie;
  for (const auto& l : lignes) {
    const std::string n = k.numero(l.compte_id);
    if (!fournisseur && est_tiers_ifu(n)) fournisseur = k.compte(l.compte_id);
    if (!est_tiers(n) && !est_taxe(n) && !est_tresorerie(n)) contrepartie.push_back({en_double(l.debit), en_double(l.credit), n});
  }
  decrire_tiers(base, fournisseur);
  const auto [categorie, base_contrepartie] = classer_contrepartie(contrepartie);
  for (const auto& l : lignes) {
    if (!k.fiscaux.count(l.compte_id) || !k.compte(l.compte_id)) continue;
    LigneDeclaration x = base;
    x.ligne_id = l.id;
    x.compte_fiscal = k.numero(l.compte_id);
    x.montant_taxe = en_double(l.debit) - en_double(l.credit);
    const auto* corr = k.correction_de(e.id, l.id);
    const std::string nature_bien_auto = nature_base_et_taux(k, x, categorie, base_contrepartie);
    if (auto n = nature_corrigee(corr); !n.empty()) {
      x.nature = n;
      x.nature_forcee = true;
      x.erreur.reset();
    }
    if (auto b = nombre(corr, "base")) x.montant_ht = *b;
    x.prorata = k.aib ? 1.0 : nombre(corr, "prorata").value_or(1.0);
    if (k.aib) {
      x.nature_bien = "";
      x.periode_regularisation = correction(corr, "periode_regularisation").value_or(std::string());
    } else {
      auto nb = correction(corr, "nature_bien");
      x.nature_bien = nb && *nb && !(*nb)->empty() ? **nb : nature_bien_auto;
      x.periode_regularisation = "";
    }
    const auto& ref = k.ref_piece == "piece_1" ? l.piece_1 : l.piece_2;
    x.ref_facture = ref.value_or("");
    signaler_ifu_manquant(x);
    out.push_back(std::move(x));
  }
}

// An entry in the simple form: one line, to be completed by hand. A VAT settlement gives none.
void ligne_d_une_ecriture_simple(const Calcul& k, const Ecriture& e, const LigneDeclaration& base,
                                 std::vector<LigneDeclaration>& out) {
  if (est_liquidation_tva({k.numero(e.compte_debit_id), k.numero(e.compte_credit_id)})) return;
  LigneDeclaration x = base;
  x.mode = "legacy";
  const double montant = static_cast<double>(e.montant.centimes()) / 100.0;
  std::optional<int64_t> fiscal, autre;
  x.montant_taxe = montant;
  if (e.compte_debit_id && k.fiscaux.count(*e.compte_debit_id) && k.compte(e.compte_debit_id)) {
    fiscal = e.compte_debit_id;
    autre = e.compte_credit_id;
  } else if (e.compte_credit_id && k.fiscaux.count(*e.compte_credit_id) && k.compte(e.compte_credit_id)) {
    fiscal = e.compte_credit_id;
    autre = e.compte_debit_id;
    x.montant_taxe = -montant;
  }
  decrire_tiers(x, k.compte(autre));
  x.compte_fiscal = k.numero(fiscal);
  x.ref_facture = e.numero_piece.value_or("");
  const auto* corr = k.correction_de(e.id, std::nullopt);
  if (auto n = nature_corrigee(corr); !n.empty()) {
    x.nature = n;
    x.nature_forcee = true;
  } else {
    x.nature = "À vérifier";
    x.erreur = "Écriture en mode simplifié (une seule contrepartie) : nature et base à vérifier/saisir manuellement.";
  }
  x.montant_ht = nombre(corr, "base").value_or(0.0);
  x.taux = k.aib ? nombre(corr, "taux").value_or(0.0) : k.taux_societe;
  x.prorata = k.aib ? 1.0 : nombre(corr, "prorata").value_or(1.0);
  x.nature_bien = k.aib ? std::optional<std::string>("") : correction(corr, "nature_bien").value_or(std::string());
  x.periode_regularisation =
      k.aib ? correction(corr, "periode_regularisation").value_or(std::string()) : std::optional<std::string>("");
  signaler_ifu_manquant(x);
  out.push_back(std::move(x));
}

TotauxDeclaration totaliser(const std::vector<LigneDeclaration>& lignes) {
  TotauxDeclaration totaux;
  for (const auto& l : lignes) {
    totaux.montant_ht += l.montant_ht;
    totaux.montant_taxe += l.montant_taxe;
    if (l.erreur && !l.erreur->empty()) ++totaux.nb_erreurs;
  }
  totaux.nb_lignes = static_cast<int64_t>(lignes.size());
  return totaux;
}

}  // namespace

std::pair<std::vector<LigneDeclaration>, TotauxDeclaration> calculer_lignes_declaration(
    db::Connexion& c, int64_t societe_id, const Selection& demande, const UrlFichier& url_fichier) {
  std::vector<LigneDeclaration> out;
  if (!type_declaration(demande.type_decl) || demande.compte_ids.empty() || demande.journal_ids.empty()) return {out, {}};
  const bool aib = demande.type_decl == AIB_DEDUCTIBLE;
  const auto p = db::Portee::societe(societe_id);
  Selection s = demande;
  // Settings saved when VAT accounts were proposed for AIB may still name them.
  if (aib) s.compte_ids = sans_comptes_tva(c, p, s.compte_ids);
  if (s.compte_ids.empty()) return {out, {}};

  double taux_societe = TAUX_TVA_DEFAUT;
  if (auto param = parametres_declaration(c, p, s.type_decl); param && param->taux)
    taux_societe = nombre_point(*param->taux).value_or(TAUX_TVA_DEFAUT);
  const std::set<int64_t> fiscaux(s.compte_ids.begin(), s.compte_ids.end());
  const Donnees d = lire_donnees(c, societe_id, s, url_fichier);
  const Calcul k{d, fiscaux, aib, taux_societe, s.ref_piece};

  for (const auto& e : d.ecritures) {
    LigneDeclaration base;
    base.ecriture_id = e.id;
    base.date = e.date_ecriture;
    if (auto it = d.journaux.find(e.journal_id); it != d.journaux.end()) base.journal = it->second;
    if (auto it = d.pieces.find(e.id); it != d.pieces.end()) base.pj_docs = it->second;
    if (auto il = d.lignes.find(e.id); il != d.lignes.end() && !il->second.empty())
      lignes_d_une_ecriture(k, e, base, il->second, out);
    else
      ligne_d_une_ecriture_simple(k, e, base, out);
  }
  const auto totaux = totaliser(out);
  return {std::move(out), totaux};
}

Selection selection_enregistree(db::Connexion& c, int64_t societe_id, const std::string& type_decl, int annee, int mois) {
  const auto p = db::Portee::societe(societe_id);
  Selection s;
  s.type_decl = type_decl;
  s.annee = annee;
  s.mois = mois;
  auto param = parametres_declaration(c, p, type_decl);
  if (param && param->compte_ids && !param->compte_ids->empty()) {
    s.compte_ids = ids_depuis_json(param->compte_ids);
  } else if (const auto* t = type_declaration(type_decl)) {
    for (const auto& cpt : db::lister<Compte>(c, p, "est_actif = ?", {true}, "numero"))
      for (auto prefixe : t->prefixes)
        if (cpt.numero.starts_with(prefixe)) {
          s.compte_ids.push_back(cpt.id);
          break;
        }
  }
  if (param && param->journal_ids && !param->journal_ids->empty()) {
    s.journal_ids = ids_depuis_json(param->journal_ids);
  } else {
    for (const auto& j : db::lister<Journal>(c, p, "est_actif = ? AND code NOT IN (?, ?)",
                                             {true, std::string(CODE_JOURNAL_OUVERTURE), std::string(CODE_JOURNAL_REPRISE)},
                                             "code"))
      s.journal_ids.push_back(j.id);
  }
  s.ref_piece = param && param->ref_piece && !param->ref_piece->empty() ? *param->ref_piece : "piece_1";
  return s;
}

namespace {

using SommesParCompte = std::map<int64_t, Montant>;  // debit minus credit by account

void ajouter_sommes(db::Connexion& c, const std::string& sql, const db::Params& params, SommesParCompte& sommes) {
  for (const auto& l : c.lignes(sql, params))
    sommes[l.get<int64_t>(0)] += l[1].comme<std::optional<Montant>>().value_or(Montant{}) -
                                 l[2].comme<std::optional<Montant>>().value_or(Montant{});
}

// Debit minus credit of the accounts over the movement summaries of the span, in the opening
// journals (AN, RBAL) only or outside them.
void sommes_mouvements(db::Connexion& c, int64_t societe_id, const PlageMouvements& plage, const std::vector<int64_t>& ids,
                       std::optional<bool> ouverture, SommesParCompte& sommes) {
  db::Params pf;
  std::string filtre = "compte_id IN " + marques_in(ids, pf);
  if (ouverture) {
    filtre += std::string(" AND journal_id ") + (*ouverture ? "IN" : "NOT IN") +
              " (SELECT id FROM journaux WHERE societe_id = ? AND code IN (?, ?))";
    pf.push_back(societe_id);
    pf.push_back(std::string(CODE_JOURNAL_OUVERTURE));
    pf.push_back(std::string(CODE_JOURNAL_REPRISE));
  }
  auto src = source_mouvements(societe_id, {plage}, filtre, pf);
  ajouter_sommes(c, "SELECT m.compte_id, SUM(m.debit), SUM(m.credit) FROM " + src.sql + " m GROUP BY m.compte_id",
                 src.params, sommes);
}

// Debit minus credit of the accounts in the VAT settlements dated from `debut` to `fin` (both
// included) outside the opening journals. A read of lines, limited to those of the span on these
// accounts (a month at most).
void sommes_liquidations(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin,
                         const std::vector<int64_t>& ids, SommesParCompte& sommes) {
  db::Params params;
  auto de_la_periode = [&](const std::string& compte) {
    params.push_back(societe_id);
    params.push_back(debut);
    params.push_back(fin);
    params.push_back(societe_id);
    params.push_back(std::string(CODE_JOURNAL_OUVERTURE));
    params.push_back(std::string(CODE_JOURNAL_REPRISE));
    return "e.societe_id = ? AND e.date_ecriture >= ? AND e.date_ecriture <= ? AND e.journal_id NOT IN (SELECT id FROM "
           "journaux WHERE societe_id = ? AND code IN (?, ?)) AND " + compte + " IN " + marques_in(ids, params);
  };
  auto etat = [&](const std::string& compte) {
    params.push_back(societe_id);
    return compte + " IN (SELECT id FROM comptes WHERE societe_id = ? AND numero LIKE '44%')";
  };
  std::string sql = "SELECT l.compte_id, l.debit, l.credit FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                    "WHERE " + de_la_periode("l.compte_id");
  params.push_back(societe_id);
  sql += " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x LEFT JOIN comptes k ON k.id = x.compte_id "
         "WHERE x.ecriture_id = e.id AND x.societe_id = ? AND (k.numero IS NULL OR k.numero NOT LIKE '44%'))";
  for (const char* cote : {"debit", "credit"}) {
    const bool debit = std::string_view(cote) == "debit";
    const std::string compte = debit ? "e.compte_debit_id" : "e.compte_credit_id";
    // One call per statement: the placeholders follow the order of the calls.
    sql += " UNION ALL SELECT " + compte + (debit ? ", e.montant, 0" : ", 0, e.montant") + " FROM ecritures e WHERE ";
    sql += de_la_periode(compte);
    sql += " AND " + etat("e.compte_debit_id");
    sql += " AND " + etat("e.compte_credit_id");
    params.push_back(societe_id);
    sql += " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = e.id AND x.societe_id = ?)";
  }
  ajouter_sommes(c, "SELECT s.compte_id, SUM(s.debit), SUM(s.credit) FROM (" + sql + ") s GROUP BY s.compte_id", params,
                 sommes);
}

// The entries of the fiscal year `exercice_id` dated from `debut` to `fin` (both included) that
// move the accounts `ids`, each with its debit minus credit on each of them and whether it is a
// settlement (every line on a class-44 account). Both entry forms; a read of the lines of these
// accounts, which only openings, settlements and refunds move.
struct MouvementCredit {
  EcritureDuCredit e;
  int64_t compte_id = 0;
  bool liquidation = false;
};
std::vector<MouvementCredit> mouvements_du_credit(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                                  year_month_day debut, year_month_day fin,
                                                  const std::vector<int64_t>& ids) {
  db::Params params;
  auto periode = [&] {
    params.push_back(societe_id);
    params.push_back(exercice_id);
    params.push_back(debut);
    params.push_back(fin);
    return std::string("e.societe_id = ? AND e.exercice_id = ? AND e.date_ecriture >= ? AND e.date_ecriture <= ?");
  };
  auto etat = [&](const std::string& compte) {
    params.push_back(societe_id);
    return "EXISTS (SELECT 1 FROM comptes k WHERE k.id = " + compte + " AND k.societe_id = ? AND k.numero LIKE '44%')";
  };
  const std::string tete = "SELECT e.id, e.numero, e.numero_validation, e.date_ecriture, COALESCE(j.code, ''), e.libelle, ";
  const std::string journal = " LEFT JOIN journaux j ON j.id = e.journal_id";
  params.push_back(societe_id);
  std::string sql = tete + "l.compte_id, SUM(l.debit), SUM(l.credit), CASE WHEN EXISTS (SELECT 1 FROM ecriture_lignes x "
                    "LEFT JOIN comptes k ON k.id = x.compte_id WHERE x.ecriture_id = e.id AND x.societe_id = ? AND "
                    "(k.numero IS NULL OR k.numero NOT LIKE '44%')) THEN 0 ELSE 1 END FROM ecriture_lignes l "
                    "JOIN ecritures e ON e.id = l.ecriture_id" + journal + " WHERE " + periode();
  sql += " AND l.compte_id IN " + marques_in(ids, params) +
         " GROUP BY e.id, e.numero, e.numero_validation, e.date_ecriture, j.code, e.libelle, l.compte_id";
  for (const char* cote : {"debit", "credit"}) {
    const bool debit = std::string_view(cote) == "debit";
    const std::string compte = debit ? "e.compte_debit_id" : "e.compte_credit_id";
    sql += " UNION ALL " + tete + compte + (debit ? ", e.montant, 0, " : ", 0, e.montant, ");
    sql += "CASE WHEN " + etat("e.compte_debit_id");
    sql += " AND " + etat("e.compte_credit_id") + " THEN 1 ELSE 0 END";
    // One call per statement: the placeholders follow the order of the calls.
    sql += " FROM ecritures e" + journal + " WHERE " + periode();
    sql += " AND " + compte + " IN " + marques_in(ids, params);
    params.push_back(societe_id);
    sql += " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = e.id AND x.societe_id = ?)";
  }
  std::vector<MouvementCredit> r;
  for (const auto& l : c.lignes(sql + " ORDER BY 4, 1", params)) {
    MouvementCredit m;
    m.e.id = l.get<int64_t>(0);
    m.e.numero = l[1].comme<std::optional<int64_t>>();
    m.e.numero_validation = l[2].comme<std::optional<int64_t>>();
    m.e.date = l.get<year_month_day>(3);
    m.e.journal = l.get<std::string>(4);
    m.e.libelle = l.get<std::string>(5);
    m.compte_id = l.get<int64_t>(6);
    m.e.montant =
        l[7].comme<std::optional<Montant>>().value_or(Montant{}) - l[8].comme<std::optional<Montant>>().value_or(Montant{});
    m.liquidation = l.get<int64_t>(9) != 0;
    r.push_back(std::move(m));
  }
  return r;
}

}  // namespace

TvaDesLivres tva_des_livres(db::Connexion& c, int64_t societe_id, int annee, int mois) {
  const auto p = db::Portee::societe(societe_id);
  auto [debut, fin] = premier_dernier_jour_mois(annee, mois);
  TvaDesLivres t;
  // The State's accounts and the invoicing groups' VAT accounts, classed here: a chart holds a
  // few dozen of them.
  std::set<int64_t> de_groupe;
  for (const auto& l : c.lignes("SELECT compte_tva_id FROM groupes_fiscaux WHERE societe_id = ? AND compte_tva_id IS NOT NULL",
                                {societe_id}))
    de_groupe.insert(l.get<int64_t>(0));
  std::map<int64_t, std::pair<Compte, PartTva>> comptes;
  std::vector<int64_t> ids_mois, ids_credit;
  for (auto& k : db::lister<Compte>(c, p, "numero LIKE '44%' OR id IN (SELECT compte_tva_id FROM groupes_fiscaux WHERE "
                                          "societe_id = ?)", {societe_id}, "numero")) {
    const bool actif = k.est_actif.value_or(true);
    if (!t.compte_due && actif && k.numero.starts_with("4441")) t.compte_due = CompteTva{k.numero, k.libelle, {}};
    if (!t.compte_credit && actif && k.numero.starts_with("4449")) t.compte_credit = CompteTva{k.numero, k.libelle, {}};
    const auto part = part_tva(k.numero, de_groupe.count(k.id) > 0);
    if (part == PartTva::aucune) continue;
    (part == PartTva::credit_reporte ? ids_credit : ids_mois).push_back(k.id);
    comptes.emplace(k.id, std::pair{std::move(k), part});
  }

  // The month's operations: its movements minus its settlements.
  SommesParCompte mois_net, credit;
  if (!ids_mois.empty()) {
    sommes_mouvements(c, societe_id, {std::nullopt, debut, fin}, ids_mois, false, mois_net);
    SommesParCompte liquidations;
    sommes_liquidations(c, societe_id, debut, fin, ids_mois, liquidations);
    for (const auto& [id, m] : liquidations) mois_net[id] -= m;
  }
  if (!ids_credit.empty()) {
    auto ex = exercice_pour_date(c, societe_id, debut);
    if (!ex) ex = exercice_pour_date(c, societe_id, fin);
    if (ex) {
      for (auto& m : mouvements_du_credit(c, societe_id, ex->id, ex->date_debut, fin, ids_credit)) {
        const bool ouverture = m.e.journal == CODE_JOURNAL_OUVERTURE || m.e.journal == CODE_JOURNAL_REPRISE;
        if (!(m.e.date <= debut || ouverture || (m.liquidation && m.e.date < fin)) || m.e.montant == Montant{}) continue;
        credit[m.compte_id] += m.e.montant;
        // One entry named once, with what it moved on all the credit accounts.
        if (!t.ecritures_credit.empty() && t.ecritures_credit.back().id == m.e.id)
          t.ecritures_credit.back().montant += m.e.montant;
        else
          t.ecritures_credit.push_back(std::move(m.e));
      }
    }
  }

  // Accounts by number (the map of accounts is by id; the chart's order is the number's).
  std::vector<std::pair<std::string, int64_t>> par_numero;
  for (const auto& [id, kp] : comptes) par_numero.emplace_back(kp.first.numero, id);
  std::sort(par_numero.begin(), par_numero.end());
  for (const auto& [_, id] : par_numero) {
    const auto& [k, part] = comptes.at(id);
    const auto& sommes = part == PartTva::credit_reporte ? credit : mois_net;
    auto it = sommes.find(id);
    if (it == sommes.end() || it->second == Montant{}) continue;
    // Collected VAT is a credit; deductible VAT and the carried credit are debits.
    const Montant m = part == PartTva::collectee ? -it->second : it->second;
    auto& cible = part == PartTva::collectee ? t.collectee : part == PartTva::deductible ? t.deductible : t.credit_anterieur;
    cible.total += m;
    cible.comptes.push_back({k.numero, k.libelle, m, k.id});
  }
  return t;
}

std::vector<Compte> comptes_tva_des_parametres_aib(db::Connexion& c, int64_t societe_id, const std::string& type_decl) {
  std::vector<Compte> r;
  if (type_decl != AIB_DEDUCTIBLE) return r;
  const auto p = db::Portee::societe(societe_id);
  auto param = parametres_declaration(c, p, type_decl);
  const auto ids = param ? ids_depuis_json(param->compte_ids) : std::vector<int64_t>{};
  if (ids.empty()) return r;
  db::Params params;
  const std::string in = marques_in(ids, params);
  for (auto& k : db::lister<Compte>(c, p, "id IN " + in, params, "numero"))
    if (est_compte_tva(k.numero)) r.push_back(std::move(k));
  return r;
}

std::string avertissement_comptes_tva(const std::vector<Compte>& comptes) {
  if (comptes.empty()) return {};
  std::string noms;
  for (const auto& k : comptes) noms += (noms.empty() ? "" : ", ") + k.numero + " " + k.libelle;
  return "Les paramètres AIB retiennent des comptes de TVA (" + noms +
         ") : la TVA n'est jamais une ligne de l'annexe AIB, ces comptes sont ignorés. Retirez-les des paramètres.";
}

// ------------------------------------------------------------------ EDI workbook

excel::PatchesFeuille cellules_edi(const std::string& type_decl, const std::optional<std::string>& ifu_societe,
                                   int annee, int mois, const std::vector<LigneDeclaration>& lignes) {
  const bool aib = type_decl == AIB_DEDUCTIBLE;
  excel::PatchesFeuille c;
  c.reserve(3 + lignes.size() * 8);
  c.emplace_back("C9", ifu_societe.value_or(""));
  c.emplace_back("C11", static_cast<long long>(annee));
  c.emplace_back("C13", MOIS_EDI.at(static_cast<std::size_t>(mois - 1)));
  int r = EDI_PREMIERE_LIGNE;
  for (const auto& l : lignes) {
    const std::string n = std::to_string(r++);
    c.emplace_back("B" + n, l.a_tiers ? l.ifu.value_or("") : std::string());
    c.emplace_back("C" + n, l.tiers_nom);
    c.emplace_back("D" + n, l.ref_facture);
    if (l.date.ok()) c.emplace_back("E" + n, l.date);
    c.emplace_back("F" + n, l.nature);
    if (aib) {
      c.emplace_back("G" + n, arrondi2(l.montant_ht));
      if (l.erreur && !l.erreur->empty())
        c.emplace_back("H" + n, std::monostate{});
      else
        c.emplace_back("H" + n, taux_aib_choisi(l.taux) / 100.0);
      if (l.periode_regularisation && !l.periode_regularisation->empty())
        c.emplace_back("J" + n, *l.periode_regularisation);
    } else {
      c.emplace_back("G" + n, l.nature_bien.value_or(""));
      c.emplace_back("H" + n, arrondi2(l.montant_ht));
      c.emplace_back("K" + n, l.prorata);
    }
  }
  return c;
}

std::string nom_fichier_edi(const std::string& type_decl, const std::string& raison_sociale, int annee, int mois) {
  std::string nom = raison_sociale.empty() ? "societe" : raison_sociale;
  std::replace(nom.begin(), nom.end(), ' ', '_');
  return std::string("EDI_") + (type_decl == AIB_DEDUCTIBLE ? "AIB" : "TVA") + "_" + nom + "_" +
         MOIS_NOMS.at(static_cast<std::size_t>(mois - 1)) + std::to_string(annee) + ".xlsm";
}

}  // namespace sorvane::declarations
