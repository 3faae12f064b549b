#include "app/societes/consultation_externe.hpp"

#include <filesystem>

#include "app/cadre/application.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/societes/societe_session.hpp"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

const Utilisateur& utilisateur(web::Contexte& ctx) {
  if (!ctx.current_user) throw AccesLectureSeuleRefuse("Veuillez vous connecter pour accéder à cette page.");
  return *ctx.current_user;
}

void verifier_droit(web::Contexte& ctx, const SocieteRegistry& registry) {
  if (!peut_ouvrir_societe(ctx, utilisateur(ctx), registry))
    throw AccesLectureSeuleRefuse("Vous n'avez pas accès à cette société.");
}

// A read-only session on the société, the user's right checked by the caller.
std::unique_ptr<SessionLectureSeule> ouvrir_lecture_seule(web::Contexte& ctx, const SocieteRegistry& registry) {
  const auto& u = utilisateur(ctx);
  auto& app = app_de(ctx);
  if (app.en_ligne) {
    if (registry.cabinet_id != u.cabinet_id)
      throw AccesLectureSeuleRefuse("La société externe n'est pas accessible dans ce cabinet.");
    // A connection of its own: the request's, bound to the société open for writing, is not touched.
    auto emprunt = app.base_centrale->emprunter();
    emprunt->definir_contexte(db::ContexteLocataire{u.cabinet_id, registry.id});
    emprunt->commencer();
    emprunt->executer("SET TRANSACTION READ ONLY");
    return std::make_unique<SessionLectureSeule>(app.base_centrale, std::move(emprunt));
  }
  std::string chemin = Config::chemin_db_societe(ctx.app.config, registry.id);
  if (!fs::exists(chemin)) throw AccesLectureSeuleRefuse("Fichier de la société introuvable pour la consultation.");
  // A pool of its own, thrown away with the session, on the file opened read-only.
  auto base = db::Base::ouvrir("sqlite:///" + uri_lecture_seule(chemin), db::Base::Options{1, std::chrono::milliseconds(30000)});
  return std::make_unique<SessionLectureSeule>(base, base->emprunter());
}

}  // namespace

std::optional<std::set<std::string>> blocages_sans_entree(web::Contexte& ctx, const SocieteRegistry& registry) {
  if (!ctx.current_user) return std::nullopt;
  try {
    verifier_droit(ctx, registry);
    auto s = ouvrir_lecture_seule(ctx, registry);
    std::set<std::string> r;
    for (const auto& l : s->connexion().lignes(
             "SELECT module_cle FROM acces_modules_bloques WHERE societe_id = ? AND utilisateur_id = ?",
             {registry.id, ctx.current_user->id}))
      r.insert(l.get<std::string>(0));
    return r;
  } catch (const std::exception&) {
    // Whatever kept the file from being read (a right, a file of an older version, a migration
    // under way), the société's entry finds it and says it.
    return std::nullopt;
  }
}

std::string uri_lecture_seule(const std::string& chemin) { return db::uri_fichier_lecture_seule(chemin); }

std::string ouvrir_consultation(web::Contexte& ctx, const SocieteRegistry& registry) {
  const auto& u = utilisateur(ctx);
  if (societe_active_bindee(ctx) == registry.id || ctx.session.entier("societe_active_id") == registry.id)
    throw AccesLectureSeuleRefuse(
        "Cette société est actuellement ouverte en écriture sur ce poste -- utilisez la vue normale, pas la "
        "consultation externe.");
  verifier_droit(ctx, registry);
  JetonConsultation j;
  j.jeton = web::hex_aleatoire(16);
  j.cabinet_id = u.cabinet_id;
  j.utilisateur_id = u.id;
  j.societe_id = registry.id;
  j.expire_le = maintenant_utc() + std::chrono::hours(DUREE_CONSULTATION_HEURES);
  auto& c = ctx.central();
  c.executer("DELETE FROM jetons_consultation WHERE cabinet_id = ? AND expire_le < ?", {u.cabinet_id, maintenant_utc()});
  db::inserer(c, db::Portee::cabinet(u.cabinet_id), j);
  return j.jeton;
}

void actualiser_consultation(web::Contexte&, const SocieteRegistry&, const std::string&) {}

void fermer_consultation(web::Contexte& ctx, const std::string& token) {
  if (!ctx.current_user) return;
  ctx.central().executer("DELETE FROM jetons_consultation WHERE jeton = ? AND utilisateur_id = ? AND cabinet_id = ?",
                         {token, ctx.current_user->id, ctx.current_user->cabinet_id});
}

std::unique_ptr<SessionLectureSeule> session_lecture_seule(web::Contexte& ctx, const SocieteRegistry& registry,
                                                           const std::string& token) {
  const auto& u = utilisateur(ctx);
  auto jeton = db::premier<JetonConsultation>(ctx.central(), db::Portee::cabinet(u.cabinet_id), "jeton = ?", {token});
  if (!jeton || jeton->utilisateur_id != u.id || jeton->societe_id != registry.id || jeton->expire_le < maintenant_utc())
    throw AccesLectureSeuleRefuse("Cette consultation n'est plus valide. Rouvrez-la depuis la liste des sociétés.");
  verifier_droit(ctx, registry);
  return ouvrir_lecture_seule(ctx, registry);
}

SessionLectureSeule::~SessionLectureSeule() {
  try {
    if (emprunt_->en_transaction()) emprunt_->annuler();
  } catch (...) {
  }
}

void nettoyer_fantomes_orphelins(const std::string& local_data_dir) {
  std::error_code ec;
  fs::path d = fs::path(local_data_dir) / "consultation_externe";
  if (fs::exists(d, ec)) fs::remove_all(d, ec);
}

}  // namespace sorvane
