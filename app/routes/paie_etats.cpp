// The payroll reports of a société: the reports page, the payslips, contributions, entries and
// journal of a period, the leave counters of a year, the export of one payslip, and the CNSS
// annex of a month with its hand-entered fields and its workbook, or of a quarter with its totals.
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <set>

#include "app/cadre/application.hpp"
#include "app/socle/chemins.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/cadre/pages.hpp"
#include "app/paie/documents.hpp"
#include "app/paie/edi_cnss.hpp"
#include "app/production/depots.hpp"
#include "app/paie/exports.hpp"
#include "app/paie/stockage.hpp"
#include "app/routes/paie_vues.hpp"
#include "app/societes/storage.hpp"
#include "app/valeurs/mois.hpp"

namespace sorvane::routes::paie_pages {

using namespace std::chrono;
using namespace sorvane::paie;
using nlohmann::json;

namespace {

// ------------------------------------------------------------------ reports

// The period of a report (query `periode_debut`, `periode_fin`, both required); SaisieInvalide
// naming the field otherwise.
std::pair<year_month_day, year_month_day> periode_demandee(web::Contexte& ctx) {
  auto debut = date_saisie(ctx.req.args.valeur("periode_debut", ""), "Du (début de période)");
  auto fin = date_saisie(ctx.req.args.valeur("periode_fin", ""), "Au (fin de période)");
  if (!debut) throw SaisieInvalide("La date « Du (début de période) » est obligatoire.");
  if (!fin) throw SaisieInvalide("La date « Au (fin de période) » est obligatoire.");
  return {*debut, *fin};
}

std::string compacte(year_month_day d) {
  char t[16];
  std::snprintf(t, sizeof t, "%04d%02u%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return t;
}

const std::string TYPE_PDF = "application/pdf";
const std::string TYPE_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The société's logo as a file the PDF engine can read: the file itself on the desktop, a
// temporary copy of the cabinet's stored logo on-line, removed with this holder.
class LogoPdf {
 public:
  LogoPdf(web::Contexte& ctx, const Societe& societe) {
    const auto& nom = societe.logo_path;
    if (!nom || nom->empty() || nom->find_first_of("/\\") != std::string::npos || *nom == "." || *nom == "..") return;
    if (app_de(ctx).en_ligne) {
      local_ = storage_app::chemin_local_temporaire(ctx, storage_app::chemin_logo_en_ligne(*nom));
      if (local_.chemin_local && std::filesystem::is_regular_file(*local_.chemin_local)) chemin_ = local_.chemin_local;
      return;
    }
    auto racine = app_de(ctx).config["LOCAL_DATA_DIR"].get<std::string>() + "/uploads/logos";
    auto chemin = chemin_dans(racine, *nom);
    if (chemin && std::filesystem::is_regular_file(*chemin)) chemin_ = *chemin;
  }
  ~LogoPdf() {
    std::error_code ec;
    if (local_.dossier_a_nettoyer) std::filesystem::remove_all(*local_.dossier_a_nettoyer, ec);
  }
  LogoPdf(const LogoPdf&) = delete;
  LogoPdf& operator=(const LogoPdf&) = delete;
  const std::optional<std::string>& chemin() const { return chemin_; }

 private:
  storage::CheminLocal local_;
  std::optional<std::string> chemin_;
};

web::Reponse page_etats(web::Contexte& ctx, const std::string& erreur_parametres);

// A payroll report over the period of the query: `produire` builds the download from the société
// and the period. A period that cannot be read is flashed (danger) on the reports page, a scale
// missing for a payslip is shown there next to the link to the settings; no file is sent.
web::Reponse rapport_periode(
    web::Contexte& ctx,
    const std::function<web::Reponse(const Societe&, year_month_day, year_month_day)>& produire) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  try {
    auto [debut, fin] = periode_demandee(ctx);
    return produire(societe, debut, fin);
  } catch (const SaisieInvalide& e) {
    web::flash(ctx, e.what(), "danger");
  } catch (const ParametragePaieIncomplet& e) {
    return page_etats(ctx, e.what());
  }
  return vers(ctx, "etats");
}

std::string nom_periode(const std::string& prefixe, year_month_day debut, year_month_day fin, bool pdf) {
  return prefixe + compacte(debut) + "_" + compacte(fin) + (pdf ? ".pdf" : ".xlsx");
}

// The reports page; `erreur_parametres`, when not empty, is shown with the link to the settings.
web::Reponse page_etats(web::Contexte& ctx, const std::string& erreur_parametres) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  json salaries = json::array();
  for (const auto& s : db::lister<Salarie>(c, p, {}, {}, "nom"))
    salaries.push_back({{"id", s.id}, {"nom_complet", s.nom_complet()}});
  std::set<int, std::greater<>> annees;
  for (const auto& l : c.lignes("SELECT DISTINCT periode_fin FROM bulletins_paie WHERE societe_id = ?", {societe.id}))
    annees.insert(static_cast<int>(l.get<year_month_day>(0).year()));
  auto aujourdhui = year_month_day(floor<days>(system_clock::now()));
  int annee = static_cast<int>(aujourdhui.year());
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"salaries", salaries},
            {"annee_courante", annee},
            {"annees_avec_bulletins", json(std::vector<int>(annees.begin(), annees.end()))},
            {"debut_defaut", db::date_vers_texte(aujourdhui.year() / aujourdhui.month() / 1)},
            {"fin_defaut", db::date_vers_texte(fin_de_mois(aujourdhui))},
            {"erreur_parametres", erreur_parametres.empty() ? json(nullptr) : json(erreur_parametres)},
            {"url_parametres", url_parametres_paie(ctx, societe.id)}};
  for (const char* vue : {"bulletins", "journal", "cotisations", "ecritures", "conges"})
    v[std::string("url_") + vue] = ctx.app.url_for(std::string("paie.etats_") + vue, {{"societe_id", std::to_string(societe.id)}});
  return page(ctx, "user/paie_etats.html", v, "États de paie");
}

