#include "app/cadre/erreurs.hpp"
#include "app/cellules/deplacement.hpp"

#include <cerrno>
#include <ctime>
#include <map>
#include <system_error>

#include <openssl/rand.h>

#include "app/cadre/application.hpp"
#include "app/cadre/idempotence.hpp"
#include "app/db/connexion.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/models_societe/validation.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/reinit_mdp.hpp"

namespace sorvane::erreurs {

namespace {

const std::map<int, std::pair<std::string, std::string>>& messages() {
  static const std::map<int, std::pair<std::string, std::string>> m{
      {400, {"Demande invalide", "La demande n'a pas pu être traitée. Réessayez, ou revenez à la page précédente."}},
      {401, {"Connexion requise", "Votre session a expiré. Reconnectez-vous pour continuer."}},
      {403, {"Accès refusé", "Vous n'avez pas accès à cette page avec votre compte."}},
      {404, {"Page introuvable", "Cette page n'existe pas ou n'est plus disponible."}},
      {405, {"Action non autorisée", "Cette action n'est pas possible depuis cette page. Revenez en arrière et réessayez."}},
      {408, {"Délai dépassé", "La demande a pris trop de temps. Réessayez."}},
      {413, {"Fichier trop volumineux", "Le fichier envoyé dépasse la taille autorisée. Réduisez-le puis réessayez."}},
      {429, {"Trop de demandes", "Trop de demandes en peu de temps. Patientez quelques secondes puis réessayez."}},
      {500, {"Une erreur est survenue",
             "Une erreur inattendue s'est produite. Elle a été enregistrée ; réessayez dans un instant ou revenez à la "
             "page précédente."}},
      {507, {"Disque plein", MESSAGE_DISQUE_PLEIN}},
      {502, {"Service momentanément indisponible", "Le service n'a pas répondu correctement. Réessayez dans un instant."}},
      {503, {"Service momentanément indisponible",
             "Le service est momentanément indisponible. Vérifiez votre connexion puis réessayez."}},
      {504, {"Délai dépassé", "Le service a mis trop de temps à répondre. Réessayez dans un instant."}},
  };
  return m;
}

std::string url_accueil(web::Contexte& ctx) {
  try {
    return ctx.app.url_for("auth.index");
  } catch (...) {
    return "/";
  }
}

// The path for the log: no query string, and the segments that carry a token hidden.
std::string chemin_journalise(const web::Requete& req) {
  std::string r;
  std::size_t debut = 1;
  const std::string& c = req.chemin;
  r = "/";
  while (debut <= c.size()) {
    auto fin = c.find('/', debut);
    if (fin == std::string::npos) fin = c.size();
    std::string seg = c.substr(debut, fin - debut);
    bool jeton = seg.size() >= 20 && seg.find_first_not_of(
        "0123456789abcdefABCDEFghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ-_.") == std::string::npos &&
        seg.find_first_of("0123456789") != std::string::npos;
    r += jeton ? "[masqué]" : seg;
    if (fin < c.size()) r += "/";
    debut = fin + 1;
  }
  return r;
}

web::Reponse page_minimale(int code, const std::string& titre, const std::string& message) {
  std::string t = web::echapper_html(titre), m = web::echapper_html(message);
  return web::Reponse::html(
      "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + t +
          "</title></head><body style=\"font-family:system-ui;text-align:center;padding:3rem\"><h1>" + t + "</h1><p>" +
          m + "</p><button onclick=\"location.reload()\">Réessayer</button> "
              "<button onclick=\"history.back()\">Retour</button></body></html>",
      code);
}

web::Reponse erreur_inattendue(web::Contexte& ctx, const std::exception& e, int statut) {
  annuler_transactions(ctx);
  // A cabinet being moved to another cell: read only until it is there, nothing written.
  if (dynamic_cast<const cellules::CabinetEnDeplacement*>(&e))
    return reponse(ctx, 503, std::nullopt, std::string(cellules::MESSAGE_DEPLACEMENT));
  // A write in a locked month, refused by the database's triggers on a path that did not ask
  // first: the user's refusal, nothing written, no fault of the program.
  if (auto b = dynamic_cast<const db::ErreurBase*>(&e))
    if (auto refus = b->refus_periode()) return reponse(ctx, 409, std::nullopt, *refus);
  if (auto b = dynamic_cast<const db::ErreurBase*>(&e); b && b->issue_inconnue()) {
    // A keyed request knows: its key was written in the transaction whose COMMIT was lost.
    auto lue = idempotence::issue_apres_coupure(ctx);
    if (lue.issue == idempotence::Issue::enregistree) return reponse_enregistree_malgre_coupure(ctx, lue.reference);
    if (lue.issue == idempotence::Issue::non_enregistree) return reponse_non_enregistree(ctx, e);
    return reponse_issue_inconnue(ctx, e);
  }
  // A validated entry stays as it is, whichever path tried to change it (the program's guard or
  // the database's triggers): the user reads how to correct it, nothing was written.
  if (est_refus_ecriture_validee(e)) {
    const int64_t id = ecriture_du_refus(e);
    const auto sid = ctx.session.entier("societe_id");
    std::string url;
    if (id > 0 && sid && ctx.app.a_endpoint("validation.corriger"))
      url = ctx.app.url_for("validation.corriger", {{"societe_id", std::to_string(*sid)}, {"ecriture_id", std::to_string(id)}});
    if (!veut_du_html(ctx.req)) {
      nlohmann::json corps{{"success", false}, {"error", "ecriture_validee"}, {"message", MESSAGE_ECRITURE_VALIDEE}};
      if (!url.empty()) {
        corps["url_contre_passer"] = url;
        corps["morceaux"] = {{{"texte", std::string(MESSAGE_ECRITURE_VALIDEE) + " "}}, {{"texte", "Contre-passer"}, {"url", url}}};
      }
      return web::Reponse::json(corps, 409);
    }
    if (url.empty()) return reponse(ctx, 409, std::nullopt, std::string(MESSAGE_ECRITURE_VALIDEE));
    web::flash(ctx, MESSAGE_ECRITURE_VALIDEE, "danger");
    return web::Reponse::redirection(url);
  }
  std::string ref = nouvelle_reference();
  // A full disk or an unreachable database is the machine's state, not a fault of the program:
  // the user is told what to do, and the log keeps one line.
  // A société read only for a full disk refuses the write itself, with the full disk's answer.
  auto b = dynamic_cast<const db::ErreurBase*>(&e);
  const bool plein = disque_plein(e) || (b && b->ecriture_sur_lecture_seule() && societe_liee_en_lecture_seule(ctx));
  if (plein || base_injoignable(e)) {
    journal::warning("app", std::string(plein ? "Disque plein" : "Base de données injoignable") + " [réf. " + ref +
                                "] sur " + ctx.req.methode + " " + chemin_journalise(ctx.req) + " : " + e.what());
    // On-line the full disk is the server's, which the user cannot free: the service is unavailable.
    if (plein && !app_de(ctx).en_ligne) return reponse(ctx, 507, ref);
    if (!plein && app_de(ctx).annuaire && veut_du_html(ctx.req)) {
      auto r = web::Reponse::html(PAGE_CELLULE_INDISPONIBLE, 503);
      r.entetes.fixer("Cache-Control", "no-store");
      return r;
    }
    return reponse(ctx, 503, ref, std::string(MESSAGE_BASE_INJOIGNABLE));
  }
  journal::exception("app", "Erreur " + journal::nom_classe(e) + " [réf. " + ref + "] sur " + ctx.req.methode + " " +
                                chemin_journalise(ctx.req),
                     e);
  return reponse(ctx, statut, ref);
}

}  // namespace

web::Reponse reponse_issue_inconnue(web::Contexte& ctx, const std::exception& e, const std::string& message) {
  annuler_transactions(ctx);
  std::string ref = nouvelle_reference();
  journal::warning("app", "Issue inconnue d'un enregistrement [réf. " + ref + "] sur " + ctx.req.methode + " " +
                              chemin_journalise(ctx.req) + " : " + e.what());
  return reponse(ctx, 503, ref, message);
}

web::Reponse reponse_non_enregistree(web::Contexte& ctx, const std::exception& e, const std::string& message) {
  annuler_transactions(ctx);
  std::string ref = nouvelle_reference();
  journal::warning("app", "Enregistrement perdu avec la connexion, non validé [réf. " + ref + "] sur " +
                              ctx.req.methode + " " + chemin_journalise(ctx.req) + " : " + e.what());
  return reponse(ctx, 503, ref, message);
}

web::Reponse reponse_enregistree_malgre_coupure(web::Contexte& ctx, const std::string& reference) {
  annuler_transactions(ctx);
  std::string message = reference.empty() ? "La demande a bien été enregistrée." : reference + " a bien été enregistrée.";
  journal::info("app", "Enregistrement validé malgré la connexion perdue sur " + ctx.req.methode + " " +
                           chemin_journalise(ctx.req));
  if (!veut_du_html(ctx.req))
    return web::Reponse::json({{"success", true}, {"deja_enregistre", true}, {"message", message}});
  web::flash(ctx, message, "success");
  return web::Reponse::redirection(url_accueil(ctx));
}

bool disque_plein(const std::exception& e) { return db::disque_plein(e); }

bool base_injoignable(const std::exception& e) {
  // Class 08: connection exceptions; 57P01..57P03: the server shuts down or is not ready yet.
  auto b = dynamic_cast<const db::ErreurBase*>(&e);
  if (!b) return false;
  return b->code.rfind("08", 0) == 0 || b->code == "57P01" || b->code == "57P02" || b->code == "57P03";
}

std::pair<std::string, std::string> titre_message(int code) {
  const auto& m = messages();
  auto it = m.find(code);
  if (it != m.end()) return it->second;
  return m.at(code >= 500 ? 500 : 400);
}

bool veut_du_html(const web::Requete& req) {
  if (req.est_xhr()) return false;
  return req.entetes.valeur("Accept").find("text/html") != std::string::npos;
}

std::string nouvelle_reference() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char heure[8];
  std::strftime(heure, sizeof heure, "%H%M%S", &tm);
  unsigned char o[2];
  if (RAND_bytes(o, 2) != 1) o[0] = o[1] = 0;
  char suffixe[6];
  std::snprintf(suffixe, sizeof suffixe, "%02X%02X", o[0], o[1]);
  return std::string(heure) + "-" + suffixe;
}

