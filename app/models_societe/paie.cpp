#include "app/models_societe/paie.hpp"

#include <algorithm>

namespace sorvane {

using namespace std::chrono;

namespace {

// a / b rounded half away from zero (b > 0).
int64_t diviser_arrondi(__int128 a, __int128 b) {
  __int128 q = a / b, r = a % b;
  if (2 * (r < 0 ? -r : r) >= b) q += a < 0 ? -1 : 1;
  return static_cast<int64_t>(q);
}

}  // namespace

// ------------------------------------------------------------------------------- salaries

const db::Table<Salarie>& Salarie::table() {
  using S = Salarie;
  static const db::Table<S> t{"salaries", db::Tenant::societe("societe_id"), {
      db::cle("id", &S::id),
      db::colonne("societe_id", &S::societe_id).non_nul().reference("societes"),
      db::colonne("nom", &S::nom).texte(150).non_nul(),
      db::colonne("prenoms", &S::prenoms).texte(150),
      db::colonne("adresse", &S::adresse),
      db::colonne("ville", &S::ville).texte(100),
      db::colonne("date_entree", &S::date_entree).non_nul(),
      db::colonne("date_sortie", &S::date_sortie),
      db::colonne("poste", &S::poste).texte(150),
      db::colonne("matricule", &S::matricule).texte(50),
      db::colonne("n_cnss", &S::n_cnss).texte(50),
      db::colonne("n_ifu", &S::n_ifu).texte(50),
      db::colonne("rib", &S::rib).texte(50),
      db::colonne("statut_professionnel", &S::statut_professionnel).texte(100),
      db::colonne("niveau", &S::niveau).texte(100),
      db::colonne("coefficient", &S::coefficient).texte(20),
      db::colonne("nature_contrat", &S::nature_contrat).texte(20),
      db::colonne("convention_collective", &S::convention_collective).texte(150),
      db::colonne("categorie_cnss", &S::categorie_cnss).texte(120),
      db::colonne("heures_mensuelles", &S::heures_mensuelles).texte(14).defaut("173.33"),
      db::colonne("taux_horaire", &S::taux_horaire),
      db::colonne("date_dernier_bulletin_externe", &S::date_dernier_bulletin_externe),
      db::colonne("solde_conges_dernier_bulletin_externe", &S::solde_conges_dernier_bulletin_externe).texte(10),
      db::colonne("est_actif", &S::est_actif).defaut(true),
      db::colonne("created_at", &S::created_at),
      db::colonne("updated_at", &S::updated_at),
  }};
  return t;
}

const std::vector<std::string>& Salarie::CATEGORIES_CNSS() {
  static const std::vector<std::string> c{
      "Régime Général/Employés domestiques",
      "Gérant majoritaire / APE en détachement",
      "Agent en détachement / Travailleur à statut particulier",
      "Stagiaire / Apprentis / Elèves des Ecoles de formation professionnelles et techniques",
      "Assuré Volontaire / Expatrié béninois",
  };
  return c;
}

const std::string& Salarie::CATEGORIE_CNSS_PAR_DEFAUT() { return CATEGORIES_CNSS().front(); }

std::string Salarie::categorie_cnss_declaree() const {
  if (!categorie_cnss || categorie_cnss->find_first_not_of(" \t\r\n") == std::string::npos)
    return CATEGORIE_CNSS_PAR_DEFAUT();
  return *categorie_cnss;
}

std::string Salarie::nom_complet() const {
  // Only the whole is trimmed: blanks inside either part stay.
  std::string t = nom + " " + prenoms.value_or("");
  auto debut = t.find_first_not_of(" \t\n\r\f\v");
  if (debut == std::string::npos) return "";
  auto fin = t.find_last_not_of(" \t\n\r\f\v");
  return t.substr(debut, fin - debut + 1);
}

std::optional<double> Salarie::salaire_base_mensuel() const {
  if (!heures_mensuelles || !taux_horaire) return std::nullopt;
  double heures = decimal_vers_double(heures_mensuelles);
  double taux = static_cast<double>(taux_horaire->centimes()) / 100.0;
  return heures * taux;
}

std::optional<BulletinPaie> Salarie::dernier_bulletin(db::Connexion& c, const db::Portee& p) const {
  return db::premier<BulletinPaie>(c, p, "salarie_id = ?", {id}, "periode_fin DESC, id");
}

bool supprimer_salarie(db::Connexion& c, const db::Portee& p, int64_t salarie_id) {
  auto s = db::charger<Salarie>(c, p, salarie_id);
  if (!s) return false;
  for (const auto& b : db::lister<BulletinPaie>(c, p, "salarie_id = ?", {salarie_id})) supprimer_bulletin(c, p, b.id);
  c.executer("DELETE FROM compteurs_conges WHERE salarie_id = ? AND societe_id = ?", {salarie_id, s->societe_id});
  c.executer("DELETE FROM avances_salaries WHERE salarie_id = ? AND societe_id = ?", {salarie_id, s->societe_id});
  return db::supprimer<Salarie>(c, p, salarie_id);
}

// ------------------------------------------------------------------------------- parametres_paie

const db::Table<ParametrePaie>& ParametrePaie::table() {
  using P = ParametrePaie;
  static const db::Table<P> t{"parametres_paie", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul().reference("societes"),
      db::colonne("type_parametre", &P::type_parametre).texte(30).non_nul(),
      db::colonne("date_effet", &P::date_effet).non_nul(),
      db::colonne("donnees_json", &P::donnees_json).non_nul(),
      db::colonne("note", &P::note).texte(300),
      db::colonne("created_at", &P::created_at),
  }, {}, {{"uq_parametre_paie_societe_type_date", {"societe_id", "type_parametre", "date_effet"}}}};
  return t;
}