web::Reponse etats(web::Contexte& ctx) { return page_etats(ctx, ""); }

web::Reponse etats_bulletins(web::Contexte& ctx) {
  return rapport_periode(ctx, [&](const Societe& societe, year_month_day debut, year_month_day fin) {
    auto& c = ctx.societe();
    const auto p = portee(societe.id);
    auto par_salarie = bulletins_valides_par_salarie(c, p, debut, fin);
    auto un = entier_texte(sans_blancs(ctx.req.args.valeur("salarie_id", "")));
    if (un && *un != 0)
      std::erase_if(par_salarie, [&](const auto& x) { return x.first.id != *un; });
    if (ctx.req.args.valeur("fmt", "pdf") == "excel")
      return exports::telechargement(excel_bulletins_periode(c, p, par_salarie, &societe),
                                     nom_periode("bulletins_paie_", debut, fin, false), TYPE_XLSX);
    const LogoPdf logo(ctx, societe);
    return exports::telechargement(
        pdf_bulletins_periode(c, p, par_salarie, debut, fin, societe, logo.chemin()),
        nom_periode("bulletins_paie_", debut, fin, true), TYPE_PDF);
  });
}

web::Reponse etats_cotisations(web::Contexte& ctx) {
  return rapport_periode(ctx, [&](const Societe& societe, year_month_day debut, year_month_day fin) {
    auto& c = ctx.societe();
    const auto p = portee(societe.id);
    auto dc = detail_cotisations(c, p, bulletins_valides_par_salarie(c, p, debut, fin));
    if (ctx.req.args.valeur("fmt", "pdf") == "excel")
      return exports::telechargement(excel_detail_cotisations(dc, &societe),
                                     nom_periode("detail_cotisations_", debut, fin, false), TYPE_XLSX);
    return exports::telechargement(pdf_detail_cotisations(dc, debut, fin, societe),
                                   nom_periode("detail_cotisations_", debut, fin, true), TYPE_PDF);
  });
}

