// The creation wizard of a société: four pages that keep what the user typed in the web
// session (identity and logo; closing date and first fiscal years; capital and partners; who
// may open it and its access code), then the final step that creates the société.
//
// Every value is checked before anything is written, and the wizard's record stays in the
// session until the société exists. The final step writes the central card, rights and sealed
// keys in one central transaction that commits last: when any step fails, that transaction is
// rolled back, the new company file is removed and the logo goes back to where it waited, so
// that no half-created société ever appears.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <variant>

#include "app/cadre/application.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/db/verrous.hpp"
#include "app/models_societe/appartenance.hpp"
#include "app/societes/module_access.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/cadre/pages.hpp"
#include "app/societes/registre.hpp"
#include "app/facturation/depot.hpp"
#include "app/routes/societes.hpp"
#include "app/routes/societes_assistant.hpp"
#include "app/societes/societe_session.hpp"
#include "app/societes/storage.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::year_month_day;

// The access code chosen at step 4 is kept only as its hash, never in clear in the session.
const char* const CLE_CODE_ACCES = "wizard_s4_code_acces_hash";
// The group each ticked collaborator starts with when it is not the default one: {"<id>": "paie"}.
const char* const CLE_GROUPES = "wizard_s4_groupes";
const char* const CLES_WIZARD[] = {"wizard_s1", "wizard_s2", "wizard_exercices", "wizard_s3", "wizard_s4",
                                   CLE_CODE_ACCES, CLE_GROUPES};
// The société the last run of the wizard created: a final step sent again (a reload, a double
// click) is led to its page instead of creating a second one.
const char* const CLE_CREEE = "wizard_societe_creee";

// ------------------------------------------------------------------ reading typed values

std::string rogner(const std::string& s) {
  auto d = s.find_first_not_of(" \t\r\n");
  if (d == std::string::npos) return "";
  return s.substr(d, s.find_last_not_of(" \t\r\n") - d + 1);
}

bool que_des_chiffres(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A date typed as "YYYY-MM-DD" (what a date field posts), nothing else.
std::optional<year_month_day> lire_date(const std::string& texte) {
  std::string t = rogner(texte);
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  return db::texte_vers_date(t);
}

// A whole number of at most nine digits, blanks around allowed.
std::optional<int> lire_entier(const std::string& texte) {
  std::string t = rogner(texte);
  if (!que_des_chiffres(t) || t.size() > 9) return std::nullopt;
  return std::stoi(t);
}

std::string chaine(const json& o, const char* cle, const std::string& defaut = "") {
  if (!o.is_object() || !o.contains(cle) || !o[cle].is_string()) return defaut;
  return o[cle].get<std::string>();
}

std::string texte_date(year_month_day d) { return db::date_vers_texte(d); }
year_month_day lendemain(year_month_day d) { return std::chrono::sys_days(d) + std::chrono::days(1); }
year_month_day veille(year_month_day d) { return std::chrono::sys_days(d) - std::chrono::days(1); }

// ------------------------------------------------------------------ checks of each step

struct Refus {
  int etape;
  std::string message;
};

std::optional<std::string> verifier_s1(const json& s1) {
  if (rogner(chaine(s1, "raison_sociale")).empty()) return "La raison sociale est obligatoire.";
  if (auto d = chaine(s1, "date_creation"); !rogner(d).empty() && !lire_date(d))
    return "Date de création invalide : saisissez une date réelle (jj/mm/aaaa).";
  return std::nullopt;
}

std::optional<std::string> verifier_cloture(const json& s2) {
  auto mois = lire_entier(chaine(s2, "mois_cloture", "12"));
  if (!mois || *mois < 1 || *mois > 12) return "Le mois de clôture doit être un nombre entier de 1 à 12.";
  auto jour = lire_entier(chaine(s2, "jour_cloture", "31"));
  if (!jour || *jour < 1 || *jour > 31) return "Le jour de clôture doit être un nombre entier de 1 à 31.";
  return std::nullopt;
}

std::optional<std::string> verifier_s2(const json& s2) {
  if (auto e = verifier_cloture(s2)) return e;
  auto debut = lire_date(chaine(s2, "exercice_n_debut"));
  if (!debut) return "Date de début de l'exercice N manquante ou invalide.";
  auto fin = lire_date(chaine(s2, "exercice_n_fin"));
  if (!fin) return "Date de fin de l'exercice N manquante ou invalide.";
  if (*fin <= *debut) return "La date de fin de l'exercice N doit être postérieure à sa date de début.";
  if (rogner(chaine(s2, "devise", "XOF")).empty()) return "La devise est obligatoire.";
  return std::nullopt;
}

// A creation date after the last day of N would refuse every entry of the société's books.
std::optional<std::string> verifier_creation_avant_fin_n(const json& s1, std::optional<year_month_day> fin_n) {
  auto creation = lire_date(chaine(s1, "date_creation"));
  if (!creation || !fin_n || *creation <= *fin_n) return std::nullopt;
  return "La « Date de création » (" + date_fr(*creation) + ") est postérieure à la fin de l'exercice N (" +
         date_fr(*fin_n) + ") : corrigez la date de création (étape Identité) ou les dates de l'exercice N.";
}

// The capital as typed: blanks removed, a comma read as the decimal point.
std::optional<Montant> lire_capital(const std::string& texte) {
  std::string t;
  for (char c : texte)
    if (c != ' ' && c != '\t') t += c == ',' ? '.' : c;
  return Montant::lire(t);
}

std::optional<std::string> verifier_s3(const json& s3) {
  std::string capital = rogner(chaine(s3, "capital_social", "0"));
  if (!capital.empty()) {
    auto m = lire_capital(capital);
    if (!m || *m < Montant()) return "Capital social invalide : saisissez un montant positif (ex. 1 000 000,50).";
  }
  if (std::string parts = rogner(chaine(s3, "nombre_parts", "0")); !parts.empty() && !lire_entier(parts))
    return "Nombre de parts invalide : saisissez un nombre entier.";
  if (s3.contains("associes") && s3["associes"].is_array())
    for (const auto& a : s3["associes"]) {
      for (const char* cle : {"date_entree", "date_sortie"}) {
        std::string d = chaine(a, cle);
        if (!rogner(d).empty() && !lire_date(d))
          return std::string(cle[5] == 'e' ? "Date d'entrée" : "Date de sortie") + " invalide pour l'associé « " +
                 chaine(a, "nom") + " ».";
      }
    }
  return std::nullopt;
}

// ------------------------------------------------------------------ first fiscal years

struct EntreeExercice {
  year_month_day debut, fin;
  bool est_actif = false;
  bool est_cloture = false;
  std::string code;
};

json exercice_json(const EntreeExercice& e) {
  return {{"date_debut", texte_date(e.debut)},
          {"date_fin", texte_date(e.fin)},
          {"est_actif", e.est_actif},
          {"est_cloture", e.est_cloture},
          {"code", e.code}};
}

// The list of the session; none when an entry cannot be read.
std::optional<std::vector<EntreeExercice>> lire_liste(const json& liste) {
  std::vector<EntreeExercice> out;
  if (!liste.is_array()) return out;
  for (const auto& e : liste) {
    auto d = lire_date(chaine(e, "date_debut"));
    auto f = lire_date(chaine(e, "date_fin"));
    if (!d || !f || *f < *d) return std::nullopt;
    EntreeExercice x{*d, *f, e.value("est_actif", false), e.value("est_cloture", false), code_exercice(*d, *f)};
    if (e.contains("code") && e["code"].is_string()) x.code = e["code"].get<std::string>();
    out.push_back(x);
  }
  return out;
}

json liste_json(const std::vector<EntreeExercice>& l) {
  json j = json::array();
  for (const auto& e : l) j.push_back(exercice_json(e));
  return j;
}

// A société never saved, carrying the dates the wizard computes with. `s1` and `s2` checked.
// An empty creation date stays empty: nothing is then refused for it.
Societe societe_virtuelle(const json& s1, const json& s2) {
  Societe s;
  s.date_creation = lire_date(chaine(s1, "date_creation"));
  s.mois_cloture_exercice = lire_entier(chaine(s2, "mois_cloture", "12")).value_or(12);
  s.date_cloture_exercice = lire_entier(chaine(s2, "jour_cloture", "31")).value_or(31);
  return s;
}

// N from the step-2 dates, active; N+1 from the day after N to the next closing date.
std::vector<EntreeExercice> exercices_initiaux(const Societe& soc, const json& s2) {
  auto debut = *lire_date(chaine(s2, "exercice_n_debut"));
  auto fin = *lire_date(chaine(s2, "exercice_n_fin"));
  auto debut2 = lendemain(fin);
  int annee = static_cast<int>(debut2.year());
  auto fin2 = date_cloture_pour_annee(soc, annee);
  if (fin2 < debut2) fin2 = date_cloture_pour_annee(soc, annee + 1);
  return {{debut, fin, true, false, code_exercice(debut, fin)}, {debut2, fin2, false, false, code_exercice(debut2, fin2)}};
}

// Whether the year of `code` may leave the list: any year but N.
bool peut_supprimer_exercice(std::vector<EntreeExercice> liste, const std::string& code) {
  std::stable_sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) { return a.debut < b.debut; });
  auto cible = std::find_if(liste.begin(), liste.end(), [&](const auto& e) { return e.code == code; });
  if (cible == liste.end()) return false;
  auto n = std::find_if(liste.begin(), liste.end(), [](const auto& e) { return e.est_actif; });
  return n == liste.end() || cible != n;
}

