// The local e-MECeF service, alone, for a tester or a browser path:
//   emulateur_emecef --token JETON [--port N] [--dossier D]
// Prints its address and the certificate to trust (SORVANE_EMECEF_URL_TEST / SORVANE_EMECEF_CA),
// serves until interrupted; its switches are set through its control address (see --help).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/emecef/emulateur.hpp"

namespace {

// The stream is a parameter because the same text goes to stdout when help is asked for (exit 0)
// and to stderr after a usage error (exit 2).
void aide(std::ostream& o) {
  o << "usage : emulateur_emecef --token JETON [--port N] [--dossier DOSSIER]\n"
       "  --token JETON   le jeton attendu dans « Authorization: Bearer » (l'IFU répondu par info/status\n"
       "                  est celui que porte le jeton, s'il s'agit d'un JWT)\n"
       "  --port N        port d'écoute sur 127.0.0.1 (par défaut : choisi par le système)\n"
       "  --dossier D     où écrire le certificat (par défaut : /tmp)\n"
       "  --help          cette aide\n"
       "Affiche SORVANE_EMECEF_URL_TEST, SORVANE_EMECEF_URL_PRODUCTION et SORVANE_EMECEF_CA, puis sert\n"
       "jusqu'à SIGINT ou SIGTERM.\n\n"
    << sorvane::test::EmulateurEmecef::AIDE_CONTROLE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string jeton, dossier = "/tmp";
  // 0 leaves the choice of port to the system; it can only come from this default, since --port
  // refuses anything below 1.
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      aide(std::cout);
      return 0;
    }
    // An option in last position has no value and falls through to the error below. Otherwise the
    // next argument is taken as it stands, so "--token --port" makes "--port" the token.
    if ((a == "--token" || a == "--port" || a == "--dossier") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--token") jeton = v;
      else if (a == "--dossier") dossier = v;
      else {
        char* fin = nullptr;
        const long n = std::strtol(v.c_str(), &fin, 10);
        // *fin is non-zero when characters follow the number, as in "80a". A number too large for
        // long is clamped by strtol and so still fails the upper bound.
        if (v.empty() || *fin || n < 1 || n > 65535) {
          std::cerr << "emulateur_emecef : port invalide : " << v << "\n";
          return 2;
        }
        port = static_cast<int>(n);
      }
      continue;
    }
    std::cerr << "emulateur_emecef : option inconnue ou sans valeur : " << a << "\n\n";
    aide(std::cerr);
    return 2;
  }
  if (jeton.empty()) {
    std::cerr << "emulateur_emecef : --token est obligatoire\n\n";
    aide(std::cerr);
    return 2;
  }
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  // Blocked before the emulator is built, because threads inherit the mask of the thread that
  // starts them: SIGINT or SIGTERM then stays pending for sigwait instead of ending the process
  // without running destructors.
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);
  try {
    sorvane::test::EmulateurEmecef e(jeton, dossier, port);
    // std::endl flushes, which matters because the program then sleeps in sigwait: a reader on a
    // pipe would otherwise wait for the addresses.
    std::cout << "SORVANE_EMECEF_URL_TEST=" << e.adresse() << "\nSORVANE_EMECEF_URL_PRODUCTION=" << e.adresse()
              << "\nSORVANE_EMECEF_CA=" << e.ca() << std::endl;
    int recu = 0;
    sigwait(&signaux, &recu);
  } catch (const std::exception& ex) {
    std::cerr << "emulateur_emecef : démarrage impossible : " << ex.what() << "\n";
    return 1;
  }
  return 0;
}