web::Reponse etats_ecritures(web::Contexte& ctx) {
  return rapport_periode(ctx, [&](const Societe& societe, year_month_day debut, year_month_day fin) {
    auto ecritures = ecritures_paie(ctx.societe(), portee(societe.id), debut, fin);
    if (ctx.req.args.valeur("fmt", "pdf") == "excel")
      return exports::telechargement(excel_ecritures_paie(ecritures, societe),
                                     nom_periode("ecritures_paie_", debut, fin, false), TYPE_XLSX);
    return exports::telechargement(pdf_ecritures_paie(ecritures, debut, fin, societe),
                                   nom_periode("ecritures_paie_", debut, fin, true), TYPE_PDF);
  });
}

web::Reponse export_bulletin(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto societe = societe_ou_404(ctx, sid(ctx));
  const std::string format = ctx.view_args["fmt"];
  if (format != "pdf" && format != "excel") web::abort(400);
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  auto s = salarie_ou_404(ctx, societe.id, b.salarie_id);
  std::string base = "bulletin_" + s.nom + "_" + compacte(b.periode_fin).substr(0, 6);
  try {
    if (format == "excel")
      return exports::telechargement(excel_bulletin(c, p, b, s, societe), base + ".xlsx", TYPE_XLSX);
    const LogoPdf logo(ctx, societe);
    return exports::telechargement(pdf_bulletin_unique(c, p, b, s, societe, logo.chemin()),
                                   base + ".pdf", TYPE_PDF);
  } catch (const ParametragePaieIncomplet& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_bulletin(ctx, b.id);
  }
}

web::Reponse etats_journal(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  year_month_day debut, fin;
  try {
    std::tie(debut, fin) = periode_demandee(ctx);
  } catch (const SaisieInvalide& e) {
    web::flash(ctx, e.what(), "danger");
    return vers(ctx, "etats");
  }
  auto par_salarie = bulletins_valides_par_salarie(ctx.societe(), portee(societe.id), debut, fin);
  auto format = ctx.req.args.valeur("fmt", "html");
  if (format == "excel")
    return exports::telechargement(excel_journal_paie(par_salarie, &societe), nom_periode("journal_paie_", debut, fin, false),
                                   TYPE_XLSX);
  if (format == "pdf")
    return exports::telechargement(pdf_journal_paie(par_salarie, debut, fin, societe),
                                   nom_periode("journal_paie_", debut, fin, true), TYPE_PDF);
  json lignes = json::array();
  for (const auto& l : lignes_journal_paie(par_salarie)) {
    bool bulletin = l.genre == LigneJournal::Genre::bulletin;
    lignes.push_back({{"libelle", bulletin ? l.matricule + " " + l.nom : l.nom},
                      {"periode", l.periode},
                      {"heures", fmt_quantite(l.heures)},
                      {"brut", fmt_paie(l.brut.en_double())},
                      {"cnss", fmt_paie(l.cnss.en_double())},
                      {"net_imposable", fmt_paie(l.net_imposable.en_double())},
                      {"its", fmt_paie(l.its.en_double())},
                      {"ajustements", fmt_paie(l.ajustements.en_double())},
                      {"net", fmt_paie(l.net.en_double())},
                      {"total", !bulletin}});
  }
  const std::string id = std::to_string(societe.id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"periode_debut", paie::date_fr(debut)},
            {"periode_fin", paie::date_fr(fin)},
            {"lignes", lignes},
            {"aucun", par_salarie.empty()},
            {"url_excel", ctx.app.url_for("paie.etats_journal", {{"societe_id", id},
                                                                 {"periode_debut", db::date_vers_texte(debut)},
                                                                 {"periode_fin", db::date_vers_texte(fin)},
                                                                 {"fmt", "excel"}})}};
  return page(ctx, "user/paie_journal.html", v, "Journal de paie");
}

