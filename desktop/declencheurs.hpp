// What a build of the desktop program may add to its main loop once the main window exists. The
// program users run adds nothing (desktop/declencheurs.cpp); the window tests build the program
// with their own definition (tests/bureau/declencheurs_essai.cpp), which is never installed nor
// packaged. Called once, on the GTK main thread; `b` and `fenetres` outlive the loop.
#pragma once

namespace sorvane::bureau {

struct Bureau;
class FenetresGtk;

void installer_declencheurs(Bureau& b, FenetresGtk& fenetres);

}  // namespace sorvane::bureau
