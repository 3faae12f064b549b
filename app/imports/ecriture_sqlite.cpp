#include "app/imports/ecriture_sqlite.hpp"

#include <utility>

#include "app/models_societe/ecritures.hpp"

namespace sorvane::imports {

EcrituresEnFond::EcrituresEnFond() {
  fil_ = std::thread([this] {
    std::unique_lock garde(verrou_);
    for (;;) {
      change_.wait(garde, [&] { return arret_ || !file_.empty(); });
      if (arret_) return;
      auto ecriture = std::move(file_.front());
      file_.pop_front();
      occupe_ = true;
      garde.unlock();
      std::exception_ptr erreur;
      try {
        ecriture();
      } catch (...) {
        erreur = std::current_exception();
      }
      garde.lock();
      occupe_ = false;
      if (erreur) {
        erreur_ = erreur;
        file_.clear();
      }
      change_.notify_all();
    }
  });
}

EcrituresEnFond::~EcrituresEnFond() {
  {
    std::unique_lock garde(verrou_);
    file_.clear();
    arret_ = true;
  }
  change_.notify_all();
  fil_.join();
}

void EcrituresEnFond::relancer_erreur() {
  if (erreur_) std::rethrow_exception(std::exchange(erreur_, nullptr));
}

void EcrituresEnFond::confier(std::function<void()> ecriture) {
  std::unique_lock garde(verrou_);
  change_.wait(garde, [&] { return erreur_ || file_.empty(); });
  relancer_erreur();
  file_.push_back(std::move(ecriture));
  change_.notify_all();
}

void EcrituresEnFond::attendre() {
  std::unique_lock garde(verrou_);
  change_.wait(garde, [&] { return erreur_ || (file_.empty() && !occupe_); });
  relancer_erreur();
}

NumerotationSuspendue::NumerotationSuspendue(db::Connexion& c) : c_(c) {
  c.executer("DROP TRIGGER IF EXISTS trg_ecriture_numero");
}

void NumerotationSuspendue::terminer() {
  if (std::exchange(termine_, true)) return;
  for (const auto& ddl : declencheurs_numero(db::Dialecte::SQLite)) c_.executer(ddl);
}

}  // namespace sorvane::imports