web::Reponse etats_conges(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  auto lu = entier_texte(sans_blancs(ctx.req.args.valeur("annee", "")));
  int annee = lu && *lu > 0 && *lu < 10000
                  ? static_cast<int>(*lu)
                  : static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
  json compteurs = json::array();
  Decimal total;
  std::vector<std::string> sans_taux;
  for (const auto& l : etat_conges(c, p, annee)) {
    const auto& k = l.compteur;
    if (l.valeur) total += *l.valeur;
    else sans_taux.push_back(l.salarie.nom_complet());
    compteurs.push_back({{"nom_complet", l.salarie.nom_complet()},
                         {"matricule", l.salarie.matricule.value_or("")},
                         {"jours_reportes", fmt_quantite(k.jours_reportes)},
                         {"jours_acquis", fmt_quantite(k.jours_acquis)},
                         {"jours_pris", fmt_quantite(k.jours_pris)},
                         {"solde", fmt_quantite(k.solde)},
                         {"valeur", l.valeur ? fmt_paie(l.valeur->en_double()) : "non chiffrée"}});
  }
  std::string sans;
  for (const auto& n : sans_taux) sans += (sans.empty() ? "" : ", ") + n;
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"annee", annee},
            {"compteurs", compteurs},
            {"total", fmt_paie(total.en_double())},
            {"sans_taux", sans.empty() ? json(nullptr) : json(sans)},
            {"url_provision", ctx.app.url_for("avances.cp", {{"societe_id", std::to_string(societe.id)}})},
            {"aucun", compteurs.empty()}};
  return page(ctx, "user/paie_conges.html", v, "Congés payés");
}

// ------------------------------------------------------------------ CNSS annex

// A month and a year of the query, each none when absent, 0 or not a whole number; a month
// outside 1–12 counts as absent.
std::pair<std::optional<int>, std::optional<int>> mois_annee_demandes(web::Contexte& ctx) {
  auto lire = [&](const char* cle) -> std::optional<int> {
    auto v = entier_texte(sans_blancs(ctx.req.args.valeur(cle, "")));
    if (!v || *v <= 0 || *v > 9999) return std::nullopt;
    return static_cast<int>(*v);
  };
  auto mois = lire("mois");
  if (mois && *mois > 12) mois.reset();
  return {mois, lire("annee")};
}

std::string montant_affiche(double v) { return fmt_paie(v); }

// A hand-entered field of the CNSS annex: its column's label and, for the numbers, what it holds
// (the period of a back-pay is free text).
struct ChampAnnexe {
  std::string libelle;
  std::optional<nombres::Format> format;
  bool entier = false;  // days are whole: « 2,5 » is refused, never rounded
};
const ChampAnnexe& champ_annexe(const std::string& champ) {
  static const std::map<std::string, ChampAnnexe> champs{
      {"jours_ouvrables", {"Jours ouvrables", nombres::Format{2, Decimal(0), Decimal(31), "nombre de jours", "12"}, true}},
      {"jours_assimiles", {"Jours assimilés", nombres::Format{2, Decimal(0), Decimal(31), "nombre de jours", "12"}, true}},
      {"rappel_salaires", {"Rappel de salaires", nombres::montant()}},
      {"periode_rappel", {"Période du rappel", std::nullopt}},
      {"idr", {"IDR", nombres::montant()}},
      {"indemnite_licenciement", {"Indemnité de licenciement", nombres::montant()}},
      {"autres_primes", {"Autres primes", nombres::montant()}},
      {"avantages_nature", {"Avantages en nature", nombres::montant()}},
      {"cotisation_maladie", {"Cotisation maladie", nombres::montant()}}};
  return champs.at(champ);
}

// A stored number of the annex shown the house way in its field; other texts as stored.
std::string valeur_annexe_affichee(const std::string& champ, const std::string& valeur) {
  auto v = champ_annexe(champ).format ? Decimal::lire(valeur) : std::nullopt;
  return v ? nombres::fmt_nombre(*v, 2) : valeur;
}

// The declared figures of rows of the annex, added up.
struct TotauxAnnexe {
  static constexpr std::array<const char*, 8> CLES{"remuneration",         "total",       "its",
                                                   "prestations_familiales", "risques_pro", "vieillesse_patronale",
                                                   "vieillesse_ouvriere",  "total_cnss"};
  std::array<double, 8> montants{};
  int lignes = 0;
  static std::array<double, 8> de(const LigneEdiCnss& l) {
    return {l.remuneration,         l.total, l.its, l.prestations_familiales, l.risques_pro, l.vieillesse_patronale,
            l.vieillesse_ouvriere, l.total_cnss};
  }
  void ajouter(const std::array<double, 8>& m, int n) {
    for (std::size_t i = 0; i < m.size(); ++i) montants[i] += m[i];
    lignes += n;
  }
  void ajouter(const LigneEdiCnss& l) { ajouter(de(l), 1); }
  void ajouter(const TotauxAnnexe& t) { ajouter(t.montants, t.lignes); }
  json en_json() const {
    json r = {{"lignes", lignes}};
    for (std::size_t i = 0; i < CLES.size(); ++i) r[CLES[i]] = montant_affiche(montants[i]);
    return r;
  }
};