web::Reponse reponse(web::Contexte& ctx, int code, const std::optional<std::string>& reference,
                     const std::optional<std::string>& message) {
  auto [titre, defaut] = titre_message(code);
  std::string texte = message && !message->empty() ? *message : defaut;
  if (veut_du_html(ctx.req)) {
    try {
      nlohmann::json valeurs{{"code", code},
                             {"titre", titre},
                             {"message", texte},
                             {"reference", reference ? nlohmann::json(*reference) : nlohmann::json(nullptr)},
                             {"url_accueil", url_accueil(ctx)}};
      return web::Reponse::html(ctx.app.rendre(ctx, "erreur.html", valeurs), code);
    } catch (const std::exception& e) {
      journal::exception("app", "Rendu de la page d'erreur impossible", e);
      return page_minimale(code, titre, texte);
    }
  }
  // Scripts and peers read the status in `error`; the page scripts show the sentence of `message`.
  return web::Reponse::json({{"success", false},
                             {"error", "http_" + std::to_string(code)},
                             {"message", texte},
                             {"reference", reference ? nlohmann::json(*reference) : nlohmann::json(nullptr)}},
                            code);
}

void installer(web::Application& app) {
  app.gestionnaire_csrf([](web::Contexte& ctx, const std::exception& e) {
    auto& c = static_cast<const web::ErreurCSRF&>(e);
    journal::warning("app", "Jeton CSRF refusé sur " + ctx.req.methode + " " + reinit_mdp::chemin_journalisable(ctx.req.chemin) + " : " + c.description());
    return reponse(ctx, 400, std::nullopt, std::string(MESSAGE_JETON_EXPIRE));
  });
  app.gestionnaire_http([](web::Contexte& ctx, const std::exception& e) {
    auto& h = static_cast<const web::HttpErreur&>(e);
    if (h.statut() >= 500) return erreur_inattendue(ctx, e, h.statut());
    return reponse(ctx, h.statut());
  });
  app.gestionnaire_exception([](web::Contexte& ctx, const std::exception& e) { return erreur_inattendue(ctx, e, 500); });
  app.gestionnaire_apres_reponse([](web::Contexte& ctx, const std::exception& e, const std::string& etape) {
    // What the view left open is of no use now, and would fail the next steps.
    annuler_transactions(ctx);
    journal::warning("app", "Échec après la réponse (" + etape + ") [réf. " + nouvelle_reference() + "] sur " +
                                ctx.req.methode + " " + chemin_journalise(ctx.req) + " : " + journal::nom_classe(e) +
                                " : " + e.what() + " ; la réponse de la vue est gardée");
  });
}

}  // namespace sorvane::erreurs
