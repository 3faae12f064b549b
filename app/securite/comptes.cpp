#include "app/securite/comptes.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/en_ligne/contexte.hpp"
#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/db/mapper.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/limites.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::comptes {

namespace {

bool est_blanc(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool en_ligne(web::Contexte& ctx) { return app_de(ctx).en_ligne; }

std::string deux_chiffres(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

}  // namespace

const std::string& hash_factice() {
  static const std::string h = generer_hash_mot_de_passe(web::hex_aleatoire(16));
  return h;
}

std::string sans_blancs(std::string_view t) {
  std::size_t d = 0, f = t.size();
  while (d < f && est_blanc(static_cast<unsigned char>(t[d]))) ++d;
  while (f > d && est_blanc(static_cast<unsigned char>(t[f - 1]))) --f;
  return std::string(t.substr(d, f - d));
}

std::string normaliser_email(std::string_view email) {
  std::string e = sans_blancs(email);
  for (auto& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

std::size_t nombre_caracteres(std::string_view texte) {
  std::size_t n = 0;
  for (unsigned char c : texte)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string date_fr(db::Horodatage h) {
  auto jour = std::chrono::floor<std::chrono::days>(h);
  std::chrono::year_month_day ymd{jour};
  return deux_chiffres(static_cast<unsigned>(ymd.day())) + "/" + deux_chiffres(static_cast<unsigned>(ymd.month())) +
         "/" + std::to_string(static_cast<int>(ymd.year()));
}

std::string date_heure_fr(db::Horodatage h) {
  auto jour = std::chrono::floor<std::chrono::days>(h);
  std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(h - jour)};
  return date_fr(h) + " à " + deux_chiffres(static_cast<unsigned>(hms.hours().count())) + ":" +
         deux_chiffres(static_cast<unsigned>(hms.minutes().count()));
}

std::optional<Cabinet> premier_cabinet(db::Connexion& c) {
  return db::premier<Cabinet>(c, db::Portee::sans_filtre("cabinet du poste"), {}, {}, "id");
}

bool email_deja_pris(web::Contexte& ctx, const std::string& email, std::optional<int64_t> utilisateur_id) {
  if (!en_ligne(ctx)) return false;
  return !base_centrale::email_disponible(ctx.central(), normaliser_email(email), utilisateur_id);
}

std::optional<Cabinet> cabinet_de_l_email(web::Contexte& ctx, const std::string& email) {
  if (!en_ligne(ctx)) return std::nullopt;
  auto comptes = base_centrale::comptes_par_email(ctx.central(), normaliser_email(email));
  if (comptes.empty()) return std::nullopt;
  // The cabinet belongs to this request only: the session learns it when the login succeeds.
  int64_t cabinet_id = comptes.front().cabinet_id;
  base_centrale::choisir_cabinet(ctx, cabinet_id, false);
  return db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(cabinet_id), cabinet_id);
}

web::Reponse page_autonome(web::Contexte& ctx, const std::string& gabarit, nlohmann::json valeurs, int statut) {
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& m : web::messages_flash(ctx)) {
    std::string cat = m[0].get<std::string>();
    if (cat == "message" || cat.empty()) cat = "info";
    messages.push_back({{"categorie", cat}, {"message", m[1]}});
  }
  valeurs["messages"] = messages;
  return web::Reponse::html(ctx.app.rendre(ctx, gabarit, valeurs), statut);
}

web::Reponse afficher_code_recuperation(web::Contexte& ctx, const Utilisateur& utilisateur, const std::string& code,
                                        const std::string& retour_url) {
  auto r = page_autonome(ctx, "user/code_recuperation_local.html",
                         {{"utilisateur_id", utilisateur.id},
                          {"nom", utilisateur.nom_complet()},
                          {"de_nom", de(utilisateur.nom_complet())},
                          {"email", utilisateur.email},
                          {"code", code},
                          {"retour_url", retour_url}});
  r.entetes.fixer("Cache-Control", "no-store");
  r.entetes.fixer("Pragma", "no-cache");
  return r;
}

}  // namespace sorvane::comptes
