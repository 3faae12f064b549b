#include "app/etats/periode.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/db/mapper.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::etats {

using namespace std::chrono;

namespace {

bool chiffres(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int entier(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

DateOpt date_si_valide(int a, int m, int j) {
  year_month_day d{year{a}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(j)}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string iso(const Date& d) { return db::date_vers_texte(d); }

// Loads the société's fiscal years among `ids`, by id.
std::map<int64_t, Exercice> exercices_de(db::Connexion& c, int64_t societe_id, const std::vector<int64_t>& ids) {
  std::map<int64_t, Exercice> r;
  if (ids.empty()) return r;
  std::string in;
  db::Params params;
  for (auto id : ids) {
    in += in.empty() ? "?" : ", ?";
    params.push_back(id);
  }
  for (auto& e : db::lister<Exercice>(c, db::Portee::societe(societe_id), "id IN (" + in + ")", params))
    r.emplace(e.id, std::move(e));
  return r;
}

// Encodes like an HTML form: letters, digits and "*-._" kept, space as "+", the rest %XX.
std::string encoder_formulaire(std::string_view s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_')
      r += static_cast<char>(c);
    else if (c == ' ')
      r += '+';
    else {
      r += '%';
      r += HEX[c >> 4];
      r += HEX[c & 15];
    }
  }
  return r;
}

}  // namespace

DateOpt parse_date(std::optional<std::string_view> s) {
  if (!s || s->empty()) return std::nullopt;
  std::string_view t = *s;
  if (t.size() == 10 && t[4] == '-' && t[7] == '-' && chiffres(t.substr(0, 4), 4) && chiffres(t.substr(5, 2), 2) &&
      chiffres(t.substr(8, 2), 2))
    return date_si_valide(entier(t.substr(0, 4)), entier(t.substr(5, 2)), entier(t.substr(8, 2)));
  // "%d/%m/%Y" also accepts one-digit day and month.
  auto p1 = t.find('/');
  auto p2 = p1 == std::string_view::npos ? p1 : t.find('/', p1 + 1);
  if (p2 == std::string_view::npos) return std::nullopt;
  auto j = t.substr(0, p1), m = t.substr(p1 + 1, p2 - p1 - 1), a = t.substr(p2 + 1);
  if (!(chiffres(j, 1) || chiffres(j, 2)) || !(chiffres(m, 1) || chiffres(m, 2)) || !chiffres(a, 4))
    return std::nullopt;
  return date_si_valide(entier(a), entier(m), entier(j));
}

std::string date_texte(const Date& d) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return b;
}

FiltresSaisis parse_filtres_communs(const web::MultiDict& args) {
  FiltresSaisis f;
  auto premiere = [&](std::string_view nom) -> std::optional<std::string_view> {
    for (const auto& [k, v] : args.paires())
      if (k == nom) return std::string_view(v);
    return std::nullopt;
  };
  f.date_debut = parse_date(premiere("date_debut"));
  f.date_fin = parse_date(premiere("date_fin"));
  for (const auto& [k, v] : args.paires()) {
    if (k != "exercices" || v.empty() || v.size() > 18) continue;
    if (!std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A year named twice is still one year: counted twice, its movements would double.
    auto id = std::stoll(v);
    if (std::find(f.exercice_ids.begin(), f.exercice_ids.end(), id) == f.exercice_ids.end()) f.exercice_ids.push_back(id);
  }
  return f;
}

std::vector<int64_t> exercices_couvrant_periode(db::Connexion& c, int64_t societe_id, DateOpt debut, DateOpt fin) {
  if (!debut && !fin) return {};
  std::string where = "1 = 1";
  db::Params params;
  if (fin) {
    where += " AND date_debut <= ?";
    params.push_back(*fin);
  }
  if (debut) {
    where += " AND date_fin >= ?";
    params.push_back(*debut);
  }
  std::vector<int64_t> ids;
  for (const auto& e : db::lister<Exercice>(c, db::Portee::societe(societe_id), where, params, "date_debut, id"))
    ids.push_back(e.id);
  return ids;
}

std::pair<DateOpt, DateOpt> appliquer_bornes_defaut(db::Connexion& c, int64_t societe_id, DateOpt debut, DateOpt fin,
                                                    const std::vector<int64_t>& ids) {
  if ((debut && fin) || ids.empty()) return {debut, fin};
  auto e = db::charger<Exercice>(c, db::Portee::societe(societe_id), ids.front());
  if (!e) return {debut, fin};
  auto [d, f] = bornes_periode(*e, debut, fin);
  return {d, f};
}

Periode resoudre_filtres_periode(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                                 const std::optional<Exercice>& exercice_actif) {
  auto saisis = parse_filtres_communs(args);
  Periode p{saisis.date_debut, saisis.date_fin, {}};
  bool mode_exercices = false;
  std::map<std::string, bool> vus;
  for (const auto& [k, v] : args.paires()) {
    if (k.rfind("fmode_", 0) != 0 || vus.count(k)) continue;
    vus[k] = true;
    if (v == "e") mode_exercices = true;
  }
  if (!saisis.exercice_ids.empty()) {
    auto trouves = exercices_de(c, societe_id, saisis.exercice_ids);
    for (auto id : saisis.exercice_ids)
      if (trouves.count(id)) p.exercice_ids.push_back(id);
  } else if (mode_exercices) {
    // The fiscal-year mode with no year chosen selects none.
  } else if (p.date_fin && !p.date_debut) {
    // An end date alone runs from the start of the last fiscal year that starts on or before it.
    auto e = db::premier<Exercice>(c, db::Portee::societe(societe_id), "date_debut <= ?", {*p.date_fin},
                                   "date_debut DESC, id DESC");
    if (e) p.date_debut = e->date_debut;
    p.exercice_ids = exercices_couvrant_periode(c, societe_id, p.date_debut, p.date_fin);
  } else if (p.date_debut || p.date_fin) {
    p.exercice_ids = exercices_couvrant_periode(c, societe_id, p.date_debut, p.date_fin);
  } else if (exercice_actif && exercice_actif->societe_id == societe_id) {
    p.exercice_ids = {exercice_actif->id};
  }
  auto [d, f] = appliquer_bornes_defaut(c, societe_id, p.date_debut, p.date_fin, p.exercice_ids);
  p.date_debut = d;
  p.date_fin = f;
  return p;
}

Date meme_jour_annee_precedente(const Date& jour) {
  year_month_day r{jour.year() - years{1}, jour.month(), jour.day()};
  if (!r.ok()) r = year_month_day{r.year(), r.month(), day{28}};
  return r;
}

std::pair<DateOpt, DateOpt> periode_precedente(DateOpt debut, DateOpt fin) {
  if (!debut || !fin || *debut > *fin) return {std::nullopt, std::nullopt};
  auto duree = (sys_days{*fin} - sys_days{*debut}).count();
  year_month_day_last dernier{fin->year(), month_day_last{fin->month()}};
  if (debut->day() == day{1} && fin->day() == dernier.day() && duree < 360) {
    Date veille = year_month_day{sys_days{*debut} - days{1}};
    return {year_month_day{veille.year(), veille.month(), day{1}}, veille};
  }
  if (duree >= 360 && duree <= 367) return {meme_jour_annee_precedente(*debut), meme_jour_annee_precedente(*fin)};
  sys_days f = sys_days{*debut} - days{1};
  return {year_month_day{f - days{duree}}, year_month_day{f}};
}

std::pair<DateOpt, DateOpt> meme_periode_annee_precedente(DateOpt debut, DateOpt fin) {
  if (!debut || !fin || *debut > *fin) return {std::nullopt, std::nullopt};
  Date f = meme_jour_annee_precedente(*fin);
  if (fin->day() == year_month_day_last{fin->year(), month_day_last{fin->month()}}.day())
    f = year_month_day{year_month_day_last{f.year(), month_day_last{f.month()}}};
  return {meme_jour_annee_precedente(*debut), f};
}

std::string query_export(const web::MultiDict& args) {
  // Names in the order of their first appearance, each with all its values.
  std::vector<std::string> noms;
  for (const auto& [k, v] : args.paires())
    if (k != "_generated_query" && std::find(noms.begin(), noms.end(), k) == noms.end()) noms.push_back(k);
  std::string r;
  for (const auto& n : noms)
    for (const auto& v : args.toutes(n)) {
      if (!r.empty()) r += '&';
      r += encoder_formulaire(n) + "=" + encoder_formulaire(v);
    }
  return r;
}

nlohmann::json filtres_formulaire(const web::MultiDict& args, const Periode& periode, const nlohmann::json& extras) {
  std::optional<bool> mode;
  for (const auto& [k, v] : args.paires())
    if (k.rfind("fmode_", 0) == 0) {
      mode = v == "e";
      break;
    }
  if (!mode) mode = args.contient("exercices");
  bool genere = args.contient("date_debut") || args.contient("date_fin") || args.contient("exercices");
  nlohmann::json ids = nlohmann::json::array();
  for (auto id : periode.exercice_ids) ids.push_back(std::to_string(id));
  nlohmann::json f = {
      {"date_debut", periode.date_debut ? date_texte(*periode.date_debut) : ""},
      {"date_fin", periode.date_fin ? date_texte(*periode.date_fin) : ""},
      {"date_debut_input", periode.date_debut ? iso(*periode.date_debut) : ""},
      {"date_fin_input", periode.date_fin ? iso(*periode.date_fin) : ""},
      {"exercices", ids},
      {"mode_exercices", *mode},
      {"generated", genere},
      {"export_query", query_export(args)},
  };
  for (const auto& [k, v] : extras.items()) f[k] = v;
  return f;
}

OptionsPeriode options_periode(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                               const std::optional<Exercice>& exercice_actif, const nlohmann::json& extras) {
  OptionsPeriode o;
  o.periode = resoudre_filtres_periode(c, societe_id, args, exercice_actif);
  o.comparaison_par_dates =
      !args.contient("exercices") && (!args.valeur("date_debut").empty() || !args.valeur("date_fin").empty());
  o.comparaison_annee_precedente = args.valeur("comparaison") == "annee_precedente";
  o.filtres = filtres_formulaire(args, o.periode, extras);
  return o;
}

std::vector<ConditionPeriode> conditions_periode_par_exercice(db::Connexion& c, int64_t societe_id,
                                                              const std::vector<int64_t>& ids, DateOpt debut,
                                                              DateOpt fin) {
  std::vector<ConditionPeriode> r;
  if (ids.empty()) return r;
  auto trouves = exercices_de(c, societe_id, ids);
  for (auto id : ids) {
    auto it = trouves.find(id);
    // The movements sources add up one block per condition, so a repeated year gets none.
    if (it == trouves.end() || std::any_of(r.begin(), r.end(), [&](const auto& k) { return k.exercice_id == id; }))
      continue;
    auto [d, f] = bornes_periode(it->second, debut, fin);
    r.push_back({id, d, f});
  }
  return r;
}

ClauseSql clause_periode(const std::vector<ConditionPeriode>& conditions, std::string_view colonne_exercice,
                         std::string_view colonne_date) {
  if (conditions.empty()) return {"1 = 0", {}};
  ClauseSql r;
  r.sql = "(";
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) r.sql += " OR ";
    r.sql += "(" + std::string(colonne_exercice) + " = ? AND " + std::string(colonne_date) + " BETWEEN ? AND ?)";
    r.params.push_back(conditions[i].exercice_id);
    r.params.push_back(conditions[i].debut);
    r.params.push_back(conditions[i].fin);
  }
  r.sql += ")";
  return r;
}