// A row of the annex as the page shows it (its figures; the typed fields apart).
json ligne_annexe_json(const LigneEdiCnss& l) {
  json r = {{"bulletin_id", l.bulletin.id},
            {"nom_complet", l.salarie.nom_complet()},
            {"n_cnss", l.salarie.n_cnss.value_or("")},
            {"categorie_cnss", l.categorie_cnss.value_or("")},
            {"periode", paie::date_fr(l.bulletin.periode_debut) + " – " + paie::date_fr(l.bulletin.periode_fin)}};
  const auto m = TotauxAnnexe::de(l);
  for (std::size_t i = 0; i < m.size(); ++i) r[TotauxAnnexe::CLES[i]] = montant_affiche(m[i]);
  return r;
}

// The warning on the employer's CNSS number, which the annex file declares on every row.
std::optional<std::string> alerte_numero_employeur(const Societe& societe) {
  if (!sans_blancs(societe.n_cnss.value_or("")).empty()) return std::nullopt;
  return "Le numéro CNSS employeur de la société n'est pas renseigné (fiche de la société) : la colonne « N° "
         "employeur » du fichier EDI sera vide et l'annexe sera refusée par la CNSS.";
}

web::Reponse edi_cnss(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto [mois, annee] = mois_annee_demandes(ctx);
  auto trimestre = entier_texte(sans_blancs(ctx.req.args.valeur("trimestre", "")));
  if (trimestre && (*trimestre < 1 || *trimestre > 4)) trimestre.reset();
  auto aujourdhui = year_month_day(floor<days>(system_clock::now()));
  const std::string id = std::to_string(societe.id);
  json mois_liste = json::array();
  for (std::size_t i = 0; i < MOIS_NOMS.size(); ++i)
    mois_liste.push_back({{"numero", i + 1}, {"nom", MOIS_NOMS[i]},
                          {"choisi", static_cast<int>(i + 1) == mois.value_or(static_cast<int>(static_cast<unsigned>(aujourdhui.month())))}});
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"mois_liste", mois_liste},
            {"mois", mois.value_or(static_cast<int>(static_cast<unsigned>(aujourdhui.month())))},
            {"annee", annee.value_or(static_cast<int>(aujourdhui.year()))},
            {"calcule", mois && annee && !trimestre},
            {"trimestres", json::array()},
            {"url_api", ctx.app.url_for("paie.api_edi_cnss_ligne_valeur", {{"societe_id", id}})},
            {"url_page", ctx.app.url_for("paie.edi_cnss", {{"societe_id", id}})},
            {"url_export", ctx.app.url_for("paie.edi_cnss_export", {{"societe_id", id}})}};
  const int an = annee.value_or(static_cast<int>(aujourdhui.year()));
  const int trimestre_courant = (mois.value_or(static_cast<int>(static_cast<unsigned>(aujourdhui.month()))) + 2) / 3;
  for (int q = 1; q <= 4; ++q)
    v["trimestres"].push_back({{"numero", q}, {"choisi", trimestre ? *trimestre == q : q == trimestre_courant}});
  json alertes = json::array();
  if (auto a = alerte_numero_employeur(societe); a && ((mois && annee) || (trimestre && annee))) alertes.push_back(*a);
  if (trimestre && annee) {
    // The quarter: each month's rows and total, then the quarter's, read only (the typed fields
    // are entered month by month).
    json mois_du_trimestre = json::array();
    TotauxAnnexe total_trimestre;
    // An alert of several months is said once, naming them.
    std::vector<std::pair<std::string, std::string>> par_alerte;
    for (int m = 3 * static_cast<int>(*trimestre) - 2; m <= 3 * static_cast<int>(*trimestre); ++m) {
      auto donnees = preparer_donnees_edi_cnss(ctx.societe(), portee(societe.id), m, an);
      TotauxAnnexe total_mois;
      json lignes = json::array();
      for (const auto& l : donnees.lignes) {
        lignes.push_back(ligne_annexe_json(l));
        total_mois.ajouter(l);
      }
      for (const auto& a : donnees.alertes) {
        auto it = std::find_if(par_alerte.begin(), par_alerte.end(), [&](const auto& x) { return x.first == a; });
        if (it == par_alerte.end()) it = par_alerte.insert(par_alerte.end(), {a, {}});
        it->second += (it->second.empty() ? "" : ", ") + MOIS_NOMS[static_cast<std::size_t>(m - 1)];
      }
      total_trimestre.ajouter(total_mois);
      mois_du_trimestre.push_back({{"nom", MOIS_NOMS[static_cast<std::size_t>(m - 1)]},
                                   {"numero", m},
                                   {"lignes", lignes},
                                   {"aucune_ligne", lignes.empty()},
                                   {"totaux", total_mois.en_json()}});
    }
    for (const auto& [a, noms] : par_alerte) alertes.push_back(noms + " : " + a);
    v["trimestre"] = {{"numero", *trimestre},
                      {"libelle", std::to_string(*trimestre) + (*trimestre == 1 ? "er" : "e") + " trimestre " +
                                      std::to_string(an)},
                      {"mois", mois_du_trimestre},
                      {"totaux", total_trimestre.en_json()}};
    v["annee"] = an;
  } else if (mois && annee) {
    auto donnees = preparer_donnees_edi_cnss(ctx.societe(), portee(societe.id), *mois, *annee);
    json lignes = json::array();
    TotauxAnnexe totaux;
    for (const auto& l : donnees.lignes) {
      json champs = json::array();
      for (const auto& [k, val] : l.saisie)
        champs.push_back({{"champ", k}, {"libelle", champ_annexe(k).libelle}, {"valeur", valeur_annexe_affichee(k, val)}});
      auto j = ligne_annexe_json(l);
      j["saisie"] = champs;
      lignes.push_back(j);
      totaux.ajouter(l);
    }
    for (const auto& a : donnees.alertes) alertes.push_back(a);
    v["lignes"] = lignes;
    v["totaux"] = totaux.en_json();
    v["aucune_ligne"] = lignes.empty();
  }
  v["alertes"] = alertes;
  return page(ctx, "user/paie_edi_cnss.html", v, "Annexe CNSS");
}