const std::vector<std::string>& ParametrePaie::TYPES_VERSIONNES() {
  static const std::vector<std::string> t{"bareme_its", "taux_cnss", "accidents_travail", "risques_pro",
                                          "smig", "plafond_ss", "allegements_vps", "heures_supplementaires"};
  return t;
}

std::optional<ParametrePaie> ParametrePaie::get_parametre_actif(db::Connexion& c, const db::Portee& p,
                                                                const std::string& type_parametre,
                                                                year_month_day a_la_date) {
  return db::premier<ParametrePaie>(c, p, "type_parametre = ? AND date_effet <= ?", {type_parametre, a_la_date},
                                    "date_effet DESC");
}

std::vector<ParametrePaie> ParametrePaie::historique(db::Connexion& c, const db::Portee& p,
                                                     const std::string& type_parametre) {
  return db::lister<ParametrePaie>(c, p, "type_parametre = ?", {type_parametre}, "date_effet DESC");
}

std::optional<double> largeur_tranche_its(const nlohmann::json& tranche) {
  const nlohmann::json* v = nullptr;
  if (tranche.contains("largeur"))
    v = &tranche["largeur"];
  else if (tranche.contains("plafond"))
    v = &tranche["plafond"];
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool cnss_ifu_obligatoires(db::Connexion& c, const db::Portee& p) {
  auto r = db::premier<ParametrePaie>(c, p, "type_parametre = ?", {"conformite"});
  if (!r) return true;
  auto j = nlohmann::json::parse(r->donnees_json, nullptr, false);
  if (j.is_object() && j.contains("cnss_ifu_obligatoires") && j["cnss_ifu_obligatoires"].is_boolean())
    return j["cnss_ifu_obligatoires"].get<bool>();
  return true;
}

// ------------------------------------------------------------------------------- bulletins_paie

const db::Table<BulletinPaie>& BulletinPaie::table() {
  using B = BulletinPaie;
  static const db::Table<B> t{"bulletins_paie", db::Tenant::societe("societe_id"), {
      db::cle("id", &B::id),
      db::colonne("societe_id", &B::societe_id).non_nul().reference("societes"),
      db::colonne("salarie_id", &B::salarie_id).non_nul().reference("salaries"),
      db::colonne("periode_debut", &B::periode_debut).non_nul(),
      db::colonne("periode_fin", &B::periode_fin).non_nul(),
      db::colonne("statut", &B::statut).texte(15).non_nul().defaut("brouillon"),
      db::colonne("salaire_brut", &B::salaire_brut).defaut(0),
      db::colonne("total_cotisations_salariales", &B::total_cotisations_salariales).defaut(0),
      db::colonne("total_cotisations_patronales", &B::total_cotisations_patronales).defaut(0),
      db::colonne("net_avant_impot", &B::net_avant_impot).defaut(0),
      db::colonne("total_its", &B::total_its).defaut(0),
      db::colonne("net_paye", &B::net_paye).defaut(0),
      db::colonne("abattement_irpp", &B::abattement_irpp).defaut(0),
      db::colonne("applique_plafond_ss", &B::applique_plafond_ss).defaut(false),
      db::colonne("divers_a_payer", &B::divers_a_payer).defaut(0),
      db::colonne("divers_libelle", &B::divers_libelle).texte(200),
      db::colonne("date_paiement", &B::date_paiement),
      db::colonne("mode_paiement", &B::mode_paiement).texte(50).defaut("Virement bancaire"),
      db::colonne("ecriture_id", &B::ecriture_id).reference("ecritures"),
      db::colonne("utilisateur_id", &B::utilisateur_id),
      db::colonne("date_validation", &B::date_validation),
      db::colonne("created_at", &B::created_at),
      db::colonne("updated_at", &B::updated_at),
      db::colonne("totaux_valides", &B::totaux_valides),
  }, {{"ix_bulletins_paie_salarie", {"salarie_id", "periode_fin"}}},
     {{"uq_bulletin_salarie_periode", {"salarie_id", "periode_debut", "periode_fin"}}}};
  return t;
}

bool supprimer_bulletin(db::Connexion& c, const db::Portee& p, int64_t bulletin_id) {
  auto b = db::charger<BulletinPaie>(c, p, bulletin_id);
  if (!b) return false;
  // The hand-entered CNSS values go with their payslip: a later payslip never inherits them.
  c.executer("DELETE FROM cnss_ligne_valeurs WHERE bulletin_id = ? AND societe_id = ?", {bulletin_id, b->societe_id});
  c.executer("DELETE FROM retenues_avances WHERE bulletin_id = ? AND societe_id = ?", {bulletin_id, b->societe_id});
  c.executer("DELETE FROM lignes_paie WHERE bulletin_id = ? AND societe_id = ?", {bulletin_id, b->societe_id});
  return db::supprimer<BulletinPaie>(c, p, bulletin_id);
}

// ------------------------------------------------------------------------------- lignes_paie

const db::Table<LignePaie>& LignePaie::table() {
  using L = LignePaie;
  static const db::Table<L> t{"lignes_paie", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
      db::colonne("bulletin_id", &L::bulletin_id).non_nul().reference("bulletins_paie"),
      db::colonne("libelle", &L::libelle).texte(300).non_nul(),
      db::colonne("quantite", &L::quantite).texte(14),
      db::colonne("taux_horaire", &L::taux_horaire),
      db::colonne("montant", &L::montant).non_nul().defaut(0),
      db::colonne("sens", &L::sens).texte(10).non_nul().defaut("gain"),
      db::colonne("ordre", &L::ordre).defaut(0),
      db::colonne("created_at", &L::created_at),
      db::colonne("est_conge", &L::est_conge).defaut(false),
      db::colonne("est_allegement", &L::est_allegement).defaut(false),
      db::colonne("groupe_conge_id", &L::groupe_conge_id),
      db::colonne("jours_conge", &L::jours_conge).texte(10),
      db::colonne("est_heure_supp", &L::est_heure_supp).defaut(false),
      db::colonne("est_solde_conge", &L::est_solde_conge).defaut(false),
      db::colonne("est_complementaire", &L::est_complementaire).defaut(false),
      db::colonne("montant_patronal", &L::montant_patronal),
  }, {{"ix_lignes_paie_bulletin", {"bulletin_id"}}}};
  return t;
}

