// The desktop's backups: one taken while eight clients post entries is a consistent snapshot; the
// archive installed on a fresh data folder gives every table, stored file and account back as they
// were; a process killed in the middle of a backup leaves nothing that passes for a whole archive;
// truncated, altered or foreign archives are refused by the restoration and by the installation of
// a package, nothing changed; the restoration replaces the data, or puts it back after a failure;
// the automatic backups keep the last N and warn; on-line, the cabinet's package is downloaded
// with the cabinet left open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/comptabilite/exercices.hpp"
#include "app/routes/migration.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/sauvegardes/sauvegarde.hpp"
#include "app/securite/fernet.hpp"
#include "app/routes/migration.hpp"
#include "app/securite/comptes.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/socle/chemins.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/socle/jetons_signes.hpp"
#include "tests/app/auth/outils_auth.hpp"
#include "tests/app/bascule/retouche_paquet.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/fixtures/disque_tmpfs.hpp"
#include "tests/fixtures/en_ligne.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::string MSG_REFUSEE =
    "Ce fichier n'est pas une sauvegarde complète de Sorvane (archive tronquée, modifiée ou d'une autre origine) : "
    "rien n'a été modifié.";
const std::string MSG_PAS_UN_DOSSIER = "pas un dossier exporté de Sorvane.";

std::string lire_fichier(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every row of every table of a SQLite file, in key order, as text; `sauf` tables left out.
std::map<std::string, std::vector<std::string>> tables_de(const fs::path& fichier, const std::set<std::string>& sauf = {}) {
  sqlite3* d = nullptr;
  EXPECT_EQ(sqlite3_open_v2(fichier.c_str(), &d, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << fichier;
  std::vector<std::string> noms;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(d, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", -1,
                     &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) noms.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  std::map<std::string, std::vector<std::string>> r;
  for (const auto& t : noms) {
    if (sauf.count(t)) continue;
    auto& lignes = r[t];
    sqlite3_prepare_v2(d, ("SELECT * FROM \"" + t + "\" ORDER BY 1, 2").c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string l;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto p = static_cast<const char*>(sqlite3_column_blob(st, i));
        l += std::to_string(sqlite3_column_type(st, i)) + ":" + (p ? std::string(p, sqlite3_column_bytes(st, i)) : "") + "|";
      }
      lignes.push_back(l);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(d);
  return r;
}

// Every file under `racine`, by relative path, with its bytes.
std::map<std::string, std::string> fichiers_de(const fs::path& racine) {
  std::map<std::string, std::string> r;
  if (!fs::is_directory(racine)) return r;
  for (const auto& e : fs::recursive_directory_iterator(racine))
    if (e.is_regular_file()) r[fs::relative(e.path(), racine).generic_string()] = lire_fichier(e.path());
  return r;
}

web::Requete multipart(const std::string& chemin, const std::map<std::string, std::string>& champs,
                       const std::string& nom_champ, const std::string& nom_fichier, const std::string& octets) {
  web::Requete r;
  r.methode = "POST";
  r.chemin = chemin;
  for (const auto& [k, v] : champs) r.form.ajouter(k, v);
  r.fichiers.push_back({nom_champ, nom_fichier, "application/zip", octets});
  r.corps_analyse = true;
  return r;
}

// A desktop installation with books, a stored document, an administrator with a password and
// two-factor authentication, and a folder for its backups.
struct Poste : SaisieTest {
  DossierTemporaire dossier_sauvegardes{fs::temp_directory_path().string(), "test_sauvegardes_"};
  fs::path donnees, uploads, central_fichier, fichier_societe;

  Poste() {
    auto& cfg = t.app->config;
    donnees = cfg["LOCAL_DATA_DIR"].get<std::string>();
    uploads = cfg["UPLOAD_FOLDER"].get<std::string>();
    central_fichier = cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10);
    fichier_societe = Config::chemin_db_societe(cfg, sid);
    t.central().executer(
        "UPDATE utilisateurs SET password_hash = ?, totp_active = 1, totp_secret_chiffre = 'gAAAAA-secret', "
        "totp_codes_secours = '[\"h1\",\"h2\"]', totp_dernier_pas = 12345 WHERE id = ?",
        {generer_hash_mot_de_passe("secret"), admin});
    // A binary document: every byte value.
    std::string pdf;
    for (int i = 0; i < 4096; ++i) pdf += static_cast<char>(i % 256);
    int64_t doc = document("facture.pdf");
    storage::sauvegarder(uploads.string(), base().scalaire<std::string>("SELECT filepath FROM documents WHERE id = ?", {doc}), pdf);
  }
  std::string dossier() const { return dossier_sauvegardes.chemin(); }
  // Used as a plain object inside the tests, not as their fixture.
  void TestBody() override {}

  std::vector<std::pair<std::string, std::string>> flashes(Client& c) {
    std::vector<std::pair<std::string, std::string>> out;
    auto r = c.get("/_test/flashes");
    for (const auto& m : json::parse(r.corps)) out.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
    return out;
  }
  // The login page after a restoration, which says « Sauvegarde du JJ/MM/AAAA restaurée » and what
  // is to enter again, once: empty when it does not say it, or says it twice.
  std::string apres_restauration(Client& c) {
    static const std::regex dit("Sauvegarde du [0-9]{2}/[0-9]{2}/[0-9]{4} restaurée\\. Connectez-vous");
    const std::string page = c.get("/login_local").corps;
    if (!std::regex_search(page, dit) || std::regex_search(c.get("/login_local").corps, dit)) return "";
    return page;
  }
  bool restauree_dit(Client& c) { return !apres_restauration(c).empty(); }
  bool flash_contient(Client& c, const std::string& texte) {
    for (const auto& [_, m] : flashes(c))
      if (m.find(texte) != std::string::npos) return true;
    return false;
  }
  // Takes a backup through the administration; the archive's path.
  std::string sauvegarder(Client& c) {
    auto avant = sauvegarde::lister(dossier()).size();
    auto r = c.post("/admin/sauvegardes/sauvegarder", {{"dossier", dossier()}});
    EXPECT_EQ(r.statut, 302) << r.corps;
    auto archives = sauvegarde::lister(dossier());
    EXPECT_EQ(archives.size(), avant + 1);
    return archives.empty() ? "" : archives.front().chemin;
  }
  json ecriture_simple(int n) {
    return ecriture("OD", "2024-03-15", {ligne("601", 100 + n, nullptr, "L" + std::to_string(n)),
                                         ligne("401", nullptr, 100 + n, "L" + std::to_string(n))});
  }
  // What the restoration must leave untouched or give back.
  std::string empreinte_donnees() {
    db::Base::pour_uri("sqlite:///" + fichier_societe.string())->fermer();
    std::ostringstream s;
    // The board's summaries are read again from the restored books (tests/app/production).
    for (const auto& [t_, l] : tables_de(central_fichier, {"sessions_web", "journal_audit", "tableau_production"}))
      for (const auto& x : l) s << t_ << x << "\n";
    for (const auto& [t_, l] : tables_de(fichier_societe))
      for (const auto& x : l) s << t_ << x << "\n";
    for (const auto& [f, o] : fichiers_de(uploads)) s << f << o.size() << jetons::sha256_hex(o) << "\n";
    return s.str();
  }
};

// An installation with a second société, « Beta SARL », its administrator logged in, and a backup
// of both.
struct DeuxSocietes {
  Poste p;
  Client admin{*p.t.app};
  int64_t beta = 0;
  std::string bonne;
  DeuxSocietes() {
    p.t.connecter(admin, p.admin);
    beta = p.t.creer_societe(p.cabinet, "Beta SARL");
    bonne = lire_fichier(p.sauvegarder(admin));
  }
};

}  // namespace

// Eight clients post entries while the backup is taken: the archive is a snapshot (every entry
// whole, every row as the source holds it). A second backup, taken once they stopped, installed on
// a fresh data folder gives every table of every file, every stored file and every account
// (password, two-factor settings) back as they were.
TEST(Sauvegarde, PriseEnPleineSaisiePuisInstalleeSurUnPosteNeuf) {
  Poste p;
  constexpr int CLIENTS = 8;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>(*p.t.app));
    p.t.connecter(*clients.back(), p.admin, p.sid);
    p.choisir_exercice(*clients.back(), p.ex2024);
  }
  std::atomic<bool> fini{false};
  std::atomic<int> postees{0}, refusees{0};
  std::latch depart(CLIENTS + 1);
  std::vector<std::thread> fils;
  for (int i = 0; i < CLIENTS; ++i)
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      for (int n = 0; !fini || n < 3; ++n) {
        auto r = clients[i]->post_json("/api/saisie/valider", p.ecriture_simple(i * 1000 + n));
        auto j = json::parse(r.corps, nullptr, false);
        (j.is_object() && j.value("success", false) ? postees : refusees)++;
        if (n > 400) break;
      }
    });
  depart.arrive_and_wait();
  while (postees < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Client admin(*p.t.app);
  p.t.connecter(admin, p.admin);
  const std::string pendant = p.sauvegarder(admin);
  const int apres_sauvegarde = postees;
  fini = true;
  for (auto& f : fils) f.join();
  EXPECT_EQ(refusees, 0);
  EXPECT_GT(postees, apres_sauvegarde) << "les saisies ont continué pendant la sauvegarde";

  DossierTemporaire d(fs::temp_directory_path().string(), "test_extrait_");
  paquet_cabinet::extraire(pendant, d.chemin());
  const fs::path copie = fs::path(d.chemin()) / "societes" / ("societe_" + std::to_string(p.sid) + ".db");
  auto instantane = tables_de(copie);
  auto source = tables_de(p.fichier_societe);
  ASSERT_GT(instantane["ecritures"].size(), 0u);
  for (const char* table : {"ecritures", "ecriture_lignes"}) {
    std::set<std::string> lignes_source(source[table].begin(), source[table].end());
    for (const auto& l : instantane[table]) EXPECT_TRUE(lignes_source.count(l)) << table << " : " << l;
  }
  EXPECT_EQ(instantane["ecriture_lignes"].size(), 2 * instantane["ecritures"].size()) << "aucune écriture à moitié";

  // Quiet books: the backup is the source itself, and so is a fresh desktop that installs it.
  const std::string calme = p.sauvegarder(admin);
  AppTest neuf;
  Client c(*neuf.app);
  // The fixture's two-factor secret is sealed under no key of this machine: installed without it.
  auto r = c.envoyer(multipart("/mode-travail/importer-export",
                               {{"email", "admin@cabinet.bj"}, {"password", "secret"}, {"sans_cle", "oui"}}, "archive",
                               "sauvegarde.zip", lire_fichier(calme)));
  ASSERT_EQ(r.statut, 302) << r.corps;
  const auto& cfg = neuf.app->config;
  const fs::path central_neuf = cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10);
  neuf.app->base_centrale->fermer();
  // Sessions and the audit journal go on living on the source after the backup; the board's
  // summaries are read again from the installed books.
  const std::set<std::string> vivantes{"sessions_web", "journal_audit", "tableau_production"};
  EXPECT_EQ(tables_de(central_neuf, vivantes), tables_de(p.central_fichier, vivantes));
  db::Base::pour_uri("sqlite:///" + p.fichier_societe.string())->fermer();
  EXPECT_EQ(tables_de(Config::chemin_db_societe(cfg, p.sid)), tables_de(p.fichier_societe));
  EXPECT_EQ(fichiers_de(cfg["UPLOAD_FOLDER"].get<std::string>()), fichiers_de(p.uploads));
  auto compte = tables_de(central_neuf)["utilisateurs"];
  EXPECT_NE(std::string(compte.front()).find("gAAAAA-secret"), std::string::npos);
  // The restored administrator logs in with his own password.
  EXPECT_TRUE(paquet_cabinet::verifier_admin_du_fichier(central_neuf.string(), "admin@cabinet.bj", "secret"));
}