web::Reponse api_edi_cnss_ligne_valeur(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto corps = json::parse(ctx.req.corps, nullptr, false);
  if (corps.is_discarded() || !corps.is_object()) corps = json::object();
  auto refus = [](const std::string& m, int statut) { return web::Reponse::json({{"success", false}, {"error", m}}, statut); };
  const auto& champs = CHAMPS_CNSS();
  std::string champ = corps.contains("champ") && corps["champ"].is_string() ? corps["champ"].get<std::string>() : "";
  if (std::find(champs.begin(), champs.end(), champ) == champs.end()) return refus("Champ inconnu", 400);
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  std::optional<int64_t> bulletin_id;
  if (corps.contains("bulletin_id") && corps["bulletin_id"].is_number_integer()) bulletin_id = corps["bulletin_id"].get<int64_t>();
  else if (corps.contains("bulletin_id") && corps["bulletin_id"].is_string())
    bulletin_id = entier_texte(sans_blancs(corps["bulletin_id"].get<std::string>()));
  if (!bulletin_id || !db::charger<BulletinPaie>(c, p, *bulletin_id)) return refus("Bulletin introuvable", 404);
  std::string valeur;
  const json& v = corps.contains("valeur") ? corps["valeur"] : json(nullptr);
  const auto& annexe = champ_annexe(champ);
  if (annexe.format) {
    // Numbers are stored as read, with a point, so the annex adds them up as the user typed them;
    // the number 0 erases the field like an empty one.
    if (!(v.is_number() && v == json(0))) {
      auto lu = nombres::lire_json(v, *annexe.format, annexe.libelle);
      if (!lu.erreur.empty()) return refus(lu.erreur, 400);
      if (lu.valeur && annexe.entier) {
        if (!(*lu.valeur - lu.valeur->arrondi(0, Arrondi::demi_haut)).est_zero())
          return refus(annexe.libelle + " : nombre de jours entier attendu (exemple : 12).", 400);
        lu.valeur = lu.valeur->arrondi(0, Arrondi::demi_haut);
      }
      if (lu.valeur) valeur = lu.valeur->texte();
    }
  } else if (v.is_string()) {
    valeur = sans_blancs(v.get<std::string>());
  } else if (!v.is_null()) {
    return refus(annexe.libelle + " : texte attendu.", 400);
  }
  try {
    auto existant = db::premier<CnssLigneValeur>(c, p, "bulletin_id = ? AND champ = ?", {*bulletin_id, champ});
    if (!valeur.empty()) {
      CnssLigneValeur l = existant.value_or(CnssLigneValeur{});
      l.bulletin_id = *bulletin_id;
      l.champ = champ;
      l.valeur = valeur;
      l.updated_at = maintenant_utc();
      if (existant) db::mettre_a_jour(c, p, l);
      else db::inserer(c, p, l);
    } else if (existant) {
      db::supprimer(c, p, *existant);
    }
    c.valider();
  } catch (const db::ErreurBase&) {
    c.annuler();
    return refus("L'enregistrement de la valeur a échoué.", 500);
  }
  return web::Reponse::json({{"success", true}});
}

