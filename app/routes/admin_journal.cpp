// The audit journal of the cabinet for its administrators: newest entries first, 50 a page,
// filtered by author, action and a range of UTC days; the same selection as a CSV file for a
// spreadsheet (at most the 50000 newest entries), where no cell can be read as a formula.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <regex>

#include "app/cadre/application.hpp"
#include "app/securite/comptes.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/admin_vues.hpp"

namespace sorvane::routes::admin {

namespace {

using web::Contexte;
using web::Reponse;

constexpr int64_t PAR_PAGE = 50;
constexpr int64_t LIGNES_CSV_MAX = 50000;

// A day written year-month-day (one or two digits for the month and the day) that exists.
std::optional<std::chrono::sys_days> jour_valide(const std::string& texte) {
  static const std::regex motif("([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})");
  std::smatch m;
  if (!std::regex_match(texte, m, motif)) return std::nullopt;
  std::chrono::year_month_day d{std::chrono::year(std::stoi(m[1])), std::chrono::month(std::stoul(m[2])),
                                std::chrono::day(std::stoul(m[3]))};
  if (!d.ok()) return std::nullopt;
  return std::chrono::sys_days(d);
}

struct Selection {
  std::string where;
  db::Params params;
};

// The cabinet's entries matching the filters. A day that does not parse is flashed once and
// leaves out its own filter and, for `du`, the `au` filter too.
Selection selection(Contexte& ctx, int64_t cabinet_id, const nlohmann::json& filtres) {
  Selection s{"cabinet_id = ?", {cabinet_id}};
  if (auto u = filtres["utilisateur"].get<std::string>(); !u.empty()) {
    s.where += " AND email = ?";
    s.params.push_back(u);
  }
  if (auto a = filtres["action"].get<std::string>(); !a.empty()) {
    s.where += " AND action = ?";
    s.params.push_back(a);
  }
  auto invalide = [&] { web::flash(ctx, "Date invalide (format attendu : AAAA-MM-JJ).", "warning"); };
  if (auto du = filtres["du"].get<std::string>(); !du.empty()) {
    auto d = jour_valide(du);
    if (!d) {
      invalide();
      return s;
    }
    s.where += " AND cree_le >= ?";
    s.params.push_back(db::Horodatage(*d));
  }
  if (auto au = filtres["au"].get<std::string>(); !au.empty()) {
    auto d = jour_valide(au);
    if (!d) {
      invalide();
      return s;
    }
    s.where += " AND cree_le < ?";
    s.params.push_back(db::Horodatage(*d + std::chrono::days(1)));
  }
  return s;
}

constexpr const char* COLONNES = "id, cree_le, email, action, cible, details, ip, navigateur";

std::vector<db::Ligne> entrees(Contexte& ctx, const Selection& s, int64_t limite, int64_t decalage) {
  db::Params p = s.params;
  p.push_back(limite);
  p.push_back(decalage);
  return ctx.central().lignes(std::string("SELECT ") + COLONNES + " FROM journal_audit WHERE " + s.where +
                                  " ORDER BY cree_le DESC, id DESC LIMIT ? OFFSET ?",
                              p);
}

std::string date_heure(const db::Ligne& l) {
  auto h = l.get<db::Horodatage>(1);
  auto jour = std::chrono::floor<std::chrono::days>(h);
  std::chrono::year_month_day d{jour};
  std::chrono::hh_mm_ss<std::chrono::seconds> t{std::chrono::floor<std::chrono::seconds>(h - jour)};
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()), static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                static_cast<int>(t.seconds().count()));
  return b;
}

std::string texte(const db::Ligne& l, std::size_t i) { return l.get<std::optional<std::string>>(i).value_or(""); }

