// The windows of the desktop program on GTK 3 and WebKitGTK: every window carries the menu bar
// and a web view; all views share one persistent cookie store in the web view's own folder.
// Calls from other threads are handed to the GTK main thread and waited for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desktop/pont.hpp"

namespace sorvane::bureau {

class FenetresGtk : public Fenetres {
 public:
  // After gtk_init. `dossier_stockage`: the web view's cookies and storage, `dossier_cache`: its
  // cache (both created). `b` gives the menu actions their active window.
  FenetresGtk(Bureau& b, const std::string& dossier_stockage, const std::string& dossier_cache, bool debug);
  ~FenetresGtk() override;

  IdFenetre creer(const OptionsFenetre& options) override;
  void detruire(IdFenetre id) override;
  void charger_url(IdFenetre id, const std::string& url) override;
  void charger_html(IdFenetre id, const std::string& html) override;
  void evaluer_js(IdFenetre id, const std::string& code) override;
  void minimiser(IdFenetre id) override;
  void presenter(IdFenetre id) override;
  std::vector<IdFenetre> liste() override;
  std::optional<IdFenetre> active() override;
  std::optional<std::vector<std::string>> dialogue_enregistrer(IdFenetre id, const std::string& nom,
                                                               const std::string& dossier) override;
  std::optional<std::string> dialogue_dossier(IdFenetre id, const std::string& titre, const std::string& depart) override;
  void avertir(IdFenetre id, const std::string& titre, const std::string& texte) override;
  std::vector<std::pair<std::string, std::string>> cookies_serveur_local() override;

  // Run when the user closes window `id` itself (its close button), before it closes.
  void sur_fermeture_utilisateur(IdFenetre id, std::function<void()> f);
  // Run by "Quitter" and by the end signals, once, before every window closes.
  std::function<void()> sur_quitter;
  // Quits the application: `sur_quitter`, then every window closes and the loop ends.
  void quitter_application();
  // Runs the GTK main loop until the last window has closed.
  void boucle();

  struct Etat;

 private:
  std::unique_ptr<Etat> e_;
};

// The helper mode that shows a native dialog in a process of its own:
//   --dialogue erreur TITRE MESSAGE      one "OK" button
//   --dialogue emplacement SUGGERE       the first-launch choice; prints the picked parent folder
// Returns the process's exit status.
int dialogue_natif(int argc, char** argv);

}  // namespace sorvane::bureau