web::Reponse edi_cnss_export(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto [mois, annee] = mois_annee_demandes(ctx);
  if (!mois || !annee) {
    web::flash(ctx, "Choisissez un mois et une année avant de générer le fichier.", "warning");
    return vers(ctx, "edi_cnss");
  }
  auto donnees = preparer_donnees_edi_cnss(ctx.societe(), portee(societe.id), *mois, *annee);
  auto& config = app_de(ctx).config;
  std::string modele = config.contains("EDI_CNSS_MODELE") ? config["EDI_CNSS_MODELE"].get<std::string>()
                                                          : basedir() + "/static/data/edi-annexe-DGI-CNSS.xlsm";
  // The file is made all the same, the user warned on his next page.
  if (auto a = alerte_numero_employeur(societe)) web::flash(ctx, *a, "warning");
  try {
    auto octets = exporter_edi_cnss(societe, *mois, *annee, donnees.lignes, modele);
    production::noter_export(ctx, societe.id, "cnss",
                             std::chrono::year{*annee} / std::chrono::month{static_cast<unsigned>(*mois)} / std::chrono::day{1});
    return exports::telechargement(std::move(octets),
                                   "EDI_CNSS_" + MOIS_NOMS[static_cast<std::size_t>(*mois - 1)] + "_" +
                                       std::to_string(*annee) + ".xlsm",
                                   "application/vnd.ms-excel.sheet.macroEnabled.12");
  } catch (const ErreurEdiCnss& e) {
    web::flash(ctx, e.what(), "danger");
    return vers(ctx, "edi_cnss", {{"mois", std::to_string(*mois)}, {"annee", std::to_string(*annee)}});
  }
}

}  // namespace

void routes_etats(web::Blueprint& bp) {
  route(bp, "/bulletins/<int:bulletin_id>/export/<fmt>", "export_bulletin", export_bulletin);
  route(bp, "/etats", "etats", etats);
  route(bp, "/etats/bulletins", "etats_bulletins", etats_bulletins);
  route(bp, "/etats/cotisations", "etats_cotisations", etats_cotisations);
  route(bp, "/etats/ecritures", "etats_ecritures", etats_ecritures);
  route(bp, "/etats/journal", "etats_journal", etats_journal);
  route(bp, "/etats/edi-cnss", "edi_cnss", edi_cnss);
  route(bp, "/etats/edi-cnss/export", "edi_cnss_export", edi_cnss_export);
  route(bp, "/api/edi-cnss/ligne-valeur", "api_edi_cnss_ligne_valeur", api_edi_cnss_ligne_valeur, {"POST"});
  route(bp, "/etats/conges", "etats_conges", etats_conges);
}

}  // namespace sorvane::routes::paie_pages
