// Read-only consultation of another société of the cabinet, in a window of its own, while the
// société open for writing goes on undisturbed. A consultation is named by a token kept on the
// server, bound to the user, the société and an expiry, and checked at every use together with
// the user's right on that société. The session reads the société so that the database itself
// refuses every write: on the desktop its file opened read-only, on-line a connection of its own
// whose transaction is read only and carries the consulted société of the user's cabinet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/db/connexion.hpp"
#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane {

class AccesLectureSeuleRefuse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The SQLite file at `chemin` as a path that opens it read-only (after "sqlite:///"); the
// characters that a URI gives a meaning to are escaped.
std::string uri_lecture_seule(const std::string& chemin);

// Lifetime of a consultation token.
inline constexpr int DUREE_CONSULTATION_HEURES = 8;

// A new token for the logged-in user on `registry`. Refuses the société open for writing in
// this session, and a société the user may not open. Commits the token.
std::string ouvrir_consultation(web::Contexte& ctx, const SocieteRegistry& registry);
// The refresh button: the session reads live data, so there is nothing to do.
void actualiser_consultation(web::Contexte& ctx, const SocieteRegistry& registry, const std::string& token);
// Closing the window: the token is forgotten.
void fermer_consultation(web::Contexte& ctx, const std::string& token);

// A read-only connection on the consulted société, closed (its transaction rolled back) with
// this object.
class SessionLectureSeule {
 public:
  SessionLectureSeule(std::shared_ptr<db::Base> base, db::Emprunt emprunt)
      : base_(std::move(base)), emprunt_(std::move(emprunt)) {}
  ~SessionLectureSeule();
  SessionLectureSeule(const SessionLectureSeule&) = delete;
  SessionLectureSeule& operator=(const SessionLectureSeule&) = delete;
  db::Connexion& connexion() { return *emprunt_; }

 private:
  std::shared_ptr<db::Base> base_;
  db::Emprunt emprunt_;
};

// Opens the session after checking the token (user, société, expiry) and the user's right.
// AccesLectureSeuleRefuse: "Fichier de la société introuvable pour la consultation." (desktop),
// "La société externe n'est pas accessible dans ce cabinet." (on-line).
std::unique_ptr<SessionLectureSeule> session_lecture_seule(web::Contexte& ctx, const SocieteRegistry& registry,
                                                           const std::string& token);

// The module keys blocked for the logged-in user on société `registry`, read without entering it
// (neither its lock nor the request's binding): through a read-only session as above. None when
// the user may not open it or its rows cannot be read.
std::optional<std::set<std::string>> blocages_sans_entree(web::Contexte& ctx, const SocieteRegistry& registry);

// Removes the folder "consultation_externe" of the data folder when one is left there.
void nettoyer_fantomes_orphelins(const std::string& local_data_dir);

}  // namespace sorvane