// A backup process killed at any step leaves no archive under a backup's name, nothing that
// passes the check; the next backup clears the leftovers and is whole.
TEST(Sauvegarde, ProcessusTueEnPleineSauvegarde) {
  Poste p;
  auto& cfg = p.t.app->config;
  paquet_cabinet::Sources sources{p.central_fichier.string(), p.uploads.string(), p.donnees.string(),
                                  [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }};
  // Enough stored bytes that the archive is written in several rounds.
  std::string gros(8 << 20, '\0');
  for (std::size_t i = 0; i < gros.size(); ++i) gros[i] = static_cast<char>((i * 2654435761u) >> 13);
  storage::sauvegarder(p.uploads.string(), "depot/gros.bin", gros);
  for (const std::string etape : {"ecriture", "ecrite", "verifiee"}) {
    int tube[2];
    ASSERT_EQ(pipe(tube), 0);
    pid_t pid = fork();
    if (pid == 0) {
      try {
        sauvegarde::ecrire_sauvegarde(sources, p.t.app->travail->chemin(), p.dossier(), [&](const std::string& e) {
          if (e != etape) return;
          (void)!write(tube[1], "x", 1);
          for (;;) pause();
        });
      } catch (...) {
      }
      _exit(3);
    }
    char c = 0;
    ASSERT_EQ(read(tube[0], &c, 1), 1) << etape;
    kill(pid, SIGKILL);
    int statut = 0;
    waitpid(pid, &statut, 0);
    close(tube[0]);
    close(tube[1]);
    EXPECT_TRUE(sauvegarde::lister(p.dossier()).empty()) << etape;
    for (const auto& e : fs::directory_iterator(p.dossier())) {
      EXPECT_EQ(e.path().filename().string().rfind(".sorvane_sauvegarde_", 0), 0u) << e.path();
      // Once written whole, the partial file is a sound archive, but under no backup's name.
      if (etape == "ecriture") {
        EXPECT_THROW(paquet_cabinet::verifier_integrite(e.path().string()), paquet_cabinet::PaquetIllisible) << etape;
      }
    }
  }
  const std::string archive = sauvegarde::ecrire_sauvegarde(sources, p.t.app->travail->chemin(), p.dossier());
  EXPECT_NO_THROW(paquet_cabinet::verifier_integrite(archive));
  EXPECT_EQ(std::distance(fs::directory_iterator(p.dossier()), fs::directory_iterator()), 1);
}

