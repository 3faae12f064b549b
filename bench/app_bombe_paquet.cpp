// A cabinet package carrying a zip bomb, sent with a wrong password to a desktop's import page:
//
//   bench_app_bombe_paquet [Mio]
//
// builds a real package (one cabinet, its administrator) and adds a member of <Mio> MiB of zeros
// (default 1024), then prints, for the former reading (the whole package inflated, then the
// credentials checked) and for the import page as it is, the time taken and the bytes written.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/socle/config.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "tests/app/bascule/bombe_zip.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

void afficher(const char* quoi, std::chrono::steady_clock::time_point debut, std::uint64_t avant, const std::string& issue) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  const double mio = static_cast<double>(test::octets_ecrits() - avant) / (1 << 20);
  std::printf("%-46s %8.2f s %10.1f Mio écrits   %s\n", quoi, s, mio, issue.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mio = argc > 1 ? std::stoull(argv[1]) : 1024;
  test::AppTest source;
  int64_t cabinet = source.creer_cabinet("Cabinet Bombe");
  int64_t admin = source.creer_utilisateur(cabinet, "admin@bombe.bj", true);
  source.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe("secret"), admin});
  DossierTemporaire travail(fs::temp_directory_path().string(), "banc_bombe_");
  auto& cfg = source.app->config;
  const fs::path paquet = paquet_cabinet::construire_paquet(
      {cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10), cfg["UPLOAD_FOLDER"].get<std::string>(),
       cfg["LOCAL_DATA_DIR"].get<std::string>(), [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }},
      travail.chemin());
  test::ajouter_zeros(paquet.string(), "uploads/zeros.bin", mio << 20);
  std::ifstream lu(paquet, std::ios::binary);
  const std::string archive(std::istreambuf_iterator<char>(lu), {});
  std::printf("paquet de %.1f Kio, %llu Mio une fois décompressé\n", archive.size() / 1024.0,
              static_cast<unsigned long long>(mio));

  {
    // The former reading: everything inflated, then the credentials checked.
    const fs::path donnees = fs::path(travail.chemin()) / "avant";
    fs::create_directories(donnees);
    auto avant = test::octets_ecrits();
    auto debut = std::chrono::steady_clock::now();
    paquet_cabinet::extraire(paquet.string(), donnees.string());
    bool admis = paquet_cabinet::verifier_admin_du_fichier((donnees / "compta_cabinet.db").string(), "admin@bombe.bj", "faux");
    afficher("avant : tout décompressé, puis identifiants", debut, avant, admis ? "admis" : "refusé");
    fs::remove_all(donnees);
  }
  {
    test::AppTest poste;
    test::Client c(*poste.app);
    web::Requete r;
    r.methode = "POST";
    r.chemin = "/mode-travail/importer-export";
    r.form.ajouter("email", "admin@bombe.bj");
    r.form.ajouter("password", "faux");
    r.fichiers.push_back({"archive", "Sorvane_dossier.zip", "application/zip", archive});
    r.corps_analyse = true;
    auto avant = test::octets_ecrits();
    auto debut = std::chrono::steady_clock::now();
    auto rep = c.envoyer(r);
    bool refuse = rep.corps.find("Identifiants administrateur incorrects") != std::string::npos;
    afficher("après : page d'import du poste", debut, avant, refuse ? "refusé" : "réponse inattendue");
  }
  return 0;
}