double LignePaie::montant_signe() const {
  double m = static_cast<double>(montant.centimes()) / 100.0;
  return sens == "retenue" ? -m : m;
}

void appliquer_heures_taux(LignePaie& ligne) {
  // Hundredths of an hour; 0 when not given.
  int64_t heures = ligne.quantite ? decimal_en_unites(*ligne.quantite, 2).value_or(0) : 0;
  int64_t taux = ligne.taux_horaire.value_or(Montant{}).centimes();
  bool montant_donne = ligne.montant != Montant{};
  if (heures != 0 && taux != 0) {
    // hundredths × centimes gives 1/10 000 of a franc: back to centimes.
    ligne.montant = Montant::depuis_centimes(diviser_arrondi(static_cast<__int128>(heures) * taux, 100));
  } else if (heures != 0 && montant_donne) {
    // centimes / hundredths of an hour gives francs per hour: ×100 for centimes.
    ligne.taux_horaire =
        Montant::depuis_centimes(diviser_arrondi(static_cast<__int128>(ligne.montant.centimes()) * 100, heures));
  }
}

RepartitionLignes repartir_lignes(const std::vector<LignePaie>& lignes) {
  RepartitionLignes r;
  for (const auto& l : lignes) {
    Montant signe = l.sens == "retenue" ? -l.montant : l.montant;
    if (l.est_allegement.value_or(false)) {
      r.allegements += l.montant;
    } else if (l.est_complementaire.value_or(false)) {
      r.complementaires_net += signe;
      r.complementaires_patronal += l.montant_patronal.value_or(Montant{});
    } else {
      r.brut += signe;
    }
  }
  if (r.brut < Montant{}) r.brut = Montant{};
  return r;
}

std::vector<LignePaie> lignes_du_bulletin(db::Connexion& c, const db::Portee& p, int64_t bulletin_id) {
  return db::lister<LignePaie>(c, p, "bulletin_id = ?", {bulletin_id}, "ordre, id");
}

// ------------------------------------------------------------------------------- compteurs_conges

const db::Table<CompteurConge>& CompteurConge::table() {
  using C = CompteurConge;
  static const db::Table<C> t{"compteurs_conges", db::Tenant::societe("societe_id"), {
      db::cle("id", &C::id),
      db::colonne("societe_id", &C::societe_id).non_nul().reference("societes"),
      db::colonne("salarie_id", &C::salarie_id).non_nul().reference("salaries"),
      db::colonne("annee", &C::annee).non_nul(),
      db::colonne("jours_reportes", &C::jours_reportes).texte(10).defaut("0.00"),
      db::colonne("jours_acquis", &C::jours_acquis).texte(10).defaut("0.00"),
      db::colonne("jours_pris", &C::jours_pris).texte(10).defaut("0.00"),
      db::colonne("updated_at", &C::updated_at),
  }, {}, {{"uq_compteur_conge_salarie_annee", {"salarie_id", "annee"}}}};
  return t;
}

double CompteurConge::solde() const {
  return decimal_vers_double(jours_reportes) + decimal_vers_double(jours_acquis) - decimal_vers_double(jours_pris);
}

}  // namespace sorvane
