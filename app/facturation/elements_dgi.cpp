#include "app/facturation/elements_dgi.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/db/mapper.hpp"
#include "app/socle/horloge.hpp"

namespace sorvane::facturation {

namespace {

bool alphanumerique(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isalnum(ch); });
}

std::string majuscules(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// « 15/03/2024 à 10:00:00 », for a wall-clock time.
std::string date_heure(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const auto jour = floor<days>(t);
  const year_month_day d{jour};
  const hh_mm_ss hms{t - jour};
  char b[40];
  std::snprintf(b, sizeof b, "%02u/%02u/%04d à %02d:%02d:%02d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return b;
}

std::optional<long long> nombre(const std::string& s) {
  if (s.empty() || s.size() > 15 || !std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isdigit(ch); }))
    return std::nullopt;
  return std::stoll(s);
}

}  // namespace

std::string code_dgi_normalise(const std::string& code) {
  std::string r;
  for (char ch : code)
    if (ch != '-' && !std::isspace(static_cast<unsigned char>(ch))) r += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return r;
}

std::optional<std::pair<long long, long long>> lire_compteurs(const std::string& counters) {
  const auto espace = counters.find(' ');
  const auto barre = counters.find('/');
  if (espace == std::string::npos || barre == std::string::npos || barre > espace) return std::nullopt;
  auto n = nombre(counters.substr(0, barre));
  auto m = nombre(counters.substr(barre + 1, espace - barre - 1));
  if (!n || !m) return std::nullopt;
  return std::pair{*n, *m};
}

ResultatModele controler_elements_dgi(const ElementsLusDgi& e, const ConnusDgi& connus) {
  const std::string code = code_dgi_normalise(e.code);
  if (code.size() == 24 && alphanumerique(code) && connus.facture_du_code)
    return ResultatModele::refus("Code MECeF/DGI : ce code est déjà celui de la facture " + *connus.facture_du_code +
                                 " de cette société ; la DGI en donne un à chaque facture normalisée.");
  if (e.nim.size() <= 20 && alphanumerique(e.nim)) {
    if (!connus.nim)
      return ResultatModele::refus(
          "NIM : celui de la machine e-MECeF de la société n'est pas encore connu. Utilisez « Tester la connexion » "
          "dans les Paramètres de facturation, puis saisissez de nouveau les éléments.");
    if (majuscules(e.nim) != majuscules(*connus.nim))
      return ResultatModele::refus("NIM : « " + e.nim + " » n'est pas celui de la machine e-MECeF de la société (« " +
                                   *connus.nim + " »).");
  }
  if (auto compteurs = lire_compteurs(e.counters)) {
    const auto [du_document, total] = *compteurs;
    if (du_document > total)
      return ResultatModele::refus("Compteurs : le compteur de la facture (" + std::to_string(du_document) +
                                   ") ne peut pas dépasser le total de la machine (" + std::to_string(total) + ").");
    if (connus.total_max && total <= *connus.total_max)
      return ResultatModele::refus("Compteurs : le total « " + std::to_string(total) +
                                   " » doit dépasser celui de la facture " + connus.facture_du_total + " (« " +
                                   connus.compteurs_du_total +
                                   " ») : la DGI compte chaque facture normalisée après les précédentes.");
  }
  if (connus.confirmation_envoyee_le && e.date.ok()) {
    using namespace std::chrono;
    const sys_seconds dgi = sys_days(e.date) + e.heure.to_duration();
    const auto envoyee = floor<seconds>(horloge::heure_du_benin(*connus.confirmation_envoyee_le));
    if (dgi < envoyee - ECART_HORLOGES)
      return ResultatModele::refus("Date et heure : la DGI ne peut pas avoir normalisé la facture le " + date_heure(dgi) +
                                   ", avant l'envoi de sa confirmation le " + date_heure(envoyee) +
                                   " (heure du Bénin).");
  }
  return ResultatModele::reussi();
}

ResultatModele verifier_elements_dgi(db::Connexion& c, const db::Portee& p, const Facture& facture,
                                     const ParametresFacturation& parametres, const ElementsLusDgi& e) {
  ConnusDgi connus;
  if (parametres.emecef_nim && !parametres.emecef_nim->empty()) connus.nim = parametres.emecef_nim;
  connus.confirmation_envoyee_le = facture.emecef_confirmation_envoyee_le;
  const auto portee = p.clause(Facture::table());
  auto params = [&](db::Params debut) {
    for (const auto& v : portee.params) debut.push_back(v);
    return debut;
  };
  const std::string code = code_dgi_normalise(e.code);
  if (!code.empty())
    if (auto l = c.premiere("SELECT numero_interne FROM factures WHERE id <> ? AND emecef_code_dgi IS NOT NULL AND "
                            "UPPER(REPLACE(REPLACE(emecef_code_dgi, '-', ''), ' ', '')) = ? AND " +
                                portee.sql + " ORDER BY id LIMIT 1",
                            params({facture.id, code})))
      connus.facture_du_code = l->get<std::string>(0);
  if (connus.nim)
    for (const auto& l : c.lignes("SELECT numero_interne, emecef_counters FROM factures WHERE id <> ? AND "
                                  "emecef_counters IS NOT NULL AND UPPER(emecef_nim) = ? AND " +
                                      portee.sql,
                                  params({facture.id, majuscules(*connus.nim)}))) {
      const auto compteurs = l.get<std::string>(1);
      auto lus = lire_compteurs(compteurs);
      if (!lus || (connus.total_max && lus->second <= *connus.total_max)) continue;
      connus.total_max = lus->second;
      connus.facture_du_total = l.get<std::string>(0);
      connus.compteurs_du_total = compteurs;
    }
  return controler_elements_dgi(e, connus);
}

}  // namespace sorvane::facturation