// ------------------------------------------------------------------ pages

json options_numeriques(int de, int a, int choisi) {
  json o = json::array();
  for (int i = de; i <= a; ++i) o.push_back({{"valeur", i}, {"selectionne", i == choisi}});
  return o;
}

json formes_json(const std::string& choisie) {
  json f = json::array();
  for (const auto& x : registre::FORMES_JURIDIQUES()) {
    json j = {{"code", x.code},
              {"libelle", x.libelle},
              {"responsabilite", x.responsabilite},
              {"associes", x.associes},
              {"selectionne", x.code == choisie}};
    if (x.capital_min) j["capital_min"] = fmt_m(Montant::depuis_centimes(*x.capital_min * 100));
    f.push_back(j);
  }
  return f;
}

bool forme_a_associes(const json& s1) {
  auto f = registre::forme_juridique(chaine(s1, "forme_juridique", "SARL"));
  return f && f->associes;
}

json etapes_json(int etape, bool associes, const char* derniere = "Accès") {
  json e = json::array();
  const char* noms[] = {"Identité", "Exercices", "Capital et associés", derniere};
  for (int i = 1; i <= 4; ++i) {
    if (i == 3 && !associes) continue;
    e.push_back({{"numero", i}, {"nom", noms[i - 1]}, {"courante", i == etape}, {"faite", i < etape}});
  }
  return e;
}

json base_valeurs(web::Contexte& ctx, int etape, const json& s1) {
  return {{"mode", "creation"},
          {"etape", etape},
          {"etape" + std::to_string(etape), true},
          {"etapes", etapes_json(etape, forme_a_associes(s1))},
          {"formes", formes_json(chaine(s1, "forme_juridique", "SARL"))},
          {"url_etape1", ctx.app.url_for("societes.creer_societe")},
          {"url_etape2", ctx.app.url_for("societes.creer_societe_etape2")},
          {"url_etape3", ctx.app.url_for("societes.creer_societe_etape3")},
          {"url_etape4", ctx.app.url_for("societes.creer_societe_etape4")},
          {"url_dashboard", ctx.app.url_for("societes.dashboard")}};
}

web::Reponse rendre(web::Contexte& ctx, const json& v) {
  return page(ctx, "user/creer_societe.html", v, "Nouvelle société");
}

web::Reponse page_etape1(web::Contexte& ctx, const json& prev) {
  json p = prev.is_object() ? prev : json::object();
  if (!p.contains("pays")) p["pays"] = "Bénin";
  auto v = base_valeurs(ctx, 1, p);
  v["prev"] = p;
  return rendre(ctx, v);
}