// Truncated, altered or foreign archives: the restoration refuses each in French and changes
// nothing; the installation of a package refuses those that carry a manifest.
TEST(Sauvegarde, ArchivesTronqueesModifieesOuEtrangeresRefusees) {
  Poste p;
  Client admin(*p.t.app);
  p.t.connecter(admin, p.admin);
  const std::string bonne = lire_fichier(p.sauvegarder(admin));
  const fs::path travail = p.dossier_sauvegardes.chemin() + "_cas";
  fs::create_directories(travail);
  // An archive rewritten by the ZIP library: one member replaced (its CRC right), or added, or the
  // manifest taken out.
  auto retouchee = [&](const std::function<void(zip_t*)>& f) {
    const fs::path z = travail / "retouche.zip";
    std::ofstream(z, std::ios::binary) << bonne;
    int e = 0;
    zip_t* a = zip_open(z.c_str(), 0, &e);
    f(a);
    EXPECT_EQ(zip_close(a), 0);
    return lire_fichier(z);
  };
  static const std::string autre = "un autre contenu";
  struct Cas {
    std::string nom;
    std::string octets;
    bool avec_manifeste;
  };
  std::string modifiee = bonne;
  modifiee[modifiee.size() / 2] ^= 0x55;
  const std::vector<Cas> cas{
      {"tronquée", bonne.substr(0, bonne.size() / 2), true},
      {"tronquée à la fin", bonne.substr(0, bonne.size() - 10), true},
      {"un octet modifié", modifiee, true},
      {"un document remplacé", retouchee([&](zip_t* a) {
         zip_int64_t i = -1;
         for (zip_int64_t k = 0; k < zip_get_num_entries(a, 0); ++k)
           if (std::string(zip_get_name(a, k, 0)).rfind("uploads/", 0) == 0) i = k;
         zip_file_replace(a, i, zip_source_buffer(a, autre.data(), autre.size(), 0), 0);
       }), true},
      {"un membre de plus", retouchee([&](zip_t* a) {
         zip_file_add(a, "uploads/intrus.pdf", zip_source_buffer(a, autre.data(), autre.size(), 0), 0);
       }), true},
      {"sans manifeste", retouchee([&](zip_t* a) { zip_delete(a, zip_name_locate(a, "manifeste.json", 0)); }), false},
      // Only the sums of the manifest tell these two from the backup.
      {"un document remplacé par un autre de même taille", retoucher_paquet(bonne, [&](zip_t* a) {
         for (zip_int64_t k = 0; k < zip_get_num_entries(a, 0); ++k)
           if (std::string nom = zip_get_name(a, k, 0); nom.rfind("uploads/", 0) == 0) alterer_membre(a, nom);
       }), true},
      {"le fichier de la société remplacé par un autre de même taille", retoucher_paquet(bonne, [&](zip_t* a) {
         alterer_membre(a, "societes/societe_" + std::to_string(p.sid) + ".db");
       }), true},
      // A file where a folder is needed, the manifest made again to match.
      {"un fichier là où il faut un dossier", retoucher_paquet(bonne, [&](zip_t* a) {
         ecrire_membre(a, "uploads/intrus", autre);
         ecrire_membre(a, "uploads/intrus/piece.pdf", autre);
       }, true), true},
      {"pas une archive", "Ceci n'est pas une sauvegarde.", false},
  };
  const std::string avant = p.empreinte_donnees();
  AuthTest poste_neuf;
  for (const auto& k : cas) {
    auto r = admin.envoyer(multipart("/admin/sauvegardes/restaurer", {}, "archive", "sauvegarde.zip", k.octets));
    EXPECT_EQ(r.statut, 302) << k.nom;
    EXPECT_TRUE(p.flash_contient(admin, MSG_REFUSEE)) << k.nom;
    EXPECT_EQ(p.empreinte_donnees(), avant) << k.nom;
    if (!k.avec_manifeste) continue;
    Client c(*poste_neuf.app);
    auto ri = c.envoyer(multipart("/mode-travail/importer-export", {{"email", "admin@cabinet.bj"}, {"password", "secret"}},
                                  "archive", "Sorvane_dossier.zip", k.octets));
    EXPECT_NE(ri.corps.find(MSG_PAS_UN_DOSSIER), std::string::npos) << k.nom;
    EXPECT_FALSE(comptes::premier_cabinet(poste_neuf.central())) << k.nom;
  }
  // Nothing of the refused archives stays in the work folder.
  EXPECT_TRUE(fs::is_empty(p.t.app->travail->chemin()));
  fs::remove_all(travail);
}

// The restoration shows what the archive holds and asks; confirmed, the data is the backup's and
// the journal records it. A failure while the files move puts the former data back.
TEST(Sauvegarde, RestaurationConfirmeeOuRemiseEnPlace) {
  Poste p;
  Client admin(*p.t.app);
  p.t.connecter(admin, p.admin);
  const std::string archive = p.sauvegarder(admin);
  const std::string au_moment = p.empreinte_donnees();
  p.valider_ok(p.ecriture_simple(1));
  const std::string apres = p.empreinte_donnees();
  ASSERT_NE(apres, au_moment);

  auto preparer = [&] {
    auto r = admin.post("/admin/sauvegardes/restaurer", {{"nom", fs::path(archive).filename().string()}});
    EXPECT_EQ(r.statut, 200) << r.corps.substr(0, 400);
    auto debut = r.corps.find("name=\"jeton\" value=\"");
    EXPECT_NE(debut, std::string::npos);
    return std::pair{r.corps, r.corps.substr(debut + 20, 32)};
  };
  auto [page, jeton] = preparer();
  EXPECT_NE(page.find("Cabinet Test"), std::string::npos);
  EXPECT_NE(page.find("Alpha SARL"), std::string::npos);
  // Refused confirmations change nothing.
  for (const auto& form : std::vector<std::map<std::string, std::string>>{
           {{"jeton", jeton}, {"password", "secret"}},
           {{"jeton", jeton}, {"confirmer", "oui"}, {"password", "faux"}},
           {{"jeton", "0123"}, {"confirmer", "oui"}, {"password", "secret"}}}) {
    admin.post("/admin/sauvegardes/restaurer/confirmer", form);
    EXPECT_EQ(p.empreinte_donnees(), apres);
  }

  // A failure while the files move: the data of before is put back.
  {
    DossierTemporaire deballe(p.t.app->travail->chemin(), "test_restauration_");
    paquet_cabinet::extraire(archive, deballe.chemin());
    web::Requete req;
    web::Contexte ctx(*p.t.app, req);
    EXPECT_FALSE(routes::remplacer_donnees(ctx, deballe.chemin(), "avant_restauration_", [](const std::string& e) {
      if (e == "installation:uploads") throw std::runtime_error("disque plein");
    }));
  }
  EXPECT_EQ(p.empreinte_donnees(), apres);

  std::tie(page, jeton) = preparer();
  auto r = admin.post("/admin/sauvegardes/restaurer/confirmer", {{"jeton", jeton}, {"confirmer", "oui"}, {"password", "secret"}, {"sans_cle", "oui"}});
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(p.empreinte_donnees(), au_moment);
  // The fixture's own connection still reads the former file, kept aside.
  auto restauree = db::Base::ouvrir("sqlite:///" + p.central_fichier.string());
  EXPECT_EQ(restauree->emprunter()->scalaire<int64_t>(
                "SELECT COUNT(*) FROM journal_audit WHERE action = 'sauvegarde.restauree'"), 1);
  // The former data was kept aside.
  bool mise_de_cote = false;
  for (const auto& e : fs::directory_iterator(p.donnees / "sauvegardes"))
    mise_de_cote = mise_de_cote || e.path().filename().string().rfind("avant_restauration_", 0) == 0;
  EXPECT_TRUE(mise_de_cote);
  EXPECT_TRUE(fs::is_empty(p.t.app->travail->chemin()));

  // Restored again while the société's writing connection is warm: the next entry goes into the
  // restored file, beside the entries of the backup only.
  const auto dans_la_sauvegarde = tables_de(p.fichier_societe)["ecritures"].size();
  p.t.connecter(admin, p.admin);
  p.t.connecter(p.client, p.admin, p.sid);
  p.valider_ok(p.ecriture_simple(2));
  // Restored again within the same second as another: the data of before goes into a folder of its
  // own. The folders of the next seconds are taken beforehand, each with its own file, so the
  // restore's second is among them however long it takes on a loaded machine.
  std::tie(page, jeton) = preparer();
  std::vector<fs::path> pris;
  for (int decalage = 0; decalage < 15; ++decalage) {
    const std::time_t t = std::time(nullptr) + decalage;
    std::tm tm{};
    localtime_r(&t, &tm);
    char nom[32];
    std::strftime(nom, sizeof nom, "%Y%m%d_%H%M%S", &tm);
    // The first restore's own folder, of this very second, is left as it is.
    const fs::path d = p.donnees / "sauvegardes" / (std::string("avant_restauration_") + nom);
    if (!fs::create_directory(d)) continue;
    std::ofstream(d / "temoin.txt") << "autre";
    pris.push_back(d);
  }
  std::set<std::string> avant;
  for (const auto& e : fs::directory_iterator(p.donnees / "sauvegardes")) avant.insert(e.path().filename().string());
  r = admin.post("/admin/sauvegardes/restaurer/confirmer", {{"jeton", jeton}, {"confirmer", "oui"}, {"password", "secret"}, {"sans_cle", "oui"}});
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(p.restauree_dit(admin));
  // The former data went beside a folder of its second, under a name of its own.
  std::vector<std::string> nouveaux;
  for (const auto& e : fs::directory_iterator(p.donnees / "sauvegardes"))
    if (!avant.count(e.path().filename().string())) nouveaux.push_back(e.path().filename().string());
  ASSERT_EQ(nouveaux.size(), 1u);
  bool a_cote = false;
  for (const auto& n : avant) a_cote = a_cote || nouveaux[0].rfind(n + "_", 0) == 0;
  EXPECT_TRUE(a_cote) << nouveaux[0];
  EXPECT_FALSE(fs::is_empty(p.donnees / "sauvegardes" / nouveaux[0]));
  p.t.connecter(p.client, p.admin, p.sid);
  p.valider_ok(p.ecriture_simple(3));
  auto c = db::Base::ouvrir("sqlite:///" + p.fichier_societe.string())->emprunter();
  EXPECT_EQ(c->scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), static_cast<int64_t>(dans_la_sauvegarde) + 1);
  EXPECT_EQ(c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE libelle IN ('L1', 'L2')"), 0);
  EXPECT_EQ(c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE libelle = 'L3'"), 2);
  // Only the three last copies are kept, the one just made among them; the others left untouched.
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(p.donnees / "sauvegardes"))
    if (e.path().filename().string().rfind("avant_restauration_", 0) == 0) copies.push_back(e.path().filename().string());
  EXPECT_EQ(copies.size(), 3u);
  EXPECT_NE(std::find(copies.begin(), copies.end(), nouveaux[0]), copies.end());
  for (const auto& d : pris) {
    if (!fs::exists(d)) continue;
    std::vector<std::string> noms;
    for (const auto& e : fs::directory_iterator(d)) noms.push_back(e.path().filename().string());
    EXPECT_EQ(noms, std::vector<std::string>{"temoin.txt"}) << d;
  }
}