// A cell a spreadsheet reads as text: an apostrophe before a leading character that would
// start a formula (= + - @, tab, carriage return); then quoted when it holds the separator, a
// quote or a line break.
std::string cellule_csv(const std::string& valeur) {
  std::string t = valeur;
  if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@' || t[0] == '\t' || t[0] == '\r'))
    t.insert(t.begin(), '\'');
  if (t.find_first_of(";\"\r\n") == std::string::npos) return t;
  std::string q = "\"";
  for (char c : t) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

Reponse export_csv(Contexte& ctx, const Selection& s) {
  std::string csv = "\xEF\xBB\xBF";
  auto ligne = [&](const std::vector<std::string>& cellules) {
    for (std::size_t i = 0; i < cellules.size(); ++i) csv += (i ? ";" : "") + cellule_csv(cellules[i]);
    csv += "\r\n";
  };
  ligne({"Date (UTC)", "Utilisateur", "Action", "Cible", "Détails", "Adresse IP", "Navigateur"});
  for (const auto& l : entrees(ctx, s, LIGNES_CSV_MAX, 0))
    ligne({date_heure(l), texte(l, 2), journal_audit::libelle(texte(l, 3)), texte(l, 4), texte(l, 5), texte(l, 6),
           texte(l, 7)});
  auto jour = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(maintenant_utc())};
  char nom[64];
  std::snprintf(nom, sizeof nom, "journal_audit_%04d%02u%02u.csv", static_cast<int>(jour.year()),
                static_cast<unsigned>(jour.month()), static_cast<unsigned>(jour.day()));
  Reponse r;
  r.corps = std::move(csv);
  r.type_contenu = "text/csv; charset=utf-8";
  r.entetes.fixer("Content-Disposition", std::string("attachment; filename=") + nom);
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

int64_t numero_page(const std::string& texte) {
  int64_t n = 0;
  auto [fin, err] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
  if (err != std::errc() || fin != texte.data() + texte.size()) return 1;
  return n < 1 ? 1 : n;
}

}  // namespace

Reponse journal(Contexte& ctx) {
  Cabinet cabinet = cabinet_courant(ctx);
  nlohmann::json filtres = nlohmann::json::object();
  for (const char* cle : {"utilisateur", "action", "du", "au"}) filtres[cle] = comptes::sans_blancs(ctx.req.args.valeur(cle));
  Selection s = selection(ctx, cabinet.id, filtres);
  if (ctx.req.args.valeur("format") == "csv") return export_csv(ctx, s);

  auto& c = ctx.central();
  int64_t page_demandee = numero_page(ctx.req.args.valeur("page"));
  int64_t total = c.scalaire<int64_t>("SELECT COUNT(*) FROM journal_audit WHERE " + s.where, s.params);
  int64_t pages = (total + PAR_PAGE - 1) / PAR_PAGE;
  nlohmann::json lignes = nlohmann::json::array();
  for (const auto& l : entrees(ctx, s, PAR_PAGE, (page_demandee - 1) * PAR_PAGE))
    lignes.push_back({{"date", date_heure(l)},
                      {"email", texte(l, 2)},
                      {"action", texte(l, 3)},
                      {"libelle", journal_audit::libelle(texte(l, 3))},
                      {"cible", texte(l, 4)},
                      {"details", texte(l, 5)},
                      {"ip", texte(l, 6)},
                      {"navigateur", texte(l, 7)}});

  nlohmann::json emails = nlohmann::json::array();
  for (const auto& l : c.lignes("SELECT DISTINCT email FROM journal_audit WHERE cabinet_id = ? AND email IS NOT NULL "
                                "ORDER BY email",
                                {cabinet.id})) {
    std::string e = l.get<std::string>(0);
    emails.push_back({{"email", e}, {"choisi", e == filtres["utilisateur"]}});
  }
  nlohmann::json actions = nlohmann::json::array();
  for (const auto& a : journal_audit::ACTIONS)
    actions.push_back({{"code", a.code}, {"libelle", a.libelle}, {"choisi", filtres["action"] == a.code}});

  // The filters again in the links of the neighbouring pages.
  std::string requete;
  for (auto& [cle, v] : filtres.items())
    if (!v.get<std::string>().empty()) requete += "&" + cle + "=" + web::encoder_url(v.get<std::string>());
  auto lien = [&](int64_t n) { return "?page=" + std::to_string(n) + requete; };
  nlohmann::json pagination = {{"page", page_demandee},
                               {"pages", pages},
                               {"total", total},
                               {"precedente", page_demandee > 1 ? nlohmann::json(lien(page_demandee - 1)) : nullptr},
                               {"suivante", page_demandee < pages ? nlohmann::json(lien(page_demandee + 1)) : nullptr},
                               {"entrees", lignes}};
  return page(ctx, "admin/journal.html",
              {{"cabinet", {{"nom_cabinet", cabinet.nom_cabinet}}},
               {"pagination", pagination},
               {"filtres", filtres},
               {"emails", emails},
               {"actions", actions},
               {"duree_jours", journal_audit::DUREE_CONSERVATION.count()},
               {"url_csv", "?format=csv" + requete}},
              "Journal d'audit");
}

}  // namespace sorvane::routes::admin