web::Reponse page_etape2(web::Contexte& ctx, const json& prev) {
  json s1 = ctx.session.get("wizard_s1");
  json p = prev.is_object() ? prev : json::object();
  auto v = base_valeurs(ctx, 2, s1);
  v["s1"] = s1;
  v["prev"] = p;
  v["mois"] = json::array();
  int mois = lire_entier(chaine(p, "mois_cloture", "12")).value_or(12);
  for (int m = 1; m <= 12; ++m)
    v["mois"].push_back({{"valeur", m}, {"libelle", std::string(registre::MOIS_FR[m])}, {"selectionne", m == mois}});
  v["jours"] = options_numeriques(1, 31, lire_entier(chaine(p, "jour_cloture", "31")).value_or(31));
  json exercices = json::array();
  auto liste = lire_liste(ctx.session.get("wizard_exercices")).value_or(std::vector<EntreeExercice>{});
  for (const auto& e : liste) {
    exercices.push_back({{"code", e.code},
                         {"date_debut", date_fr(e.debut)},
                         {"date_fin", date_fr(e.fin)},
                         {"date_fin_iso", texte_date(e.fin)},
                         {"est_actif", e.est_actif},
                         {"modifiable", !e.est_actif}});
  }
  v["wizard_exercices"] = exercices;
  v["liste_vide"] = exercices.empty();
  v["url_prec"] = ctx.app.url_for("societes.creer_societe");
  return rendre(ctx, v);
}

web::Reponse page_etape3(web::Contexte& ctx, const json& prev) {
  json s1 = ctx.session.get("wizard_s1");
  json p = prev.is_object() ? prev : json::object();
  auto v = base_valeurs(ctx, 3, s1);
  v["s1"] = s1;
  v["s2"] = ctx.session.get("wizard_s2");
  if (!p.contains("capital_social")) p["capital_social"] = "0";
  if (!p.contains("nombre_parts")) p["nombre_parts"] = "0";
  json associes = p.contains("associes") && p["associes"].is_array() ? p["associes"] : json::array();
  // Always one empty row to type a new partner into.
  associes.push_back({{"nom", ""}, {"prenom", ""}, {"qualite", ""}, {"nombre_parts", 0}, {"date_entree", ""}, {"date_sortie", ""}});
  p["associes"] = associes;
  v["prev"] = p;
  return rendre(ctx, v);
}

// The group the wizard gives the collaborator `uid`: the one chosen at step 4, else the default.
std::string_view groupe_de_depart(web::Contexte& ctx, int64_t uid) {
  const json g = ctx.session.get(CLE_GROUPES);
  const std::string cle = std::to_string(uid);
  if (g.is_object() && g.contains(cle) && g[cle].is_string())
    for (auto groupe : GROUPES_DE_DEPART)
      if (g[cle].get<std::string>() == groupe) return groupe;
  return GROUPE_PAR_DEFAUT;
}

web::Reponse page_etape4(web::Contexte& ctx) {
  const auto& moi = *ctx.current_user;
  json s1 = ctx.session.get("wizard_s1");
  auto v = base_valeurs(ctx, 4, s1);
  v["s1"] = s1;
  v["prev"] = s1;
  std::set<int64_t> selection;
  if (auto s4 = ctx.session.get("wizard_s4"); s4.is_array()) {
    for (const auto& x : s4)
      if (x.is_number_integer()) selection.insert(x.get<int64_t>());
  } else if (!moi.is_admin) {
    selection.insert(moi.id);
  }
  json admins = json::array(), non_admins = json::array();
  for (const auto& u : db::lister<Utilisateur>(ctx.central(), db::Portee::cabinet(moi.cabinet_id), "actif = ?", {true},
                                               "nom, id")) {
    json j = {{"id", u.id}, {"nom_complet", u.nom_complet()}, {"email", u.email}, {"coche", selection.count(u.id) > 0},
              {"paie_seule", groupe_de_depart(ctx, u.id) == "paie"}};
    (u.is_admin ? admins : non_admins).push_back(j);
  }
  v["admins"] = admins;
  v["non_admins"] = non_admins;
  v["aucun_collaborateur"] = non_admins.empty();
  v["selection_prev"] = json(std::vector<int64_t>(selection.begin(), selection.end()));
  v["est_admin"] = moi.is_admin;
  v["modules_par_defaut"] = libelles_par_defaut();
  v["url_prec"] = ctx.app.url_for(forme_a_associes(s1) ? "societes.creer_societe_etape3" : "societes.creer_societe_etape2");
  return rendre(ctx, v);
}

// ------------------------------------------------------------------ logo files

std::string dossier_donnees(web::Contexte& ctx) { return ctx.app.config.value("LOCAL_DATA_DIR", std::string(".")); }

// The name reduced to ASCII letters, digits, ".", "_" and "-", without leading dots.
std::string nom_fichier_sur(const std::string& nom) {
  std::string base = nom;
  if (auto p = base.find_last_of("/\\"); p != std::string::npos) base = base.substr(p + 1);
  std::string out;
  for (unsigned char c : base) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '_';
  }
  while (!out.empty() && (out.front() == '.' || out.front() == '_')) out.erase(out.begin());
  return out;
}

// The name a temporary logo is kept under: the client's file name cleaned first (its last
// path part, safe characters, at most 100 of them), "logo" when nothing is left, then the
// user's prefix, so that no client name can leave the folder or drop the prefix.
std::string nom_logo_temp(int64_t utilisateur_id, const std::string& nom_client) {
  std::string nom = nom_fichier_sur(nom_client);
  if (nom.size() > 100) nom = nom_fichier_sur(nom.substr(nom.size() - 100));
  if (nom.empty()) nom = "logo";
  return "logo_" + std::to_string(utilisateur_id) + "_" + nom;
}

// Keeps the uploaded logo in `wizard_tmp` until the société exists; its path, or "". On-line
// the folder is the cabinet's file store (the next step may reach another process), and the
// path a relative one.
std::string sauver_logo_temp(web::Contexte& ctx) {
  for (const auto& f : ctx.req.fichiers) {
    if (f.nom_champ != "logo" || f.nom_fichier.empty()) continue;
    if (app_de(ctx).en_ligne) {
      std::string rel = "wizard_tmp/" + nom_logo_temp(ctx.current_user->id, f.nom_fichier);
      storage_app::sauvegarder(ctx, rel, f.contenu);
      return rel;
    }
    fs::path dossier = fs::path(dossier_donnees(ctx)) / "wizard_tmp";
    fs::create_directories(dossier);
    fs::path chemin = fs::absolute(dossier / nom_logo_temp(ctx.current_user->id, f.nom_fichier));
    std::ofstream out(chemin, std::ios::binary | std::ios::trunc);
    out.write(f.contenu.data(), static_cast<std::streamsize>(f.contenu.size()));
    if (!out) throw std::runtime_error("écriture du logo impossible");
    return chemin.string();
  }
  return "";
}