// The data a restoration set aside is listed on the backups page and put back from it, through
// the same confirmation; the data it replaces is set aside in turn. A name not in the list is refused.
TEST(Sauvegarde, DonneesMisesDeCoteRemisesEnPlace) {
  Poste p;
  Client admin(*p.t.app);
  p.t.connecter(admin, p.admin);
  const std::string archive = p.sauvegarder(admin);
  const std::string au_moment = p.empreinte_donnees();
  p.valider_ok(p.ecriture_simple(1));
  const std::string avant_restauration = p.empreinte_donnees();
  auto jeton_de = [](const web::Reponse& r) {
    auto debut = r.corps.find("name=\"jeton\" value=\"");
    EXPECT_NE(debut, std::string::npos) << r.corps.substr(0, 400);
    return debut == std::string::npos ? std::string() : r.corps.substr(debut + 20, 32);
  };
  auto confirmer = [&](const web::Reponse& preparee) {
    auto r = admin.post("/admin/sauvegardes/restaurer/confirmer",
                        {{"jeton", jeton_de(preparee)}, {"confirmer", "oui"}, {"password", "secret"}, {"sans_cle", "oui"}});
    EXPECT_EQ(r.statut, 302);
    p.t.connecter(admin, p.admin);
  };
  auto copies = [&] {
    std::vector<std::string> r;
    auto page = admin.get("/admin/sauvegardes/");
    std::regex champ(R"x(name="copie" value="([^"]+)")x");
    for (auto it = std::sregex_iterator(page.corps.begin(), page.corps.end(), champ); it != std::sregex_iterator(); ++it)
      r.push_back((*it)[1]);
    return r;
  };
  EXPECT_TRUE(copies().empty());
  confirmer(admin.post("/admin/sauvegardes/restaurer", {{"nom", fs::path(archive).filename().string()}}));
  ASSERT_EQ(p.empreinte_donnees(), au_moment);
  const auto gardees = copies();
  ASSERT_EQ(gardees.size(), 1u);
  EXPECT_EQ(gardees[0].rfind("avant_restauration_", 0), 0u);

  for (const std::string& nom : {std::string("../societes"), std::string("avant_restauration_inconnue")}) {
    auto r = admin.post("/admin/sauvegardes/restaurer", {{"copie", nom}});
    EXPECT_EQ(r.statut, 302) << nom;
    EXPECT_TRUE(p.flash_contient(admin, "Choisissez une copie de la liste des données mises de côté.")) << nom;
  }
  auto preparee = admin.post("/admin/sauvegardes/restaurer", {{"copie", gardees[0]}});
  ASSERT_EQ(preparee.statut, 200) << preparee.corps.substr(0, 400);
  EXPECT_NE(preparee.corps.find("Alpha SARL"), std::string::npos);
  EXPECT_NE(preparee.corps.find("données mises de côté le "), std::string::npos);
  EXPECT_EQ(p.empreinte_donnees(), au_moment);
  confirmer(preparee);
  EXPECT_EQ(p.empreinte_donnees(), avant_restauration);
  // The copy put back is still there, beside the data it replaced.
  EXPECT_EQ(copies().size(), 2u);
  p.t.connecter(p.client, p.admin, p.sid);
  p.valider_ok(p.ecriture_simple(2));
  EXPECT_TRUE(fs::is_empty(p.t.app->travail->chemin()));
}

// The key of the stored secrets for one test, as another machine would have it; put back after.
struct CleDuPoste {
  std::optional<std::string> avant;
  explicit CleDuPoste(const std::string& cle) {
    if (const char* v = std::getenv("EMCEF_ENCRYPTION_KEY")) avant = v;
    changer(cle);
  }
  void changer(const std::string& cle) { setenv("EMCEF_ENCRYPTION_KEY", cle.c_str(), 1); }
  ~CleDuPoste() {
    if (avant) setenv("EMCEF_ENCRYPTION_KEY", avant->c_str(), 1);
    else unsetenv("EMCEF_ENCRYPTION_KEY");
  }
};

// A backup made on a machine of another key, restored here or installed on a fresh desktop: the
// page names the e-MECeF token and the two-factor secret it cannot read; a text that is not a
// key, or a key that opens none of them, is refused with the data and the preparation left as
// they were; the former key (typed or its file) seals them again under this machine's key, and
// is kept nowhere. Without it the restoration says which settings to enter again.
TEST(Sauvegarde, RestaureeSousLaCleDUnAutrePoste) {
  const std::string ancienne = fernet::nouvelle_cle_fernet(), nouvelle = fernet::nouvelle_cle_fernet();
  CleDuPoste cle(ancienne);
  Poste p;
  Client admin(*p.t.app);
  p.t.connecter(admin, p.admin);
  const std::string parametres = "/societes/" + std::to_string(p.sid) + "/facturation/parametres";
  p.client.get(parametres);
  ASSERT_EQ(p.formulaire(p.client, parametres, {{"emecef_actif", "on"}, {"emecef_token", "jeton-alpha"}}, {}).statut, 302);
  p.t.central().executer("UPDATE utilisateurs SET totp_secret_chiffre = ? WHERE id = ?",
                         {*fernet::chiffrer_jeton(std::string("JBSWY3DPEHPK3PXP")), p.admin});
  const std::string archive = p.sauvegarder(admin);
  // The backups page says to keep this machine's key with the backups, and how many copies of
  // the former data a restoration keeps.
  const std::string page_sauvegardes = admin.get("/admin/sauvegardes/").corps;
  EXPECT_NE(page_sauvegardes.find(web::echapper_comme_gabarit("Gardez avec vos sauvegardes la clé de chiffrement de ce "
                                                              "poste, le fichier ") +
                                  "<code>~/.config/sorvane/cle_emecef</code>"),
            std::string::npos);
  EXPECT_NE(page_sauvegardes.find(web::echapper_comme_gabarit("Seules les trois dernières sont gardées")), std::string::npos);

  cle.changer(nouvelle);
  const std::string jeton_societe = "le jeton e-MECeF de la société « Alpha SARL »";
  const std::string double_auth = "la double authentification de « admin@cabinet.bj »";
  auto preparer = [&] {
    auto r = admin.post("/admin/sauvegardes/restaurer", {{"nom", fs::path(archive).filename().string()}});
    EXPECT_EQ(r.statut, 200) << r.corps.substr(0, 400);
    EXPECT_NE(r.corps.find(jeton_societe), std::string::npos);
    EXPECT_NE(r.corps.find(double_auth), std::string::npos);
    EXPECT_NE(r.corps.find("name=\"ancienne_cle\""), std::string::npos);
    auto debut = r.corps.find("name=\"jeton\" value=\"");
    return debut == std::string::npos ? std::string() : r.corps.substr(debut + 20, 32);
  };
  auto confirmer = [&](const std::string& jeton, const std::string& champ, const std::string& valeur) {
    std::vector<std::pair<std::string, std::string>> champs{{"jeton", jeton}, {"confirmer", "oui"}, {"password", "secret"}};
    std::vector<std::tuple<std::string, std::string, std::string>> fichiers;
    if (champ == "ancienne_cle" || champ == "sans_cle") champs.emplace_back(champ, valeur);
    if (champ == "fichier_cle") fichiers.emplace_back(champ, "cle_emecef", valeur);
    return p.formulaire(admin, "/admin/sauvegardes/restaurer/confirmer", champs, fichiers);
  };
  // The restored files' secrets, read with this machine's key.
  auto secrets_lus = [&] {
    auto central = db::Base::ouvrir("sqlite:///" + p.central_fichier.string());
    auto societe = db::Base::ouvrir("sqlite:///" + p.fichier_societe.string());
    std::pair<std::optional<std::string>, std::optional<std::string>> r{
        fernet::dechiffrer_jeton(central->emprunter()->scalaire<std::string>(
            "SELECT totp_secret_chiffre FROM utilisateurs WHERE email = 'admin@cabinet.bj'")),
        fernet::dechiffrer_jeton(societe->emprunter()->scalaire<std::string>("SELECT emecef_token FROM parametres_facturation"))};
    central->fermer();
    societe->fermer();
    return r;
  };

  std::string jeton = preparer();
  const std::string avant = p.empreinte_donnees();
  struct Refus {
    std::string champ, valeur, message;
  };
  for (const auto& k : std::vector<Refus>{
           {"ancienne_cle", "mot de passe", "n'est pas une clé de chiffrement"},
           {"fichier_cle", "pas une clé\n", "n'est pas une clé de chiffrement"},
           {"ancienne_cle", fernet::nouvelle_cle_fernet(), "Cette clé n'ouvre aucun des secrets de la sauvegarde"}}) {
    SCOPED_TRACE(k.valeur);
    auto r = confirmer(jeton, k.champ, k.valeur);
    EXPECT_EQ(r.statut, 200);
    // The confirmation page again, its box still ticked, the secrets still named.
    EXPECT_NE(r.corps.find(web::echapper_comme_gabarit(k.message)), std::string::npos);
    EXPECT_NE(r.corps.find(jeton_societe), std::string::npos);
    EXPECT_NE(r.corps.find("id=\"confirmer-restauration\" checked"), std::string::npos);
    EXPECT_EQ(p.empreinte_donnees(), avant);
  }
  // The file of the former machine, as the program wrote it (its end of line included).
  auto r = confirmer(jeton, "fichier_cle", ancienne + "\n");
  EXPECT_EQ(r.statut, 302) << r.corps.substr(0, 2000);
  const std::string connexion = p.apres_restauration(admin);
  EXPECT_FALSE(connexion.empty());
  EXPECT_EQ(connexion.find("saisir de nouveau"), std::string::npos);
  EXPECT_EQ(secrets_lus(), std::pair(std::optional<std::string>("JBSWY3DPEHPK3PXP"), std::optional<std::string>("jeton-alpha")));
  {
    CleDuPoste seule(nouvelle);  // the former key no longer reads them: they are sealed anew
    EXPECT_EQ(fernet::dechiffrer_fernet(fernet::cles_depuis_variable(ancienne),
                                        db::Base::ouvrir("sqlite:///" + p.fichier_societe.string())
                                            ->emprunter()
                                            ->scalaire<std::string>("SELECT emecef_token FROM parametres_facturation")),
                                        std::nullopt);
  }
  // The key went nowhere: no file of the data folder holds it.
  for (const auto& [f, octets] : fichiers_de(p.donnees)) EXPECT_EQ(octets.find(ancienne), std::string::npos) << f;

  // Without the key: the key is asked again, nothing restored, until the user chooses to go on
  // without it; then restored, and told which settings to enter again.
  p.t.connecter(admin, p.admin);
  jeton = preparer();
  const std::string restaure = p.empreinte_donnees();
  r = confirmer(jeton, "ancienne_cle", "");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find(web::echapper_comme_gabarit("~/.config/sorvane/cle_emecef")), std::string::npos);
  EXPECT_NE(r.corps.find("name=\"sans_cle\""), std::string::npos);
  EXPECT_EQ(r.corps.find("Sorvane_config"), std::string::npos);
  EXPECT_EQ(p.empreinte_donnees(), restaure);
  r = confirmer(jeton, "sans_cle", "oui");
  EXPECT_EQ(r.statut, 302);
  const std::string page_connexion = p.apres_restauration(admin);
  EXPECT_NE(page_connexion.find(web::echapper_comme_gabarit("sont à saisir de nouveau : " + jeton_societe)), std::string::npos)
      << page_connexion;
  EXPECT_NE(page_connexion.find(web::echapper_comme_gabarit(double_auth)), std::string::npos);
  EXPECT_EQ(secrets_lus(), std::pair(std::optional<std::string>(), std::optional<std::string>()));

  // A fresh desktop asks for the key before installing: the key's block open with the settings
  // it would lose and the right path, the address typed kept, nothing installed. With the key
  // typed, it installs the same backup.
  AppTest neuf;
  Client c(*neuf.app);
  auto ri = c.envoyer(multipart("/mode-travail/importer-export", {{"email", "admin@cabinet.bj"}, {"password", "secret"}},
                                "archive", "sauvegarde.zip", lire_fichier(archive)));
  ASSERT_EQ(ri.statut, 200) << ri.corps.substr(0, 400);
  EXPECT_NE(ri.corps.find("id=\"ancienne-cle-bloc\" open"), std::string::npos);
  EXPECT_NE(ri.corps.find(web::echapper_comme_gabarit(jeton_societe)), std::string::npos);
  EXPECT_NE(ri.corps.find(web::echapper_comme_gabarit("~/.config/sorvane/cle_emecef")), std::string::npos);
  EXPECT_EQ(ri.corps.find("Sorvane_config"), std::string::npos);
  EXPECT_NE(ri.corps.find("value=\"admin@cabinet.bj\""), std::string::npos);
  EXPECT_NE(ri.corps.find("name=\"sans_cle\""), std::string::npos);
  EXPECT_FALSE(comptes::premier_cabinet(neuf.central()).has_value());
  ri = c.envoyer(multipart("/mode-travail/importer-export",
                           {{"email", "admin@cabinet.bj"}, {"password", "secret"}, {"ancienne_cle", ancienne}},
                           "archive", "sauvegarde.zip", lire_fichier(archive)));
  ASSERT_EQ(ri.statut, 302) << ri.corps;
  const auto& cfg = neuf.app->config;
  neuf.app->base_centrale->fermer();
  auto b = db::Base::ouvrir(cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>());
  EXPECT_EQ(fernet::dechiffrer_jeton(b->emprunter()->scalaire<std::string>(
                "SELECT totp_secret_chiffre FROM utilisateurs WHERE email = 'admin@cabinet.bj'")),
            "JBSWY3DPEHPK3PXP");
  b->fermer();
}

// A backup whose société file cannot hold the société's books (damaged, of a newer schema, empty,
// a database without the société's tables or fiscal years, another société's file), its manifest
// made again to match: the restoration names the société and why, and the books stay as they
// were, still open to entries.
TEST(Sauvegarde, SocieteEndommageeOuPlusRecenteRefusee) {
  DeuxSocietes deux;
  auto& [p, admin, beta, bonne] = deux;
  const std::string membre = "societes/societe_" + std::to_string(p.sid) + ".db";
  auto retouchee = [&](const std::function<void(std::string&)>& f) {
    return retoucher_paquet(bonne, [&](zip_t* a) {
      std::string octets = lire_membre(a, membre);
      f(octets);
      ecrire_membre(a, membre, octets);
    }, true);
  };
  // The société file changed by SQL, as another program would change it.
  auto par_sql = [&](const std::string& sql) {
    return [sql](std::string& o) {
      DossierTemporaire d(fs::temp_directory_path().string(), "test_societe_sql_");
      const fs::path f = fs::path(d.chemin()) / "societe.db";
      std::ofstream(f, std::ios::binary) << o;
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
      o = lire_fichier(f);
    };
  };
  std::string fichier_beta;
  retoucher_paquet(bonne, [&](zip_t* a) { fichier_beta = lire_membre(a, "societes/societe_" + std::to_string(beta) + ".db"); });
  ASSERT_FALSE(fichier_beta.empty());
  const std::string refus = "Cette sauvegarde ne peut pas être restaurée : le fichier de la société « Alpha SARL » ";
  struct Cas {
    std::string nom, octets, attendu;
  };
  const std::vector<Cas> cas{
      // Every page after the first overwritten: the tables' pages are noise.
      {"endommagé", retouchee([](std::string& o) {
         for (std::size_t i = 4096; i < o.size(); ++i) o[i] = static_cast<char>(i * 7);
       }),
       "Cette sauvegarde ne peut pas être restaurée : le fichier de la société « Alpha SARL » est endommagé"},
      // The schema version in the header (bytes 60 to 63, big-endian) one above this program's.
      {"plus récent", retouchee([](std::string& o) {
         const auto v = static_cast<std::uint32_t>(APP_DB_VERSION_SOCIETE + 1);
         for (int k = 0; k < 4; ++k) o[60 + k] = static_cast<char>((v >> (8 * (3 - k))) & 0xFF);
       }),
       "Cette sauvegarde ne peut pas être restaurée : le fichier de la société « Alpha SARL » a été enregistré par "
       "une version plus récente de Sorvane (mettez ce poste à jour puis réessayez). Rien n'a été modifié."},
      {"vide", retouchee([](std::string& o) { o.clear(); }), refus + "est vide. Rien n'a été modifié."},
      {"sans les tables", retouchee(par_sql("DROP TABLE ecritures")),
       refus + "ne contient pas les tables d'une société. Rien n'a été modifié."},
      {"sans exercice", retouchee(par_sql("DELETE FROM exercices")),
       refus + "n'a aucun exercice. Rien n'a été modifié."},
      {"d'une autre société", retouchee([&](std::string& o) { o = fichier_beta; }),
       refus + "contient une autre société (« Beta SARL »). Rien n'a été modifié."}};
  const std::string avant = p.empreinte_donnees();
  for (const auto& k : cas) {
    auto r = admin.envoyer(multipart("/admin/sauvegardes/restaurer", {}, "archive", "sauvegarde.zip", k.octets));
    EXPECT_EQ(r.statut, 302) << k.nom << r.corps.substr(0, 300);
    EXPECT_TRUE(p.flash_contient(admin, k.attendu)) << k.nom;
    EXPECT_EQ(p.empreinte_donnees(), avant) << k.nom;
    EXPECT_TRUE(fs::is_empty(p.t.app->travail->chemin())) << k.nom;
  }
  p.valider_ok(p.ecriture_simple(7));
}

// Every installation's first société is id 1: a backup whose société file is another cabinet's
// file of the same id, a backup without one of its sociétés' files, or whose file says nothing of
// its cabinet beside a central file that does, is refused by the restoration and by the
// installation of a folder, naming the société and its file, nothing changed. A backup made
// before the marks, whole, is still restored.
TEST(Sauvegarde, SocieteDUnAutreCabinetOuManquanteRefusee) {
  DeuxSocietes deux;
  auto& [p, admin, beta, bonne] = deux;
  const std::string membre = "societes/societe_" + std::to_string(p.sid) + ".db";
  std::string etranger;
  {
    // Another installation, whose first société has the same id.
    Poste autre;
    Client a(*autre.t.app);
    autre.t.connecter(a, autre.admin);
    ASSERT_EQ(autre.sid, p.sid);
    retoucher_paquet(lire_fichier(autre.sauvegarder(a)), [&](zip_t* z) { etranger = lire_membre(z, membre); });
  }
  ASSERT_FALSE(etranger.empty());
  // A SQLite file of the archive changed by SQL, the manifest made again.
  auto par_sql = [&](const std::string& archive, const std::string& nom, const std::string& sql) {
    return retoucher_paquet(archive, [&](zip_t* z) {
      DossierTemporaire d(fs::temp_directory_path().string(), "test_marque_sql_");
      const fs::path f = fs::path(d.chemin()) / "fichier.db";
      std::ofstream(f, std::ios::binary) << lire_membre(z, nom);
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
      ecrire_membre(z, nom, lire_fichier(f));
    }, true);
  };
  const std::string fichier_alpha = "« Alpha SARL » (societe_" + std::to_string(p.sid) + ".db)";
  struct Cas {
    std::string nom, octets, motif;
  };
  const std::vector<Cas> cas{
      {"d'un autre cabinet", retoucher_paquet(bonne, [&](zip_t* z) { ecrire_membre(z, membre, etranger); }, true),
       "le fichier de la société " + fichier_alpha + " est celui d'un autre cabinet"},
      {"sans son fichier", retoucher_paquet(bonne, [&](zip_t* z) {
         zip_delete(z, zip_name_locate(z, ("societes/societe_" + std::to_string(beta) + ".db").c_str(), 0));
       }, true),
       "le fichier de la société « Beta SARL » (societe_" + std::to_string(beta) + ".db) manque"},
      {"sans marque", par_sql(bonne, membre, "DROP TABLE appartenance_fichier"),
       "le fichier de la société " + fichier_alpha + " ne dit pas à quel cabinet il appartient"}};
  const std::string avant = p.empreinte_donnees();
  AuthTest poste_neuf;
  for (const auto& k : cas) {
    admin.envoyer(multipart("/admin/sauvegardes/restaurer", {}, "archive", "sauvegarde.zip", k.octets));
    EXPECT_TRUE(p.flash_contient(admin, "Cette sauvegarde ne peut pas être restaurée : " + k.motif +
                                            ". Rien n'a été modifié."))
        << k.nom;
    EXPECT_EQ(p.empreinte_donnees(), avant) << k.nom;
    Client c(*poste_neuf.app);
    auto ri = c.envoyer(multipart("/mode-travail/importer-export", {{"email", "admin@cabinet.bj"}, {"password", "secret"}},
                                  "archive", "Sorvane_dossier.zip", k.octets));
    EXPECT_NE(ri.corps.find(web::echapper_comme_gabarit("Ce dossier ne peut pas être installé : " + k.motif)), std::string::npos)
        << k.nom << ri.corps.substr(0, 300);
    EXPECT_FALSE(comptes::premier_cabinet(poste_neuf.central())) << k.nom;
  }
  EXPECT_TRUE(fs::is_empty(p.t.app->travail->chemin()));

  // A backup of before the marks: no identifier in its central file, no mark in its société files.
  std::string ancienne = par_sql(bonne, paquet_cabinet::MEMBRE_CENTRAL, "DROP TABLE identites_cabinets");
  for (const int64_t id : {p.sid, beta})
    ancienne = par_sql(ancienne, "societes/societe_" + std::to_string(id) + ".db", "DROP TABLE appartenance_fichier");
  auto r = admin.envoyer(multipart("/admin/sauvegardes/restaurer", {}, "archive", "sauvegarde.zip", ancienne));
  EXPECT_EQ(r.statut, 200) << r.corps.substr(0, 300);
  EXPECT_NE(r.corps.find("Beta SARL"), std::string::npos);
  // The restored cabinet keeps the identifier its files carry.
  DossierTemporaire sortie(fs::temp_directory_path().string(), "test_marques_");
  paquet_cabinet::extraire(p.sauvegarder(admin), sortie.chemin());
  const auto uuid = paquet_cabinet::uuid_du_central((fs::path(sortie.chemin()) / paquet_cabinet::MEMBRE_CENTRAL).string());
  ASSERT_TRUE(uuid);
  EXPECT_EQ(*uuid, p.t.central().scalaire<std::string>("SELECT uuid FROM identites_cabinets WHERE cabinet_id = ?",
                                                        {p.cabinet}));
}

// A browser logged in when the backup was taken and logged out since, the administrator who
// restores it, and a browser logged in after the backup: none of them is logged in once the
// backup is restored.
TEST(Sauvegarde, AucuneSessionNeSurvitALaRestauration) {
  Poste p;
  Client admin(*p.t.app), parti(*p.t.app), venu(*p.t.app);
  p.t.connecter(admin, p.admin);
  p.t.connecter(parti, p.admin);
  auto connecte = [](Client& c) { return c.get("/profil").statut == 200; };
  ASSERT_TRUE(connecte(parti));
  const std::string archive = p.sauvegarder(admin);
  parti.get("/logout");
  ASSERT_FALSE(connecte(parti));
  p.t.connecter(venu, p.admin);
  ASSERT_TRUE(connecte(venu));

  auto r = admin.post("/admin/sauvegardes/restaurer", {{"nom", fs::path(archive).filename().string()}});
  ASSERT_EQ(r.statut, 200) << r.corps.substr(0, 400);
  const auto debut = r.corps.find("name=\"jeton\" value=\"");
  ASSERT_NE(debut, std::string::npos);
  r = admin.post("/admin/sauvegardes/restaurer/confirmer",
                 {{"jeton", r.corps.substr(debut + 20, 32)}, {"confirmer", "oui"}, {"password", "secret"}, {"sans_cle", "oui"}});
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(p.restauree_dit(admin));
  for (auto* c : {&parti, &admin, &venu}) EXPECT_FALSE(connecte(*c));
  auto restauree = db::Base::ouvrir("sqlite:///" + p.central_fichier.string());
  EXPECT_EQ(restauree->emprunter()->scalaire<int64_t>(
                "SELECT COUNT(*) FROM sessions_web WHERE donnees LIKE '%_user_id%'"), 0);
}

// The data folder on a small disk filled to its last byte: a restoration, from the list or from a
// file sent, and its confirmation once prepared, answer the full-disk page; nothing changes and
// nothing of them stays in the work folder.
TEST(Sauvegarde, DisquePleinPendantUneRestauration) {
  struct Disque {
    Montage m{64};
    DossierTemporaireDans tmp{m.chemin};
  } disque;
  if (!disque.m.monte) GTEST_SKIP() << "montage tmpfs refusé sur cette machine";
  Poste p;
  disque.tmp.retablir();
  ASSERT_EQ(p.donnees.string().rfind(disque.m.chemin, 0), 0u) << p.donnees;
  Client admin(*p.t.app);
  p.t.connecter(admin, p.admin);
  const std::string archive = p.sauvegarder(admin);
  const std::string octets = lire_fichier(archive);
  const std::string nom = fs::path(archive).filename().string();
  const std::string avant = p.empreinte_donnees();
  const std::string MESSAGE_PLEIN = "Le disque de cet ordinateur est plein : libérez de la place puis réessayez.";
  auto html = [](web::Requete r) {
    r.entetes.ajouter("Accept", "text/html");
    return r;
  };

  const std::map<std::string, std::string> accepte_html{{"Accept", "text/html"}};
  disque.m.remplir();
  for (const bool envoyee : {false, true}) {
    auto r = envoyee ? admin.envoyer(html(multipart("/admin/sauvegardes/restaurer", {}, "archive", "sauvegarde.zip", octets)))
                     : admin.post("/admin/sauvegardes/restaurer", {{"nom", nom}}, accepte_html);
    EXPECT_EQ(r.statut, 507) << envoyee << r.corps.substr(0, 400);
    EXPECT_NE(r.corps.find(MESSAGE_PLEIN), std::string::npos) << envoyee;
    EXPECT_EQ(p.empreinte_donnees(), avant) << envoyee;
    EXPECT_TRUE(fs::is_empty(p.t.app->travail->chemin())) << envoyee;
  }

  // Prepared with room, confirmed once the disk is full again.
  disque.m.liberer();
  auto r = admin.post("/admin/sauvegardes/restaurer", {{"nom", nom}});
  ASSERT_EQ(r.statut, 200) << r.corps.substr(0, 400);
  const auto debut = r.corps.find("name=\"jeton\" value=\"");
  ASSERT_NE(debut, std::string::npos);
  disque.m.remplir();
  r = admin.post("/admin/sauvegardes/restaurer/confirmer",
                 {{"jeton", r.corps.substr(debut + 20, 32)}, {"confirmer", "oui"}, {"password", "secret"}, {"sans_cle", "oui"}}, accepte_html);
  EXPECT_EQ(r.statut, 507) << r.corps.substr(0, 400);
  EXPECT_NE(r.corps.find(MESSAGE_PLEIN), std::string::npos);
  EXPECT_EQ(p.empreinte_donnees(), avant);
  EXPECT_TRUE(fs::is_empty(p.t.app->travail->chemin()));
  disque.m.liberer();
}

// The automatic backups: one a day, the last N kept, the audit journal told; the warning of every
// page for an old backup or an unreachable folder.
TEST(Sauvegarde, AutomatiquesEtAlerte) {
  Poste p;
  const int64_t maintenant =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Before any backup the page says so, never « le (). ».
  {
    Client c(*p.t.app);
    p.t.connecter(c, p.admin);
    auto page = c.get("/admin/sauvegardes/");
    ASSERT_EQ(page.statut, 200);
    EXPECT_NE(page.corps.find("Aucune sauvegarde réussie pour l'instant."), std::string::npos);
    EXPECT_EQ(page.corps.find("Dernière sauvegarde réussie : le ("), std::string::npos);
  }
  // A copy kept by hand (a year-end one) is never pruned by the automatic round.
  const std::string a_la_main = fs::path(sauvegarde::sauvegarder_installation(*p.t.app, p.dossier())).filename();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  sauvegarde::modifier_reglages(p.donnees.string(), [&](sauvegarde::Reglages& r) {
    r.automatique = true;
    r.dossier = p.dossier();
    r.conserver = 2;
    r.derniere_reussite = maintenant - 2 * 86400;  // the copy by hand was made two days ago
  });
  EXPECT_TRUE(sauvegarde::tour_automatique(*p.t.app, maintenant));
  EXPECT_FALSE(sauvegarde::tour_automatique(*p.t.app, maintenant + 3600)) << "une par jour";
  // A day and a minute later each time: a backup is stamped when it ends.
  EXPECT_TRUE(sauvegarde::tour_automatique(*p.t.app, maintenant + 86460))
      << sauvegarde::lire_reglages(p.donnees.string()).derniere_erreur;
  EXPECT_TRUE(sauvegarde::tour_automatique(*p.t.app, maintenant + 2 * 86460));
  // The two newest automatic ones, and the one taken by hand.
  const auto restent = sauvegarde::lister(p.dossier());
  EXPECT_EQ(restent.size(), 3u);
  EXPECT_EQ(restent.back().nom, a_la_main);
  EXPECT_EQ(sauvegarde::lire_reglages(p.donnees.string()).automatiques.size(), 2u);
  EXPECT_EQ(p.t.central().scalaire<int64_t>("SELECT COUNT(*) FROM journal_audit WHERE action = 'sauvegarde.creee'"), 3);

  Client c(*p.t.app);
  p.t.connecter(c, p.admin);
  auto alerte_de_la_page = [&] {
    auto page = c.get("/admin/").corps;
    auto i = page.find("id=\"alerte-sauvegarde\"");
    return i == std::string::npos ? std::string() : page.substr(i, 200);
  };
  EXPECT_EQ(alerte_de_la_page(), "");
  // The disk unplugged.
  fs::rename(p.dossier(), p.dossier() + "_debranche");
  EXPECT_FALSE(sauvegarde::tour_automatique(*p.t.app, maintenant + 3 * 86400));
  EXPECT_NE(alerte_de_la_page().find("est inaccessible"), std::string::npos);
  fs::rename(p.dossier() + "_debranche", p.dossier());
  EXPECT_TRUE(sauvegarde::tour_automatique(*p.t.app, maintenant + 3 * 86400));
  EXPECT_EQ(alerte_de_la_page(), "");

  // A folder inside the data folder is refused: each backup would hold the earlier ones.
  fs::create_directories(p.donnees / "sauvegardes_ici");
  auto dedans = sauvegarde::probleme_dossier((p.donnees / "sauvegardes_ici").string(), p.donnees.string());
  ASSERT_TRUE(dedans);
  EXPECT_NE(dedans->find("est dans le dossier des données du cabinet"), std::string::npos) << *dedans;
  EXPECT_FALSE(sauvegarde::probleme_dossier(p.dossier(), p.donnees.string()));
  EXPECT_TRUE(sauvegarde::probleme_dossier(p.donnees.string(), p.donnees.string()));

  const int64_t jour = 86400;
  auto reglages = [](std::optional<int64_t> reussite, bool automatique) {
    sauvegarde::Reglages r;
    r.derniere_reussite = reussite;
    r.automatique = automatique;
    r.dossier = "/media/disque";
    return r;
  };
  struct Cas {
    sauvegarde::Reglages r;
    std::optional<int64_t> depuis;
    bool joignable;
    std::string attendu;  // a piece of the warning, empty for none
  };
  for (const auto& k : std::vector<Cas>{{reglages(maintenant - 6 * jour, false), std::nullopt, true, ""},
                                        {reglages(maintenant - 8 * jour, false), std::nullopt, true, "plus de 7 jours"},
                                        {reglages(std::nullopt, false), maintenant - jour, true, ""},
                                        {reglages(std::nullopt, false), maintenant - 8 * jour, true, "jamais été sauvegardé"},
                                        {reglages(maintenant, true), std::nullopt, false, "inaccessible"},
                                        {reglages(maintenant, false), std::nullopt, false, ""}}) {
    auto a = sauvegarde::alerte(k.r, maintenant, k.depuis, k.joignable);
    if (k.attendu.empty()) {
      EXPECT_FALSE(a) << *a;
    } else {
      ASSERT_TRUE(a) << k.attendu;
      EXPECT_NE(a->find(k.attendu), std::string::npos) << *a;
    }
  }
}

// A folder the backups page refuses, in its settings or for a backup by hand: the page comes back
// with what was typed, the message naming why, and the stored settings unchanged.
TEST(Sauvegarde, DossierRefuseGardeCeQuiAEteSaisi) {
  Poste p;
  Client admin(*p.t.app);
  p.t.connecter(admin, p.admin);
  ASSERT_EQ(admin.post("/admin/sauvegardes/reglages", {{"dossier", p.dossier()}, {"conserver", "14"}}).statut, 302);
  fs::create_directories(p.donnees / "dedans");
  const std::string absent = p.dossier() + "/disque_debranche";
  struct Cas {
    std::string action, dossier, conserver, message;
  };
  for (const auto& k : std::vector<Cas>{
           {"reglages", "Sauvegardes/relatif", "14", "doit être un chemin complet"},
           {"reglages", absent, "14", "est introuvable"},
           {"reglages", (p.donnees / "dedans").string(), "14", "est dans le dossier des données du cabinet"},
           {"reglages", absent, "zéro", "Sauvegardes automatiques conservées"},
           {"sauvegarder", absent, "", "est introuvable"}}) {
    SCOPED_TRACE(k.action + " " + k.dossier);
    std::map<std::string, std::string> form{{"dossier", k.dossier}, {"automatique", "oui"}};
    if (k.action == "reglages") form["conserver"] = k.conserver;
    auto r = admin.post("/admin/sauvegardes/" + k.action, form);
    ASSERT_EQ(r.statut, 200);
    EXPECT_NE(r.corps.find(k.message), std::string::npos);
    const std::string champ = k.action == "reglages" ? "id=\"dossier-automatique\" value=\"" : "id=\"dossier-sauvegarde\" value=\"";
    EXPECT_NE(r.corps.find(champ + web::echapper_comme_gabarit(k.dossier) + "\""), std::string::npos);
    if (k.action == "reglages") {
      EXPECT_NE(r.corps.find("id=\"conserver\" value=\"" + web::echapper_comme_gabarit(k.conserver) + "\""), std::string::npos);
      EXPECT_NE(r.corps.find("id=\"sauvegarde-automatique\" checked"), std::string::npos);
    }
    const auto gardes = sauvegarde::lire_reglages(p.donnees.string());
    EXPECT_EQ(gardes.dossier, p.dossier());
    EXPECT_FALSE(gardes.automatique);
  }
}

// On-line, the administrator downloads his whole cabinet as the package the desktop installs; the
// cabinet stays open, the journal records it, nothing stays on the server. Others are refused.
TEST(Sauvegarde, TelechargementDuDossierEnLigne) {
  BaseEnLigne pg;
  SORVANE_EXIGER_PG(pg);
  AuthTest service(pg.surcharges());
  int64_t cab = service.creer_cabinet("Cabinet Kôra & Fils");
  int64_t admin = service.utilisateur(cab, "admin@kora.bj", "secret", true);
  int64_t collegue = service.utilisateur(cab, "collegue@kora.bj", "mdp");
  service.creer_societe(cab, "Kora SA");
  Client c(*service.app);
  service.connecter(c, admin);
  auto r = c.post("/admin/sauvegardes/telecharger");
  ASSERT_EQ(r.statut, 200) << r.corps.substr(0, 300);
  EXPECT_EQ(r.entetes.valeur("Content-Disposition"),
            "attachment; filename=\"" + routes::nom_paquet_cabinet("Cabinet Kôra & Fils", aujourdhui_local()) + "\"");
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("Sorvane_Cabinet_Kora_Fils_"), std::string::npos);
  std::string octets;
  if (r.flux) {
    std::stringstream ss;
    ss << r.flux->rdbuf();
    octets = ss.str();
  } else {
    octets = r.corps;
  }
  DossierTemporaire d(fs::temp_directory_path().string(), "test_telecharge_");
  std::ofstream(fs::path(d.chemin()) / "p.zip", std::ios::binary) << octets;
  auto manifeste = paquet_cabinet::verifier_integrite((fs::path(d.chemin()) / "p.zip").string());
  EXPECT_EQ(manifeste["membres"].size(), 2u) << manifeste.dump();
  EXPECT_TRUE(service.central().scalaire("SELECT desactive_le FROM cabinets WHERE id = ?", {cab}).est_nul());
  EXPECT_EQ(service.central().scalaire<int64_t>(
                "SELECT COUNT(*) FROM journal_audit WHERE action = 'export.cabinet_telecharge' AND cabinet_id = ?", {cab}),
            1);
  EXPECT_TRUE(fichiers_de(fs::path(service.app->config["LOCAL_DATA_DIR"].get<std::string>()) / "exports").empty());
  Client autre(*service.app);
  service.connecter(autre, collegue);
  EXPECT_NE(autre.post("/admin/sauvegardes/telecharger").statut, 200);
  // On the desktop there is nothing to download.
  AuthTest poste;
  Client ici(*poste.app);
  poste.connecter(ici, poste.utilisateur(poste.creer_cabinet(), "a@b.bj", "x", true));
  EXPECT_EQ(ici.post("/admin/sauvegardes/telecharger").statut, 404);
}