ClauseSql mouvements_periode(int64_t societe_id, const std::vector<ConditionPeriode>& conditions,
                             const std::string& filtre, const db::Params& params_filtre) {
  std::vector<PlageMouvements> plages;
  for (const auto& k : conditions) plages.push_back({k.exercice_id, k.debut, k.fin});
  auto s = source_mouvements(societe_id, plages, filtre, params_filtre);
  return {std::move(s.sql), std::move(s.params)};
}

std::string numero_binaire(std::string_view colonne, db::Dialecte d) {
  return std::string(colonne) + (d == db::Dialecte::PostgreSQL ? " COLLATE \"C\"" : "");
}

ClauseSql clause_plage_comptes(std::string_view selection, std::string_view colonne_numero, db::Dialecte d) {
  std::string s;
  for (char c : selection)
    if (c != ' ') s += c;
  std::vector<std::string> morceaux;
  size_t debut = 0;
  while (true) {
    auto p = s.find(',', debut);
    morceaux.push_back(s.substr(debut, p == std::string::npos ? std::string::npos : p - debut));
    if (p == std::string::npos) break;
    debut = p + 1;
  }
  std::string col = numero_binaire(colonne_numero, d);
  ClauseSql r;
  r.sql = "(";
  for (size_t i = 0; i < morceaux.size(); ++i) {
    if (i) r.sql += " OR ";
    const auto& m = morceaux[i];
    auto tiret = m.find('-');
    if (tiret != std::string::npos) {
      r.sql += "(" + col + " >= ? AND " + col + " <= ?)";
      r.params.push_back(m.substr(0, tiret));
      r.params.push_back(m.substr(tiret + 1));
    } else {
      // A prefix; a "%" or "_" typed in it keeps its pattern meaning.
      r.sql += std::string(colonne_numero) + " LIKE ?";
      r.params.push_back(m + "%");
    }
  }
  r.sql += ")";
  return r;
}

}  // namespace sorvane::etats
