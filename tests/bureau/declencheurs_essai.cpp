// The window tests' triggers, linked into desktop_app_essai only: SIGUSR1 asks for the restart as
// a local reset does; SIGUSR2 runs the script of the file SORVANE_TEST_SCRIPT names in the main
// window, as one of its pages would (in the focused one when it starts with //fenetre-active); SIGWINCH has the windows expect another proof than the one
// the server sends, so that its answers are those of a server that is not this process's own, and
// the next one gives them the server's proof back.
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "desktop/declencheurs.hpp"
#include "desktop/fenetres_gtk.hpp"
#include "desktop/pont.hpp"

namespace sorvane::bureau {

namespace {

struct Declencheurs {
  Bureau* b;
  FenetresGtk* fenetres;
};

}  // namespace

void installer_declencheurs(Bureau& b, FenetresGtk& fenetres) {
  static Declencheurs d{&b, &fenetres};
  g_unix_signal_add(SIGUSR1, [](gpointer p) -> gboolean {
    Bureau* b = static_cast<Declencheurs*>(p)->b;
    std::thread([b] { demander_redemarrage(*b); }).detach();
    return G_SOURCE_CONTINUE;
  }, &d);
  g_unix_signal_add(SIGUSR2, [](gpointer p) -> gboolean {
    auto* e = static_cast<Declencheurs*>(p);
    const char* chemin = std::getenv("SORVANE_TEST_SCRIPT");
    std::ifstream f(chemin ? chemin : "");
    std::stringstream code;
    code << f.rdbuf();
    // A script that starts with this mark runs in the focused window instead (a document window
    // has no bridge to be reached by).
    const std::string texte = code.str();
    if (texte.rfind("//fenetre-active", 0) == 0) {
      if (auto id = fenetre_active(*e->b)) e->fenetres->evaluer_js(*id, texte);
    } else if (IdFenetre id = e->b->fenetre_globale) {
      e->fenetres->evaluer_js(id, texte);
    }
    return G_SOURCE_CONTINUE;
  }, &d);
  // Read on this same main loop by the windows' decisions; the server keeps the proof it was given.
  // The next SIGWINCH gives the windows the server's proof back.
  g_unix_signal_add(SIGWINCH, [](gpointer p) -> gboolean {
    static std::string vraie;
    auto& preuve = static_cast<Declencheurs*>(p)->b->preuve_serveur;
    if (vraie.empty()) {
      vraie = std::exchange(preuve, "preuve-que-le-serveur-ne-connait-pas");
    } else {
      preuve = std::exchange(vraie, std::string());
    }
    return G_SOURCE_CONTINUE;
  }, &d);
}

}  // namespace sorvane::bureau
