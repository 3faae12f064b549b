// The pre-filled notes to the financial statements of one fiscal year: an HTML text the user
// edits in the booklet page and the booklet export turns into PDF. Generation only reads the
// books; storing the result is the callers' work.
//
// The document is an HTML fragment (h2, h3, h4, p, ul and table elements only): a centred
// head, then sixteen numbered sections in the SYSCOHADA order, the tables filled from the
// figures of chiffres.hpp. Texts of the société's records put into it (raison sociale, partner
// names and qualities) are HTML-escaped, their line feeds becoming <br>. Amounts are written by
// `fmt`. Reads the company connection only; commits nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/connexion.hpp"
#include "app/models_societe/societe.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::plaquette {

// The notes' model for the société and fiscal year, read on the company connection `c`: the
// empty text when the société does not exist; the model without data (`modele_annexe_vide`)
// when `exercice_id` names none of the société's fiscal years (0 included). When the income
// statement cannot be computed, the error is logged ("app", error level) and the notes are
// written as for a zero statement. Other failures (database) throw to the caller.
std::string generer_modele_annexe(db::Connexion& c, int64_t societe_id, int64_t exercice_id);

// The model without data: the title, the société's name and a sentence asking for a fiscal year.
std::string modele_annexe_vide(const Societe& societe);

// Amount text of the notes: two decimals, no-break spaces between groups of three digits, a
// decimal comma (1234567.891 → "1 234 567,89", -0.004 → "-0,00"); "-" for an absent value or a
// text that does not read as a number ("12.5" reads as 12,50).
std::string fmt(Montant v);
std::string fmt(double v);
std::string fmt(long long v);
inline std::string fmt(int v) { return fmt(static_cast<long long>(v)); }
inline std::string fmt(long v) { return fmt(static_cast<long long>(v)); }
std::string fmt(std::string_view texte);
inline std::string fmt(const char* texte) { return texte ? fmt(std::string_view(texte)) : "-"; }
template <class T>
std::string fmt(const std::optional<T>& v) {
  return v ? fmt(*v) : "-";
}

// A body cell holding fmt(v), and the same in bold.
inline constexpr std::string_view STYLE_TD = "border:1px solid #ddd;padding:4px;";
template <class T>
std::string td(const T& v) {
  return "<td style=\"" + std::string(STYLE_TD) + "\">" + fmt(v) + "</td>";
}
template <class T>
std::string td_b(const T& v) {
  return "<td style=\"" + std::string(STYLE_TD) + "\"><strong>" + fmt(v) + "</strong></td>";
}

// The length of a period, both days included: "12 mois", "18 mois", "9 mois et 17 jours",
// "20 jours" (a month counted from a day to the same day of the next month, or to that
// month's last day when it is shorter).
std::string duree_periode(std::chrono::year_month_day debut, std::chrono::year_month_day fin);

}  // namespace sorvane::plaquette
