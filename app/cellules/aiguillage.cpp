#include "app/cellules/aiguillage.hpp"

#include <chrono>

#include "app/cadre/application.hpp"
#include "app/cellules/deplacement.hpp"
#include "app/db/connexion.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/models/central.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::cellules {

namespace {

// A cookie the proxy routes by, kept 30 days.
web::Cookie cookie_de_routage(SorvaneApp& app, const char* nom, std::string valeur) {
  web::Cookie c;
  c.nom = nom;
  c.valeur = std::move(valeur);
  c.max_age = int64_t{30} * 86400;
  c.http_only = true;
  c.secure = app.config.value("SESSION_COOKIE_SECURE", false);
  c.same_site = "Lax";
  return c;
}

web::Cookie cookie_de(SorvaneApp& app, const Annuaire& annuaire, const std::string& cellule) {
  return cookie_de_routage(app, COOKIE, annuaire.cookie_pour(cellule));
}

// Where the form cookie made during this request waits for the answer (among the request's rows
// read once, under a key no row takes).
constexpr const char* CLE_COOKIE_FORMULAIRE = "~cookie du formulaire";
constexpr const char* SEL_FORMULAIRE = "sorvane.formulaire-anonyme";

bool valeur_formulaire_valide(const std::string& v) {
  if (v.size() != 64) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string secret_formulaire(SorvaneApp& app) {
  std::string s = app.config.value("SECRET_KEY", "");
  if (s.empty()) throw std::runtime_error("SECRET_KEY manquante : jeton de formulaire impossible.");
  return s;
}

int64_t secondes_maintenant() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool pour_un_script(const web::Requete& req) {
  return req.est_xhr() || req.est_json() || req.entetes.valeur("Accept").find("application/json") != std::string::npos;
}

}  // namespace

web::Reponse vers_cellule(web::Contexte& ctx, const Cellule& cellule, const std::string& chemin) {
  auto& app = app_de(ctx);
  std::string cible = cellule.url + chemin;
  web::Reponse r;
  if (pour_un_script(ctx.req)) {
    r = web::Reponse::json({{"success", false},
                            {"error", "autre_cellule"},
                            {"message", "Votre cabinet est servi ailleurs : rechargez la page."},
                            {"url", cible}},
                           421);
  } else {
    r = web::Reponse::redirection(cible, 303);
  }
  r.cookies.push_back(cookie_de(app, *app.annuaire, cellule.nom));
  return r;
}

web::Reponse relayer_connexion(web::Contexte& ctx, const Cellule& cellule) {
  auto& app = app_de(ctx);
  auto r = web::Reponse::redirection(cellule.url + app.url_for("auth.login_local") + "?cellule=" + cellule.nom, 307);
  r.cookies.push_back(cookie_de(app, *app.annuaire, cellule.nom));
  return r;
}

bool connexion_relayee_ici(SorvaneApp& app, web::Contexte& ctx) {
  return app.annuaire && ctx.req.args.valeur("cellule") == app.annuaire->cellule();
}

bool formulaire_anonyme(SorvaneApp& app, const web::Contexte& ctx) {
  return app.annuaire && (ctx.endpoint == "auth.login_local" || ctx.endpoint == "auth.creer_cabinet_local");
}

std::string jeton_formulaire(SorvaneApp& app, web::Contexte& ctx) {
  auto& lus = etat_requete(ctx).lus;
  std::string valeur;
  if (auto it = lus.find(CLE_COOKIE_FORMULAIRE); it != lus.end()) {
    valeur = std::any_cast<std::string>(it->second.ligne);
  } else if (auto c = ctx.req.cookies.find(COOKIE_FORMULAIRE);
             c != ctx.req.cookies.end() && valeur_formulaire_valide(c->second)) {
    valeur = c->second;
  } else {
    valeur = web::hex_aleatoire(32);
    lus[CLE_COOKIE_FORMULAIRE] = EtatRequeteApp::Lu{0, valeur};
  }
  // Only a digest of the cookie goes into the page: the cookie itself stays out of reach of its scripts.
  return jetons::signer({{"c", jetons::sha256_hex(valeur)}}, secret_formulaire(app), SEL_FORMULAIRE,
                        secondes_maintenant());
}

std::optional<web::Reponse> verifier_formulaire_anonyme(SorvaneApp& app, web::Contexte& ctx) {
  const auto& m = ctx.req.methode;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS" || !formulaire_anonyme(app, ctx)) return std::nullopt;
  if (!app.config.value("WTF_CSRF_ENABLED", true)) return std::nullopt;
  std::string fourni = ctx.req.form.valeur("csrf_token");
  if (fourni.empty()) throw web::ErreurCSRF("The CSRF token is missing.");
  auto c = ctx.req.cookies.find(COOKIE_FORMULAIRE);
  if (c == ctx.req.cookies.end() || !valeur_formulaire_valide(c->second))
    throw web::ErreurCSRF("The form cookie is missing.");
  auto l = jetons::lire(fourni, secret_formulaire(app), SEL_FORMULAIRE, DUREE_JETON_FORMULAIRE, secondes_maintenant());
  if (l.etat == jetons::Etat::expire) throw web::ErreurCSRF("The CSRF token has expired.");
  if (!l.valide() || !l.charge.is_object() || !l.charge.contains("c") || !l.charge["c"].is_string() ||
      !jetons::egal_temps_constant(l.charge["c"].get<std::string>(), jetons::sha256_hex(c->second)))
    throw web::ErreurCSRF("The CSRF tokens do not match.");
  return std::nullopt;
}

std::optional<web::Reponse> verifier_cellule(SorvaneApp& app, web::Contexte& ctx) {
  if (!app.annuaire || !ctx.est_authentifie() || ctx.endpoint == "static") return std::nullopt;
  auto& annuaire = *app.annuaire;
  const int64_t cabinet = ctx.current_user->cabinet_id;
  auto routage = annuaire.routage_connu(cabinet);
  std::optional<Cabinet> ici;
  bool lu_ici = false;
  auto cabinet_ici = [&]() -> const std::optional<Cabinet>& {
    if (!lu_ici) ici = charger_une_fois<Cabinet>(ctx, ctx.central(), db::Portee::cabinet(cabinet), cabinet, true);
    lu_ici = true;
    return ici;
  };
  // A cabinet being moved away may have left already (its copy here going in slices): the
  // directory's word of now, not this process's of a moment ago.
  if (routage.connu && routage.cellule == annuaire.cellule() && cabinet_ici() && en_deplacement(*cabinet_ici()))
    if (auto frais = annuaire.routage_connu(cabinet, std::chrono::milliseconds(200), true); frais.connu) routage = frais;
  std::optional<std::string> cellule = routage.cellule;
  if (!routage.connu) {
    // The directory out of reach and this process never asked it for this cabinet (a process
    // started since, or another process's user): the cell's own database decides. A cabinet it
    // holds and that no move is taking away is this cell's; any other is not served without
    // the directory's word.
    const auto& c = cabinet_ici();
    if (!c || c->desactive_le || c->desactive_motif)
      throw db::ErreurBase("Annuaire injoignable : cellule du cabinet " + std::to_string(cabinet) + " inconnue ici",
                           "08006");
    cellule = annuaire.cellule();
  }
  if (cellule == annuaire.cellule()) {
    const auto& m = ctx.req.methode;
    if (m != "GET" && m != "HEAD" && m != "OPTIONS" && ctx.endpoint != "auth.logout") {
      // A cabinet being moved away reads, and writes nothing: refused here at once, and at the
      // commit of a write that began before the mark. A cabinet whose rows are no longer here
      // (its copy removed after a move this process has not heard of yet) writes nothing either.
      const auto& c = cabinet_ici();
      if (!c || en_deplacement(*c)) throw CabinetEnDeplacement();
      garder_ecritures(ctx, garde_du_cabinet(cabinet));
    }
    return std::nullopt;
  }
  if (cellule) {
    if (auto c = annuaire.cellule_connue(*cellule)) {
      // A page read goes on where it was; a form is not sent again elsewhere.
      std::string chemin = "/";
      if (ctx.req.methode == "GET") {
        chemin = web::encoder_url(ctx.req.chemin, true);
        if (!ctx.req.chaine_requete.empty()) chemin += "?" + ctx.req.chaine_requete;
      }
      return vers_cellule(ctx, *c, chemin);
    }
    // Known elsewhere, but not that cell's address: the directory is out of reach.
    throw db::ErreurBase("Annuaire injoignable : adresse de la cellule " + *cellule + " inconnue ici", "08006");
  }
  // A cabinet no cell holds (removed, or left by a restored cell) is served nowhere: the session
  // ends here.
  journal::warning("sorvane.cellules", "Cabinet " + std::to_string(cabinet) + " absent de l'annuaire sur la cellule " +
                                           annuaire.cellule() + " : requête refusée.");
  web::logout_user(ctx);
  ctx.session.vider();
  if (pour_un_script(ctx.req)) return web::Reponse::json({{"success", false}, {"error", "session_invalidee"}}, 401);
  web::flash(ctx, "Votre cabinet n'est pas servi ici. Reconnectez-vous.", "warning");
  return web::Reponse::redirection(ctx.app.url_for("auth.login_local"), 303);
}

void poser_cookie_cellule(SorvaneApp& app, web::Contexte& ctx, web::Reponse& rep) {
  if (!app.annuaire) return;
  if (ctx.est_authentifie() && ctx.current_user->cabinet_id > 0) {
    auto cle = app.annuaire->processus_pour(ctx.current_user->cabinet_id);
    if (auto it = ctx.req.cookies.find(COOKIE_PROCESSUS); it == ctx.req.cookies.end() || it->second != cle)
      rep.cookies.push_back(cookie_de_routage(app, COOKIE_PROCESSUS, std::move(cle)));
  }
  if (auto& lus = etat_requete(ctx).lus; lus.count(CLE_COOKIE_FORMULAIRE)) {
    web::Cookie f;
    f.nom = COOKIE_FORMULAIRE;
    f.valeur = std::any_cast<std::string>(lus[CLE_COOKIE_FORMULAIRE].ligne);
    f.http_only = true;
    f.secure = app.config.value("SESSION_COOKIE_SECURE", false);
    f.same_site = "Lax";
    rep.cookies.push_back(f);
  }
  for (const auto& c : rep.cookies)
    if (c.nom == COOKIE) return;
  if (auto it = ctx.req.cookies.find(COOKIE);
      it != ctx.req.cookies.end() && app.annuaire->cellule_du_cookie(it->second) == app.annuaire->cellule())
    return;
  rep.cookies.push_back(cookie_de(app, *app.annuaire, app.annuaire->cellule()));
}

}  // namespace sorvane::cellules