// A temporary logo path is ours only when it lies in `wizard_tmp` of the data folder (on-line:
// of the cabinet's store, under this user's prefix).
bool logo_temp_valide(web::Contexte& ctx, const std::string& chemin) {
  if (chemin.empty()) return false;
  if (app_de(ctx).en_ligne) {
    std::string prefixe = "wizard_tmp/logo_" + std::to_string(ctx.current_user->id) + "_";
    return chemin.rfind(prefixe, 0) == 0 && chemin.find('/', prefixe.size()) == std::string::npos &&
           storage_app::existe(ctx, chemin);
  }
  fs::path dossier = fs::weakly_canonical(fs::path(dossier_donnees(ctx)) / "wizard_tmp");
  fs::path p = fs::weakly_canonical(chemin);
  return p.parent_path() == dossier && fs::is_regular_file(p);
}

// ------------------------------------------------------------------ views of the steps

bool refuse_externe(web::Contexte& ctx) {
  const auto& u = *ctx.current_user;
  return !u.is_admin && u.est_compte_externe();
}

json s1_du_formulaire(web::Contexte& ctx) {
  const auto& f = ctx.req.form;
  return {{"numero_dossier", f.valeur("numero_dossier")},
          {"raison_sociale", f.valeur("raison_sociale")},
          {"forme_juridique", f.valeur("forme_juridique", "SARL")},
          {"ifu", f.valeur("ifu")},
          {"adresse", f.valeur("adresse")},
          {"pays", f.valeur("pays", "Bénin")},
          {"contacts", f.valeur("contacts")},
          {"registre_commerce", f.valeur("registre_commerce")},
          {"date_creation", f.valeur("date_creation")},
          {"activite", f.valeur("activite")},
          {"n_cnss", f.valeur("n_cnss")}};
}

json s2_du_formulaire(web::Contexte& ctx) {
  const auto& f = ctx.req.form;
  return {{"mois_cloture", f.valeur("mois_cloture_exercice", "12")},
          {"jour_cloture", f.valeur("date_cloture_exercice", "31")},
          {"devise", f.valeur("devise", "XOF")},
          {"exercice_n_debut", f.valeur("exercice_n_debut")},
          {"exercice_n_fin", f.valeur("exercice_n_fin")}};
}

// The last day of the N the final step would create: that of the list once made (it is not
// rebuilt from step 2), else the one of `s2`.
std::optional<year_month_day> fin_n_prevue(web::Contexte& ctx, const json& s2) {
  auto liste = lire_liste(ctx.session.get("wizard_exercices")).value_or(std::vector<EntreeExercice>{});
  for (const auto& e : liste)
    if (e.est_actif) return e.fin;
  return lire_date(chaine(s2, "exercice_n_fin"));
}

// Step 2 as typed, and N against the creation date of step 1: none when right, else the message.
std::optional<std::string> verifier_etape2(web::Contexte& ctx, const json& s2) {
  if (auto e = verifier_s2(s2)) return e;
  return verifier_creation_avant_fin_n(ctx.session.get("wizard_s1"), fin_n_prevue(ctx, s2));
}

