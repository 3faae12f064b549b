// The server program: builds the application and serves it on the loopback address.
//   sorvane [--port N] [--hote ADRESSE]
// The data folder comes from LOCAL_DATA_DIR; the secret key from SECRET_KEY.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/journal.hpp"
#include "app/web/serveur.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> commande(argv, argv + argc);
  std::string hote = "127.0.0.1";
  int port = 58734;
  for (std::size_t i = 1; i < commande.size(); ++i) {
    if (commande[i] == "--port" && i + 1 < commande.size()) port = std::atoi(commande[++i].c_str());
    else if (commande[i] == "--hote" && i + 1 < commande.size()) hote = commande[++i];
  }
  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);
  try {
    auto app = sorvane::create_app(std::nullopt, nlohmann::json::object(), commande);
    sorvane::web::Serveur serveur(*app, hote, static_cast<uint16_t>(port));
    serveur.demarrer();
    sorvane::journal::info("sorvane", "Serveur prêt sur http://" + hote + ":" + std::to_string(serveur.port()));
    std::cout << "Sorvane écoute sur http://" << hote << ":" << serveur.port() << std::endl;
    int recu = 0;
    sigwait(&signaux, &recu);
    serveur.arreter();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Démarrage impossible : " << e.what() << std::endl;
    return 1;
  }
}
