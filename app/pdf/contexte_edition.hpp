// What every edition (PDF or workbook) shows of its cabinet, société and fiscal year, as plain
// records that the caller fills from its request, and the two rules both house styles share: the
// cabinet's edition colour and the number of decimals of the société's currency.
// Header-only, so that the PDF and the workbook engines use it without depending on each other.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::edition {

struct CabinetEdition {
  std::string nom_cabinet;
  std::string adresse;            // may hold line breaks
  std::string logo;               // stored path of the logo, relative to the upload folder ("" = none)
  std::optional<std::string> logo_local;               // the local file of that logo, or none when refused
  std::optional<std::string> dossier_logo_a_nettoyer;  // temporary folder holding that copy, deleted after use
  std::string couleur_editions;   // meant as "#rrggbb"
};

struct SocieteEdition {
  std::string raison_sociale;
  std::string forme_juridique;
  std::string ifu;
  std::string adresse;            // may hold line breaks
  std::string devise = "XOF";
};

// The period that the header line names: "<libelle> du <début> au <fin>".
struct ExerciceEdition {
  std::chrono::year_month_day date_debut;
  std::chrono::year_month_day date_fin;
  std::string libelle = "Exercice";  // "Période" for dates that are not one whole fiscal year
};

inline const std::string COULEUR_DEFAUT = "#1a365d";
inline const std::vector<std::string> DEVISES_SANS_DECIMALES = {"XOF", "XAF", "XPF", "JPY", "KRW",
                                                                "RWF", "DJF", "GNF", "KMF", "BIF"};

// The cabinet's edition colour, "#" and six lower-case hex digits: its `couleur_editions` trimmed
// and lower-cased when it has exactly that shape, else COULEUR_DEFAUT (also for no cabinet).
inline std::string couleur_hex(const CabinetEdition* cabinet) {
  std::string c = cabinet ? cabinet->couleur_editions : std::string();
  auto blanc = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  while (!c.empty() && blanc(c.back())) c.pop_back();
  size_t a = 0;
  while (a < c.size() && blanc(c[a])) ++a;
  c.erase(0, a);
  for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (c.size() != 7 || c[0] != '#') return COULEUR_DEFAUT;
  for (size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(c[i]))) return COULEUR_DEFAUT;
  return c;
}

// 0 for the currencies written without decimals (XOF, XAF, JPY…; compared upper-cased, not
// trimmed), 2 otherwise; a missing société or currency counts as XOF.
inline int decimales_devise(const SocieteEdition* societe) {
  std::string code = societe && !societe->devise.empty() ? societe->devise : "XOF";
  for (auto& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return std::find(DEVISES_SANS_DECIMALES.begin(), DEVISES_SANS_DECIMALES.end(), code) !=
                 DEVISES_SANS_DECIMALES.end()
             ? 0
             : 2;
}

inline std::string date_fr(const std::chrono::year_month_day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

// Today's date as dd/mm/yyyy (local time), the edition date of both house styles.
inline std::string date_du_jour() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
  return buf;
}

}  // namespace sorvane::edition