web::Reponse creer_societe(web::Contexte& ctx) {
  if (refuse_externe(ctx)) {
    web::flash(ctx, "Accès non autorisé : les comptes externes ne peuvent pas créer de société.", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  if (ctx.req.methode == "GET") return page_etape1(ctx, ctx.session.get("wizard_s1"));
  json s1 = s1_du_formulaire(ctx);
  auto e = verifier_s1(s1);
  // Back at step 1 once N is known: the creation date is checked against it at once.
  if (!e && ctx.session.contient("wizard_s2"))
    e = verifier_creation_avant_fin_n(s1, fin_n_prevue(ctx, ctx.session.get("wizard_s2")));
  if (e) {
    web::flash(ctx, *e, "danger");
    return page_etape1(ctx, s1);
  }
  try {
    s1["logo_tmp_path"] = sauver_logo_temp(ctx);
  } catch (const std::exception& e) {
    journal::warning("sorvane", std::string("Logo de l'assistant non enregistré : ") + e.what());
    web::flash(ctx, "Le logo n'a pas pu être enregistré : choisissez un autre fichier.", "danger");
    return page_etape1(ctx, s1);
  }
  ctx.session.retirer(CLE_CREEE);
  ctx.session.fixer("wizard_s1", s1);
  return web::rediriger(ctx, "societes.creer_societe_etape2");
}

web::Reponse ajouter_n_moins_1(web::Contexte& ctx) {
  json s2 = s2_du_formulaire(ctx);
  if (auto e = verifier_etape2(ctx, s2)) {
    web::flash(ctx, *e, "danger");
    return page_etape2(ctx, s2);
  }
  ctx.session.fixer("wizard_s2", s2);
  json s1 = ctx.session.get("wizard_s1");
  auto soc = societe_virtuelle(s1, s2);
  auto liste = lire_liste(ctx.session.get("wizard_exercices")).value_or(std::vector<EntreeExercice>{});
  if (liste.empty()) liste = exercices_initiaux(soc, s2);
  year_month_day s = std::min_element(liste.begin(), liste.end(), [](const auto& a, const auto& b) {
                       return a.debut < b.debut;
                     })->debut;
  auto fin = veille(s);
  auto debut = decaler_mois(s, -12);
  // Without a creation date every earlier year is a standard one: nothing limits them.
  if (soc.date_creation) {
    auto creation = *soc.date_creation;
    int mois_restants = (static_cast<int>(fin.year()) - static_cast<int>(creation.year())) * 12 +
                        (static_cast<int>(static_cast<unsigned>(fin.month())) -
                         static_cast<int>(static_cast<unsigned>(creation.month())));
    bool etendu = ctx.req.form.valeur("choix_premier_exercice", "standard") == "etendu";
    if ((mois_restants <= 24 && etendu) || debut < creation) debut = creation;
  }
  if (debut > fin) {
    web::flash(ctx, "Aucun exercice antérieur ne peut être ajouté : la société n'existait pas encore.", "warning");
  } else if (std::none_of(liste.begin(), liste.end(), [&](const auto& e) { return e.debut == debut; })) {
    liste.insert(liste.begin(), EntreeExercice{debut, fin, false, false, code_exercice(debut, fin)});
  }
  ctx.session.fixer("wizard_exercices", liste_json(liste));
  return page_etape2(ctx, s2);
}

web::Reponse supprimer_n_moins_1(web::Contexte& ctx) {
  std::string code = ctx.req.form.valeur("code_exercice_suppr");
  auto liste = lire_liste(ctx.session.get("wizard_exercices")).value_or(std::vector<EntreeExercice>{});
  if (!peut_supprimer_exercice(liste, code)) {
    web::flash(ctx, "Cet exercice ne peut pas être supprimé (N, ou introuvable).", "warning");
  } else {
    std::erase_if(liste, [&](const auto& e) { return e.code == code && !e.est_actif; });
    ctx.session.fixer("wizard_exercices", liste_json(liste));
    web::flash(ctx, "Exercice retiré.", "success");
  }
  return page_etape2(ctx, ctx.session.get("wizard_s2"));
}

web::Reponse modifier_n_plus_1(web::Contexte& ctx) {
  std::string code = ctx.req.form.valeur("code_exercice_modif");
  std::string nouvelle = rogner(ctx.req.form.valeur("nouvelle_fin_n_plus_1"));
  auto liste = lire_liste(ctx.session.get("wizard_exercices")).value_or(std::vector<EntreeExercice>{});
  auto cible = std::find_if(liste.begin(), liste.end(), [&](const auto& e) { return e.code == code; });
  if (cible == liste.end() || cible->est_actif) {
    web::flash(ctx, "Exercice introuvable ou non modifiable.", "warning");
  } else if (nouvelle.empty()) {
    web::flash(ctx, "Date de fin manquante.", "warning");
  } else if (auto fin = lire_date(nouvelle); !fin) {
    web::flash(ctx, "Date invalide.", "danger");
  } else if (*fin <= cible->debut) {
    web::flash(ctx, "La date de fin doit être postérieure à la date de début.", "danger");
  } else {
    cible->fin = *fin;
    cible->code = code_exercice(cible->debut, *fin);
    ctx.session.fixer("wizard_exercices", liste_json(liste));
    web::flash(ctx, "Date de fin modifiée.", "success");
  }
  return page_etape2(ctx, ctx.session.get("wizard_s2"));
}

web::Reponse creer_societe_etape2(web::Contexte& ctx) {
  if (!ctx.session.contient("wizard_s1")) return web::rediriger(ctx, "societes.creer_societe");
  if (ctx.req.methode == "GET") return page_etape2(ctx, ctx.session.get("wizard_s2"));
  std::string action = ctx.req.form.valeur("action", "suivant");
  if (action == "ajouter_n_moins_1") return ajouter_n_moins_1(ctx);
  if (action == "supprimer_n_moins_1") return supprimer_n_moins_1(ctx);
  if (action == "modifier_n_plus_1") return modifier_n_plus_1(ctx);
  json s2 = s2_du_formulaire(ctx);
  if (auto e = verifier_etape2(ctx, s2)) {
    web::flash(ctx, *e, "danger");
    return page_etape2(ctx, s2);
  }
  ctx.session.fixer("wizard_s2", s2);
  if (forme_a_associes(ctx.session.get("wizard_s1"))) return web::rediriger(ctx, "societes.creer_societe_etape3");
  return web::rediriger(ctx, "societes.creer_societe_etape4");
}

json associes_du_formulaire(web::Contexte& ctx) {
  const auto& f = ctx.req.form;
  auto noms = f.toutes("assoc_nom[]");
  auto prenoms = f.toutes("assoc_prenom[]"), qualites = f.toutes("assoc_qualite[]"), parts = f.toutes("assoc_parts[]");
  auto entrees = f.toutes("assoc_date_entree[]"), sorties = f.toutes("assoc_date_sortie[]");
  auto a = [](const std::vector<std::string>& l, std::size_t i) { return i < l.size() ? l[i] : std::string(); };
  json out = json::array();
  for (std::size_t i = 0; i < noms.size(); ++i) {
    std::string nom = rogner(noms[i]);
    if (nom.empty()) continue;
    std::string p = a(parts, i);
    int nb = que_des_chiffres(p) && p.size() <= 9 ? std::stoi(p) : 0;
    out.push_back({{"nom", nom},
                   {"prenom", a(prenoms, i)},
                   {"qualite", a(qualites, i)},
                   {"nombre_parts", nb},
                   {"date_entree", a(entrees, i)},
                   {"date_sortie", a(sorties, i)}});
  }
  return out;
}

web::Reponse creer_societe_etape3(web::Contexte& ctx) {
  if (!ctx.session.contient("wizard_s1") || !ctx.session.contient("wizard_s2"))
    return web::rediriger(ctx, "societes.creer_societe");
  if (ctx.req.methode == "GET") return page_etape3(ctx, ctx.session.get("wizard_s3"));
  json s3 = {{"capital_social", ctx.req.form.valeur("capital_social", "0")},
             {"nombre_parts", ctx.req.form.valeur("nombre_parts", "0")},
             {"associes", associes_du_formulaire(ctx)}};
  if (auto e = verifier_s3(s3)) {
    web::flash(ctx, *e, "danger");
    return page_etape3(ctx, s3);
  }
  ctx.session.fixer("wizard_s3", s3);
  return web::rediriger(ctx, "societes.creer_societe_etape4");
}

web::Reponse creer_societe_etape4(web::Contexte& ctx) {
  if (!ctx.session.contient("wizard_s1") || !ctx.session.contient("wizard_s2"))
    return web::rediriger(ctx, "societes.creer_societe");
  if (ctx.req.methode == "GET") return page_etape4(ctx);
  if (ctx.current_user->is_admin) {
    json ids = json::array();
    for (const auto& v : ctx.req.form.toutes("acces_utilisateurs[]"))
      if (que_des_chiffres(v) && v.size() <= 18) ids.push_back(std::stoll(v));
    ctx.session.fixer("wizard_s4", ids);
    // The payroll alone for those marked so; any other value keeps the default group.
    json groupes = json::object();
    for (const auto& id : ids)
      if (ctx.req.form.valeur("groupe_" + std::to_string(id.get<int64_t>())) == "paie")
        groupes[std::to_string(id.get<int64_t>())] = "paie";
    ctx.session.fixer(CLE_GROUPES, groupes);
  }
  std::string code = rogner(ctx.req.form.valeur("code_acces"));
  if (code.empty()) ctx.session.retirer(CLE_CODE_ACCES);
  else ctx.session.fixer(CLE_CODE_ACCES, generer_hash_mot_de_passe(code));
  return web::rediriger(ctx, "societes.creer_societe_finaliser");
}

// ------------------------------------------------------------------ the final step

// Everything the final step writes, read and checked from the wizard's record.
struct Projet {
  Societe societe;
  std::vector<EntreeExercice> exercices;
  std::optional<std::vector<Associe>> associes;
  std::set<int64_t> choisis;
  std::optional<std::string> code_acces_hash;
  std::string logo_tmp;
};

// The identification typed at step 1 onto the société's card.
void appliquer_s1(Societe& s, const json& s1) {
  s.raison_sociale = rogner(chaine(s1, "raison_sociale"));
  s.forme_juridique = chaine(s1, "forme_juridique", "SARL");
  s.adresse = chaine(s1, "adresse");
  s.pays = chaine(s1, "pays", "Bénin");
  s.contacts = chaine(s1, "contacts");
  s.registre_commerce = chaine(s1, "registre_commerce");
  s.ifu = chaine(s1, "ifu");
  s.numero_dossier = chaine(s1, "numero_dossier");
  s.activite = chaine(s1, "activite");
  s.n_cnss = chaine(s1, "n_cnss");
}

std::variant<Projet, Refus> preparer(web::Contexte& ctx) {
  json s1 = ctx.session.get("wizard_s1"), s2 = ctx.session.get("wizard_s2"), s3 = ctx.session.get("wizard_s3");
  if (auto e = verifier_s1(s1)) return Refus{1, *e};
  if (auto e = verifier_s2(s2)) return Refus{2, *e};
  if (s3.is_object())
    if (auto e = verifier_s3(s3)) return Refus{3, *e};
  Projet p;
  auto& s = p.societe;
  s = societe_virtuelle(s1, s2);
  s.cabinet_id = ctx.current_user->cabinet_id;
  appliquer_s1(s, s1);
  s.devise = rogner(chaine(s2, "devise", "XOF"));
  s.capital_social.reset();
  s.nombre_parts.reset();
  if (s3.is_object()) {
    std::string capital = rogner(chaine(s3, "capital_social", "0"));
    if (!capital.empty()) s.capital_social = lire_capital(capital);
    s.nombre_parts = lire_entier(chaine(s3, "nombre_parts", "0"));
    std::vector<Associe> associes;
    if (s3.contains("associes") && s3["associes"].is_array())
      for (const auto& a : s3["associes"]) {
        Associe x;
        x.nom = rogner(chaine(a, "nom"));
        if (x.nom.empty()) continue;
        x.prenom = chaine(a, "prenom");
        x.qualite = chaine(a, "qualite");
        x.nombre_parts = a.contains("nombre_parts") && a["nombre_parts"].is_number_integer() ? a["nombre_parts"].get<int>() : 0;
        if (auto d = chaine(a, "date_entree"); !rogner(d).empty()) x.date_entree = lire_date(d);
        if (auto d = chaine(a, "date_sortie"); !rogner(d).empty()) x.date_sortie = lire_date(d);
        associes.push_back(x);
      }
    p.associes = associes;
  }
  auto liste = lire_liste(ctx.session.get("wizard_exercices"));
  if (!liste) return Refus{2, "La liste des premiers exercices est illisible : recréez-la."};
  p.exercices = liste->empty() ? exercices_initiaux(s, s2) : *liste;
  for (const auto& e : p.exercices)
    if (e.est_actif)
      if (auto refus = verifier_creation_avant_fin_n(s1, e.fin)) return Refus{1, *refus};
  if (auto s4 = ctx.session.get("wizard_s4"); s4.is_array())
    for (const auto& x : s4)
      if (x.is_number_integer()) p.choisis.insert(x.get<int64_t>());
  if (!ctx.current_user->is_admin) p.choisis.insert(ctx.current_user->id);
  if (auto h = ctx.session.texte(CLE_CODE_ACCES); h && !h->empty()) p.code_acces_hash = *h;
  std::string logo = chaine(s1, "logo_tmp_path");
  if (logo_temp_valide(ctx, logo)) p.logo_tmp = logo;
  return p;
}

// Moves the temporary logo to `uploads/logos` as "societe_<id><ext>"; its bare name. On-line
// it moves within the cabinet's store ("logos/<name>"), in the caller's transaction.
std::optional<std::string> finaliser_logo(web::Contexte& ctx, const std::string& logo_tmp, int64_t societe_id,
                                          fs::path& final_) {
  std::string ext = fs::path(logo_tmp).extension().string();
  if (ext.empty()) ext = ".png";
  std::string nom = "societe_" + std::to_string(societe_id) + ext;
  if (app_de(ctx).en_ligne) {
    auto contenu = logo_tmp.empty() ? std::nullopt : storage_app::lire(ctx, logo_tmp);
    if (!contenu) return std::nullopt;
    storage_app::sauvegarder(ctx, storage_app::chemin_logo_en_ligne(nom), *contenu);
    storage_app::supprimer(ctx, logo_tmp);
    return nom;
  }
  if (logo_tmp.empty() || !fs::exists(logo_tmp)) return std::nullopt;
  fs::path dossier = fs::path(dossier_donnees(ctx)) / "uploads" / "logos";
  fs::create_directories(dossier);
  final_ = dossier / nom;
  fs::rename(logo_tmp, final_);
  return nom;
}

void supprimer_fichier_base(const std::string& chemin) {
  std::error_code ec;
  for (const char* suffixe : {"", "-wal", "-shm", "-journal"}) fs::remove(chemin + suffixe, ec);
}

// A file left under the name of a new société is kept aside, never overwritten or removed.
void mettre_de_cote(const std::string& chemin) {
  std::string cible = chemin + ".orphelin-" + web::hex_aleatoire(4);
  journal::warning("sorvane", "Fichier de société orphelin mis de côté : " + cible);
  std::error_code ec;
  for (const char* suffixe : {"", "-wal", "-shm"})
    if (fs::exists(chemin + suffixe)) fs::rename(chemin + suffixe, cible + suffixe, ec);
}

// The session as the server stores it, or none.
std::optional<json> session_stockee(web::Contexte& ctx) {
  auto l = ctx.central().premiere("SELECT donnees FROM sessions_web WHERE cle = ?", {cle_session_stockee(ctx.session.id)});
  if (!l) return std::nullopt;
  auto j = json::parse(l->get<std::string>(0), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

struct Creee {
  int64_t id = 0;
  std::optional<int64_t> exercice_actif;
};
// The wizard's record was claimed by another request of the same session: the session as that
// one left it.
struct DejaReclame {
  json session;
};

// Writes the société; returns its id and the id of its active year (none when it has none).
// The wizard's record is claimed in the central transaction: the stored session is read again
// under the write lock and the record leaves it in that same transaction, so that of two final
// steps of one session sent at once, only the first creates a société.
std::variant<Creee, DejaReclame> creer(web::Contexte& ctx, Projet& p) {
  const auto& moi = *ctx.current_user;
  auto portee = db::Portee::cabinet(moi.cabinet_id);
  auto& central = ctx.central();
  central.commencer();
  verrous::verrouiller_jusqu_au_commit(central, "assistant_societe", std::vector<std::string>{ctx.session.id});
  auto stockee = session_stockee(ctx);
  if (stockee && !stockee->contains("wizard_s1")) {
    central.annuler();
    return DejaReclame{*stockee};
  }
  int64_t id = 0;
  std::string chemin;
  bool fichier_cree = false;
  fs::path logo_final;
  std::optional<int64_t> exercice_actif;
  try {
    SocieteRegistry r;
    r.cabinet_id = moi.cabinet_id;
    r.nom_affichage = p.societe.raison_sociale;
    r.code_acces_hash = p.code_acces_hash;
    id = db::inserer(central, portee, r);
    r.dossier_slug = "societe_" + std::to_string(id);
    central.executer("UPDATE societes_registry SET dossier_slug = ? WHERE id = ? AND cabinet_id = ?",
                     {r.dossier_slug, id, moi.cabinet_id});

    // Rights: administrators need none. The collaborators an administrator ticked start with the
    // entry modules, or the payroll alone when so marked; the creator keeps every module of the
    // société he set up.
    std::vector<int64_t> collaborateurs;
    for (int64_t uid : p.choisis) {
      auto u = db::charger<Utilisateur>(central, portee, uid);
      if (!u || u->is_admin) continue;
      auto droit = SocieteUtilisateur::pour(r, uid, moi.id);
      db::inserer(central, portee, droit);
      if (uid != moi.id) collaborateurs.push_back(uid);
    }
    if (auto dek = crypto_societe::creer_dek_societe(ctx, r, moi)) {
      std::set<int64_t> faits{moi.id};
      for (const auto& a : db::lister<Utilisateur>(central, portee, "is_admin = ? AND actif = ?", {true, true}))
        faits.insert(a.id);
      for (int64_t uid : p.choisis) {
        if (faits.count(uid)) continue;
        if (auto u = db::charger<Utilisateur>(central, portee, uid)) {
          crypto_societe::sceller_pour_utilisateur(central, r, *dek, *u, moi.id);
          faits.insert(uid);
        }
      }
    }

    // The company file, created here and nowhere else.
    chemin = Config::chemin_db_societe(ctx.app.config, id);
    if (!app_de(ctx).en_ligne && fs::exists(chemin)) mettre_de_cote(chemin);
    fichier_cree = true;
    rebinder_sur_societe(ctx, id, true);
    auto& c = ctx.societe();
    db::creer_tables_manquantes(c, tables_societe());
    stamper_derniere_version(c);
    auto ps = db::Portee::societe(id);
    c.commencer();
    p.societe.id = id;
    creer_societe_fiche(c, p.societe);
    // The file says whose it is: a backup of another cabinet holding a société of this id is told
    // from this one by it.
    if (!app_de(ctx).en_ligne) appartenance::marquer(c, id, uuid_du_cabinet(central, moi.cabinet_id));
    for (const auto& e : p.exercices) {
      Exercice x;
      x.code = e.code;
      x.date_debut = e.debut;
      x.date_fin = e.fin;
      x.est_actif = e.est_actif;
      x.est_cloture = e.est_cloture;
      db::inserer(c, ps, x);
      if (e.est_actif && !exercice_actif) exercice_actif = x.id;
    }
    if (p.associes)
      for (auto a : *p.associes) db::inserer(c, ps, a);
    for (int64_t uid : collaborateurs) donner_modules_du_groupe(c, ps, uid, groupe_de_depart(ctx, uid), moi.id);
    // Commits the open company transaction with the chart.
    init_plan_comptable(c, id);
    init_journaux(c, id);
    // The invoicing defaults (settings, taxes, fiscal groups) that the pages only read.
    facturation::assurer_defauts_facturation(c, ps, id);
    if (auto nom = finaliser_logo(ctx, p.logo_tmp, id, logo_final)) {
      p.societe.logo_path = *nom;
      c.executer("UPDATE societes SET logo_path = ? WHERE id = ?", {*nom, id});
    }
    registre::rafraichir_resume_registry(ctx, r, p.societe);
    poser_verrou_societe(ctx, r, moi.id);
    if (stockee) {
      for (const char* cle : CLES_WIZARD) stockee->erase(cle);
      (*stockee)[CLE_CREEE] = id;
      central.executer("UPDATE sessions_web SET donnees = ? WHERE cle = ?",
                       {stockee->dump(-1, ' ', false, json::error_handler_t::replace), cle_session_stockee(ctx.session.id)});
    }
    central.valider();
  } catch (...) {
    central.annuler();
    if (id) {
      if (auto sid = ctx.session.texte("crypto_sid"); sid && !sid->empty()) crypto_session::oublier_dek(*sid, id);
      try {
        if (societe_active_bindee(ctx) == id) ctx.societe().annuler();
      } catch (const std::exception&) {
      }
      oublier_fichier_societe(ctx, id);
      if (fichier_cree && !chemin.empty() && !app_de(ctx).en_ligne) supprimer_fichier_base(chemin);
      std::error_code ec;
      if (!logo_final.empty() && fs::exists(logo_final)) fs::rename(logo_final, p.logo_tmp, ec);
    }
    throw;
  }
  return Creee{id, exercice_actif};
}

// The page of the société the wizard created last, or none.
std::optional<web::Reponse> vers_societe_creee(web::Contexte& ctx) {
  auto id = ctx.session.entier(CLE_CREEE);
  if (!id) return std::nullopt;
  return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", std::to_string(*id)}});
}

web::Reponse creer_societe_finaliser(web::Contexte& ctx) {
  if (!ctx.session.contient("wizard_s1") || !ctx.session.contient("wizard_s2")) {
    if (auto r = vers_societe_creee(ctx)) return *r;
    return web::rediriger(ctx, "societes.creer_societe");
  }
  if (refuse_externe(ctx)) {
    web::flash(ctx, "Accès non autorisé : les comptes externes ne peuvent pas créer de société.", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  auto pret = preparer(ctx);
  if (auto* refus = std::get_if<Refus>(&pret)) {
    web::flash(ctx, refus->message, "danger");
    const char* etapes[] = {"", "societes.creer_societe", "societes.creer_societe_etape2",
                            "societes.creer_societe_etape3"};
    return web::rediriger(ctx, etapes[refus->etape]);
  }
  auto& projet = std::get<Projet>(pret);
  auto resultat = creer(ctx, projet);
  if (auto* autre = std::get_if<DejaReclame>(&resultat)) {
    // This request's copy of the session still holds the record: the stored one replaces it,
    // or the end of this request would bring the record back.
    ctx.session.vider();
    for (auto it = autre->session.begin(); it != autre->session.end(); ++it) ctx.session.fixer(it.key(), it.value());
    if (auto r = vers_societe_creee(ctx)) return *r;
    return web::rediriger(ctx, "societes.dashboard");
  }
  auto [id, exercice_actif] = std::get<Creee>(resultat);
  journal_audit::journaliser(ctx, "societe.creee", projet.societe.raison_sociale, {{"societe_id", id}});
  for (const char* cle : CLES_WIZARD) ctx.session.retirer(cle);
  ctx.session.fixer(CLE_CREEE, id);
  ctx.session.fixer("societe_active_id", id);
  ctx.session.fixer("societe_id", id);
  if (exercice_actif) ctx.session.fixer("exercice_id", *exercice_actif);
  else ctx.session.retirer("exercice_id");
  web::flash(ctx, "Société créée avec succès.", "success");
  return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", std::to_string(id)}});
}

}  // namespace

// ------------------------------------------------------------------ shared with the modification wizard

namespace assistant {

std::optional<std::chrono::year_month_day> lire_date(const std::string& texte) { return routes::lire_date(texte); }
std::optional<int> lire_entier(const std::string& texte) { return routes::lire_entier(texte); }
std::optional<Montant> lire_capital(const std::string& texte) { return routes::lire_capital(texte); }
std::optional<std::string> verifier_s1(const nlohmann::json& s1) { return routes::verifier_s1(s1); }
std::optional<std::string> verifier_cloture(const nlohmann::json& s2) { return routes::verifier_cloture(s2); }
std::optional<std::string> verifier_creation_avant_fin_n(const nlohmann::json& s1,
                                                         std::optional<std::chrono::year_month_day> fin_n) {
  return routes::verifier_creation_avant_fin_n(s1, fin_n);
}
std::optional<std::string> verifier_s3(const nlohmann::json& s3) { return routes::verifier_s3(s3); }
nlohmann::json formes_json(const std::string& choisie) { return routes::formes_json(choisie); }
nlohmann::json s1_du_formulaire(web::Contexte& ctx) { return routes::s1_du_formulaire(ctx); }
void appliquer_s1(Societe& s, const nlohmann::json& s1) { routes::appliquer_s1(s, s1); }
nlohmann::json etapes_json(int etape, bool associes, const char* derniere) {
  return routes::etapes_json(etape, associes, derniere);
}
std::string sauver_logo_temp(web::Contexte& ctx) { return routes::sauver_logo_temp(ctx); }
bool logo_temp_valide(web::Contexte& ctx, const std::string& chemin) { return routes::logo_temp_valide(ctx, chemin); }
std::optional<std::string> finaliser_logo(web::Contexte& ctx, const std::string& logo_tmp, int64_t societe_id,
                                          std::filesystem::path& final_) {
  return routes::finaliser_logo(ctx, logo_tmp, societe_id, final_);
}

Societe societe_virtuelle_from_session(const nlohmann::json& s1, const nlohmann::json& s2) {
  return societe_virtuelle(s1, s2);
}
nlohmann::json exercices_initiaux_session(const Societe& soc, const nlohmann::json& s2) {
  return liste_json(exercices_initiaux(soc, s2));
}
bool peut_supprimer_wizard_exercice(const nlohmann::json& exercices_session, const std::string& code) {
  auto liste = lire_liste(exercices_session);
  return liste && peut_supprimer_exercice(*liste, code);
}
nlohmann::json collect_associes_from_form(web::Contexte& ctx) { return associes_du_formulaire(ctx); }

}  // namespace assistant

void ajouter_routes_creation(web::Blueprint& bp) {
  bp.route("/societes/creer", "creer_societe", web::login_required(creer_societe), {"GET", "POST"});
  bp.route("/societes/creer/etape2", "creer_societe_etape2", web::login_required(creer_societe_etape2), {"GET", "POST"});
  bp.route("/societes/creer/etape3", "creer_societe_etape3", web::login_required(creer_societe_etape3), {"GET", "POST"});
  bp.route("/societes/creer/etape4", "creer_societe_etape4", web::login_required(creer_societe_etape4), {"GET", "POST"});
  bp.route("/societes/creer/finaliser", "creer_societe_finaliser", web::login_required(creer_societe_finaliser));
}

}  // namespace sorvane::routes
