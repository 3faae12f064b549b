// The check of the sales that stand without their entry: a confirmed invoice whose posting was
// lost (an older version stopped between its two steps, a database edited by hand) is posted
// once, in every société the process serves, at start-up and then every hour.
#pragma once

namespace sorvane {

struct SorvaneApp;

namespace controle_ventes {

// One pass: on the desktop each société file of the registry (an older file is brought to this
// version first, as its first opening would; a large one is left to that opening); on-line every
// cabinet's sociétés, each on a connection that carries its tenant. Each sale is posted at most
// once whatever runs at the same time (comptabiliser_ventes_en_attente). A société that fails is
// logged and the others are checked; never throws. Returns the sales posted.
int controler(SorvaneApp& app);

// Starts the loop that runs `controler` at once and then every hour. The application owns it
// and stops it when destroyed.
void demarrer(SorvaneApp& app);

}  // namespace controle_ventes
}  // namespace sorvane
