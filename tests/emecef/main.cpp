// The local e-MECeF service, alone: emulateur_emecef JETON [DOSSIER]. Prints its address and the
// certificate to trust (SORVANE_EMECEF_URL_TEST / SORVANE_EMECEF_CA), serves until interrupted.
#include <csignal>
#include <iostream>

#include "tests/emecef/emulateur.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage : emulateur_emecef JETON [DOSSIER]" << std::endl;
    return 2;
  }
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);
  sorvane::test::EmulateurEmecef e(argv[1], argc > 2 ? argv[2] : "/tmp");
  std::cout << "SORVANE_EMECEF_URL_TEST=" << e.adresse() << "\nSORVANE_EMECEF_URL_PRODUCTION=" << e.adresse()
            << "\nSORVANE_EMECEF_CA=" << e.ca() << std::endl;
  int recu = 0;
  sigwait(&signaux, &recu);
  return 0;
}
