// The start-up checks of the desktop program, on temporary folders: keys, data folder, journal,
// single-instance lock, on-line station file and pending wipe.
#include "desktop/demarrage.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "app/socle/journal.hpp"
#include "tests/bureau/faux_fenetres.hpp"
#include "tests/commun/outils.hpp"

namespace fs = std::filesystem;
using namespace sorvane::bureau;

namespace {


void ecrire(const fs::path& p, const std::string& texte) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texte;
}

unsigned mode(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A Base64url key of `n` bytes.
std::string cle(std::size_t n, char octet = 'k') {
  std::string brut(n, octet);
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string r;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : brut) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      r += a[(v >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits) r += a[(v << (6 - bits)) & 63];
  while (r.size() % 4) r += '=';
  return r;
}

const char* const VARIABLES_XDG[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                     "XDG_RUNTIME_DIR"};

// HOME, the XDG variables (unset) and SECRET_KEY of the test process, restored afterwards.
class EnvironnementTemporaire {
 public:
  EnvironnementTemporaire() {
    std::vector<const char*> noms{"HOME", "SECRET_KEY"};
    noms.insert(noms.end(), std::begin(VARIABLES_XDG), std::end(VARIABLES_XDG));
    for (const char* n : noms) {
      const char* v = std::getenv(n);
      anciens_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
    ::setenv("HOME", dossier.chemin().string().c_str(), 1);
  }
  fs::path maison() const { return dossier.chemin(); }
  ~EnvironnementTemporaire() {
    for (const auto& [n, v] : anciens_) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
  }
  sorvane::test::Dossier dossier;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> anciens_;
};

}  // namespace

TEST(CleEmecef, TableDesCas) {
  const std::string absente = "la clé de chiffrement e-MECeF est absente (fichier .env manquant ou incomplet)";
  const std::string invalide = "la clé de chiffrement e-MECeF du fichier .env n'est pas valide";
  struct Cas {
    std::optional<std::string> valeur;
    std::optional<std::string> attendu;
  };
  const Cas cas[] = {
      {std::nullopt, absente},
      {"", absente},
      {" , ,, ", absente},
      {cle(31), invalide},
      {cle(16), invalide},
      {cle(32) + ",pas-une-cle", invalide},
      {cle(32), std::nullopt},
      {"  " + cle(32) + " , " + cle(32, 'z') + "  ", std::nullopt},
      {cle(32) + ",," + cle(32, 'z'), std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(probleme_cle_emecef(c.valeur), c.attendu) << c.valeur.value_or("(non définie)");
  EXPECT_EQ(message_configuration_incomplete(absente),
            "Sorvane ne peut pas démarrer : " + absente +
                ".\n\nRéinstallez l'application avec le programme d'installation officiel ou contactez le support Sorvane.");
}

TEST(Base64, DecodageTolerantEtRembourrage) {
  EXPECT_EQ(decoder_base64("aGVs\nbG8g d29y bGQ=", false), "hello world");
  EXPECT_EQ(decoder_base64("aGk=", false), "hi");
  EXPECT_THROW(decoder_base64("aGk", false), std::invalid_argument);
  try {
    decoder_base64("aGVsbG8", false);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Incorrect padding");
  }
}

TEST(CleLocale, CreeeUneFoisPuisRelueALIdentique) {
  EnvironnementTemporaire env;
  fs::path config = fs::path(env.dossier.chemin().string()) / "Sorvane_config";
  assurer_secret_key_locale(config.string());
  fs::path fichier = config / "cles_locales.json";
  std::string premier = lire(fichier);
  EXPECT_TRUE(std::regex_match(premier, std::regex(R"(\{"SECRET_KEY": "[0-9a-f]{64}"\})"))) << premier;
  EXPECT_EQ(mode(fichier), 0600u);
  EXPECT_EQ(std::string(std::getenv("SECRET_KEY")), premier.substr(16, 64));

  ::unsetenv("SECRET_KEY");
  assurer_secret_key_locale(config.string());
  EXPECT_EQ(lire(fichier), premier);
  EXPECT_EQ(std::string(std::getenv("SECRET_KEY")), premier.substr(16, 64));

  // A real SECRET_KEY: the file is neither read nor written.
  fs::remove(fichier);
  ::setenv("SECRET_KEY", "cle-du-systeme", 1);
  assurer_secret_key_locale(config.string());
  EXPECT_FALSE(fs::exists(fichier));
  EXPECT_STREQ(std::getenv("SECRET_KEY"), "cle-du-systeme");
}

TEST(CleLocale, FichierInutilisableRemplaceLesAutresMembresGardes) {
  EnvironnementTemporaire env;
  fs::path config = fs::path(env.dossier.chemin().string()) / "Sorvane_config";
  fs::path fichier = config / "cles_locales.json";
  for (std::string contenu : {"[1, 2]", "null", "{pas du json", R"({"SECRET_KEY": ""})", R"({"SECRET_KEY": 12})"}) {
    ::unsetenv("SECRET_KEY");
    ecrire(fichier, contenu);
    assurer_secret_key_locale(config.string());
    EXPECT_TRUE(std::regex_match(lire(fichier), std::regex(R"(\{"SECRET_KEY": "[0-9a-f]{64}"\})"))) << contenu;
  }
  ::unsetenv("SECRET_KEY");
  ecrire(fichier, R"({"autre": "é", "SECRET_KEY": null})");
  ::chmod(fichier.c_str(), 0644);
  assurer_secret_key_locale(config.string());
  EXPECT_TRUE(std::regex_match(lire(fichier), std::regex(R"(\{"autre": "\\u00e9", "SECRET_KEY": "[0-9a-f]{64}"\})")))
      << lire(fichier);
  EXPECT_EQ(mode(fichier), 0600u);
}

TEST(Emplacement, EnregistreExactementEtRelu) {
  sorvane::test::Dossier d;
  fs::path config = fs::path(d.chemin().string()) / "Sorvane_config";
  std::string chemin = d.chemin().string() + "/Données \"clients\"/Sorvane";
  enregistrer_emplacement(config.string(), chemin);
  EXPECT_EQ(lire(config / "emplacement.json"),
            "{\"local_data_dir\": \"" + d.chemin().string() +
                "/Donn\\u00e9es \\\"clients\\\"/Sorvane\", \"conditions_acceptees\": true}");
  // The parent folder is missing: no saved choice.
  EXPECT_EQ(lire_emplacement_enregistre((config / "emplacement.json").string()), std::nullopt);
  fs::create_directories(d.chemin().string() + "/Données \"clients\"");
  EXPECT_EQ(lire_emplacement_enregistre((config / "emplacement.json").string()), chemin);
  for (std::string contenu : {"[]", "{pas du json", R"({"local_data_dir": 3})", R"({"local_data_dir": ""})"}) {
    ecrire(config / "emplacement.json", contenu);
    EXPECT_EQ(lire_emplacement_enregistre((config / "emplacement.json").string()), std::nullopt) << contenu;
  }
}

TEST(Emplacement, ResolutionParOrdreDePriorite) {
  sorvane::test::Dossier d;
  std::string config = d.chemin().string() + "/Sorvane_config";
  int dialogues = 0;
  std::optional<std::string> reponse = d.chemin().string() + "/Choisi/Sorvane";
  fs::create_directories(d.chemin() / "Choisi");
  auto dialogue = [&] {
    ++dialogues;
    return reponse;
  };
  // A real variable wins, even for a folder that does not exist; nothing read or written.
  EXPECT_EQ(resoudre_local_data_dir("/nulle/part", config, dialogue), "/nulle/part");
  EXPECT_FALSE(fs::exists(config));
  // Empty counts as absent: first launch, the dialog's answer is saved.
  EXPECT_EQ(resoudre_local_data_dir("", config, dialogue), *reponse);
  EXPECT_EQ(dialogues, 1);
  EXPECT_TRUE(fs::exists(config + "/emplacement.json"));
  // The next start reuses it silently.
  EXPECT_EQ(resoudre_local_data_dir(std::nullopt, config, dialogue), *reponse);
  EXPECT_EQ(dialogues, 1);
  // Its parent gone: the dialog comes back.
  enregistrer_emplacement(config, d.chemin().string() + "/Disparu/Sorvane");
  reponse = d.chemin().string() + "/Autre/Sorvane";
  EXPECT_EQ(resoudre_local_data_dir(std::nullopt, config, dialogue), *reponse);
  EXPECT_EQ(dialogues, 2);
  // A refusal: nothing, nothing saved.
  fs::remove(config + "/emplacement.json");
  reponse.reset();
  EXPECT_EQ(resoudre_local_data_dir(std::nullopt, config, dialogue), std::nullopt);
  EXPECT_FALSE(fs::exists(config + "/emplacement.json"));
}

TEST(Emplacement, ReponseDuDialogue) {
  struct Cas {
    std::string sortie, attendu;
  };
  const Cas cas[] = {
      {"", "/home/u/Sorvane"},
      {"  \n", "/home/u/Sorvane"},
      {"/media/cle\n", "/media/cle/Sorvane"},
      {"/media/cle///\n", "/media/cle/Sorvane"},
      {"/", "/Sorvane"},
  };
  for (const auto& c : cas) EXPECT_EQ(dossier_depuis_reponse(c.sortie, "/home/u/Sorvane"), c.attendu) << c.sortie;
}

// Each folder after its XDG variable: an absolute value is taken, an empty or relative one is
// ignored for the default under the home folder.
TEST(Dossiers, SelonLesVariablesXdg) {
  EnvironnementTemporaire env;
  const std::string h = env.maison().string();
  struct Cas {
    const char* variable;
    std::function<std::string()> dossier;
    std::string defaut;
    std::string sous_la_variable;  // what is joined to an absolute value
  };
  const Cas cas[] = {
      {"XDG_CONFIG_HOME", dossier_config_app, h + "/.config/sorvane", "/sorvane"},
      {"XDG_STATE_HOME", dossier_etat_app, h + "/.local/state/sorvane", "/sorvane"},
      {"XDG_DATA_HOME", dossier_webview, h + "/.local/share/sorvane/webview", "/sorvane/webview"},
      {"XDG_CACHE_HOME", dossier_cache_webview, h + "/.cache/sorvane/webview", "/sorvane/webview"},
  };
  for (const auto& c : cas) {
    ::unsetenv(c.variable);
    EXPECT_EQ(c.dossier(), c.defaut) << c.variable << " absente";
    for (const char* ignoree : {"", "relatif/dossier", "./ici", "~/x"}) {
      ::setenv(c.variable, ignoree, 1);
      EXPECT_EQ(c.dossier(), c.defaut) << c.variable << "=" << ignoree;
    }
    ::setenv(c.variable, "/srv/xdg", 1);
    EXPECT_EQ(c.dossier(), "/srv/xdg" + c.sous_la_variable) << c.variable;
    ::unsetenv(c.variable);
  }
  // The runtime folder's stand-in follows the state folder.
  ::setenv("XDG_STATE_HOME", "/srv/etat", 1);
  EXPECT_EQ(dossier_execution_app(h + "/run-user-absent"), "/srv/etat/sorvane/execution");
  EXPECT_EQ(chemin_journal_demarrage(), "/srv/etat/sorvane/demarrage.log");
  // The data folder stays in the home folder.
  EXPECT_EQ(emplacement_par_defaut(), h + "/Sorvane");
}

// The folders made by the program are its owner's alone, whatever the umask.
TEST(Dossiers, CreesEnModePrive) {
  sorvane::test::Dossier d;
  mode_t ancien = umask(022);
  creer_dossier_prive(d.chemin().string() + "/a/b/c");
  umask(ancien);
  for (const char* sous : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(mode(d.chemin().string() + sous), 0700u) << sous;
  // An existing folder is no error; a file in the way is.
  creer_dossier_prive(d.chemin().string() + "/a/b");
  ecrire(d.chemin() / "fichier", "x");
  EXPECT_THROW(creer_dossier_prive((d.chemin() / "fichier").string()), fs::filesystem_error);
}

// Files of earlier versions in ~/Sorvane_config, ~/Library/Logs/Sorvane and ~/Library/Application
// Support: moved once, a newer file of the new place kept, the emptied folders removed.
TEST(AnciensEmplacements, DeplacesUneFoisSansEcraserPlusRecent) {
  EnvironnementTemporaire env;
  const fs::path h = env.maison();
  const fs::path config = dossier_config_app(), etat = dossier_etat_app();
  ecrire(h / "Sorvane_config/emplacement.json", "ancien emplacement");
  ecrire(h / "Sorvane_config/cle_emecef", "ancienne cle");
  ecrire(h / "Sorvane_config/cles_locales.json", "ancienne cle locale");
  ecrire(h / "Library/Logs/Sorvane/demarrage.log", "ancien journal\n");
  ecrire(h / "Library/Logs/Sorvane/demarrage.log.1", "plus ancien journal\n");
  ecrire(h / "Library/Application Support/.sorvane_instance.lock", "");
  ecrire(h / "Library/Application Support/.sorvane_instance.sock", "");
  // Already in the new place: a newer file, kept; an older one, replaced; a same copy, left by
  // a move that stopped before removing the original.
  creer_dossier_prive(config.string());
  ecrire(config / "cles_locales.json", "nouvelle cle locale");
  ecrire(config / "emplacement.json", "emplacement perime");
  ecrire(config / "cle_emecef", "ancienne cle");
  auto il_y_a = [](const fs::path& p, int heures) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(heures)); };
  il_y_a(h / "Sorvane_config/cles_locales.json", 2);
  il_y_a(config / "emplacement.json", 3);
  il_y_a(h / "Sorvane_config/emplacement.json", 1);

  auto lignes = deplacer_anciens_emplacements();
  std::string texte;
  for (const auto& l : lignes) texte += l + "\n";
  EXPECT_EQ(lire(config / "emplacement.json"), "ancien emplacement");
  EXPECT_EQ(lire(config / "cle_emecef"), "ancienne cle");
  EXPECT_EQ(lire(config / "cles_locales.json"), "nouvelle cle locale");
  EXPECT_EQ(lire(etat / "demarrage.log"), "ancien journal\n");
  EXPECT_EQ(lire(etat / "demarrage.log.1"), "plus ancien journal\n");
  for (const char* f : {"emplacement.json", "cle_emecef"}) EXPECT_EQ(mode(config / f), 0600u) << f;
  EXPECT_EQ(mode(config), 0700u);
  EXPECT_EQ(mode(etat), 0700u);
  // The older copy of the kept file stays where it was, and so does its folder.
  EXPECT_EQ(lire(h / "Sorvane_config/cles_locales.json"), "ancienne cle locale");
  EXPECT_EQ(std::distance(fs::directory_iterator(h / "Sorvane_config"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(h / "Library"));
  EXPECT_NE(texte.find("Fichier déplacé : " + (h / "Library/Logs/Sorvane/demarrage.log").string() + " → " +
                       (etat / "demarrage.log").string() + "."),
            std::string::npos)
      << texte;
  EXPECT_NE(texte.find("laissé en place : " + (config / "cles_locales.json").string() + " est plus récent."), std::string::npos)
      << texte;
  EXPECT_NE(texte.find("Ancien dossier vide supprimé : " + (h / "Library").string() + "."), std::string::npos) << texte;

  // The next start moves nothing and touches nothing.
  ecrire(etat / "demarrage.log", "journal du jour\n");
  auto ensuite = deplacer_anciens_emplacements();
  EXPECT_EQ(ensuite.size(), 1u);
  for (const auto& l : ensuite) EXPECT_NE(l.find("laissé en place"), std::string::npos) << l;
  EXPECT_EQ(lire(etat / "demarrage.log"), "journal du jour\n");
  EXPECT_EQ(lire(config / "emplacement.json"), "ancien emplacement");
}

// A folder of ~/Library that holds something else, and the lock of a program of an earlier
// version still running, are left alone; that program counts as the open instance.
TEST(AnciensEmplacements, RienDAutreNEstSupprime) {
  EnvironnementTemporaire env;
  const fs::path h = env.maison();
  ecrire(h / "Library/Logs/autre.log", "x");
  fs::path verrou = h / "Library/Application Support/.sorvane_instance.lock";
  ecrire(verrou, "");
  int fd = ::open(verrou.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // flock locks belong to the open file: another process, not this one, must hold it.
  pid_t detenteur = fork();
  if (detenteur == 0) {
    ::pause();
    _exit(0);
  }
  ::close(fd);
  GardeInstance garde;
  EXPECT_EQ(prendre_garde(garde), IssueGarde::DejaOuverte);
  EXPECT_TRUE(deplacer_anciens_emplacements().empty());
  EXPECT_TRUE(fs::exists(verrou));
  EXPECT_TRUE(fs::exists(h / "Library/Logs/autre.log"));
  ::kill(detenteur, SIGKILL);
  waitpid(detenteur, nullptr, 0);
  ASSERT_EQ(prendre_garde(garde), IssueGarde::Tenue);
  deplacer_anciens_emplacements();
  EXPECT_FALSE(fs::exists(h / "Library/Application Support"));
  EXPECT_TRUE(fs::exists(h / "Library/Logs/autre.log"));
  relacher_garde(garde);
}

// The web view's folder of the data folder: its data and cookies moved, its cache dropped.
TEST(AnciensEmplacements, DonneesDeLaFenetre) {
  EnvironnementTemporaire env;
  fs::path donnees = env.maison() / "Sorvane";
  ecrire(donnees / ".pywebview/donnees/localstorage/x", "stockage");
  ecrire(donnees / ".pywebview/cookies.sqlite", "cookies");
  ecrire(donnees / ".pywebview/cache/y", "cache");
  EXPECT_FALSE(deplacer_ancien_webview(donnees.string()).empty());
  EXPECT_EQ(lire(fs::path(dossier_webview()) / "donnees/localstorage/x"), "stockage");
  EXPECT_EQ(lire(fs::path(dossier_webview()) / "cookies.sqlite"), "cookies");
  EXPECT_FALSE(fs::exists(donnees / ".pywebview"));
  EXPECT_TRUE(deplacer_ancien_webview(donnees.string()).empty());
}

TEST(JournalDemarrage, EntreesEtRotationA512Kio) {
  EnvironnementTemporaire env;
  fs::path j = chemin_journal_demarrage();
  EXPECT_EQ(j, env.maison() / ".local/state/sorvane/demarrage.log");
  journal_demarrage("Lancement : essai");
  EXPECT_EQ(mode(j), 0600u);
  EXPECT_EQ(mode(j.parent_path()), 0700u);
  std::string texte = lire(j);
  EXPECT_TRUE(std::regex_match(texte, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[pid )" + std::to_string(getpid()) +
                                                 R"(\] Lancement : essai\n)")))
      << texte;
  ecrire(j, std::string(524288, 'x'));
  journal_demarrage("a");
  EXPECT_FALSE(fs::exists(j.string() + ".1"));
  ecrire(j, std::string(524289, 'x'));
  journal_demarrage("b");
  EXPECT_EQ(fs::file_size(j.string() + ".1"), 524289u);
  EXPECT_NE(lire(j).find("] b\n"), std::string::npos);
  EXPECT_LT(fs::file_size(j), 100u);
}

// The runtime folder is the system's one of the user when it made it for him alone, whatever
// XDG_RUNTIME_DIR says (a start by su, sudo -u or cron lacks it): every start of one account
// finds the same lock.
TEST(Dossiers, ExecutionSansXdgRuntimeDir) {
  EnvironnementTemporaire env;
  const std::string h = env.maison().string();
  const fs::path racine = env.maison() / "run" / "user";
  const fs::path a_lui = racine / std::to_string(::getuid());
  const std::string repli = h + "/.local/state/sorvane/execution";
  struct Cas {
    const char* cas;
    std::optional<unsigned> mode;  // none: no such folder
    std::string attendu;
  };
  const Cas cas[] = {
      {"dossier du système", 0700, a_lui.string() + "/sorvane"},
      {"dossier ouvert aux autres", 0755, repli},
      {"pas de dossier", std::nullopt, repli},
  };
  for (const auto& c : cas) {
    fs::remove_all(racine);
    if (c.mode) {
      fs::create_directories(a_lui);
      ::chmod(a_lui.c_str(), *c.mode);
    }
    for (const char* variable : {"", "/srv/ailleurs", "relatif"}) {
      if (*variable) ::setenv("XDG_RUNTIME_DIR", variable, 1);
      else ::unsetenv("XDG_RUNTIME_DIR");
      EXPECT_EQ(dossier_execution_app(racine.string()), c.attendu) << c.cas << ", XDG_RUNTIME_DIR=" << variable;
    }
  }
  // A file in the folder's place is no folder.
  fs::remove_all(racine);
  ecrire(a_lui, "x");
  EXPECT_EQ(dossier_execution_app(racine.string()), repli);
}

// The port of each account: derived from its number, the one its last start recorded first.
TEST(PortLocal, ParUtilisateurEtRetenu) {
  EnvironnementTemporaire env;
  EXPECT_EQ(port_utilisateur(0), 20000);
  EXPECT_EQ(port_utilisateur(1000), 21000);
  EXPECT_EQ(port_utilisateur(1001), 21001);
  EXPECT_NE(port_utilisateur(1000), 58734);
  const fs::path fichier = fs::path(dossier_execution_app()) / "port";
  EXPECT_EQ(port_prefere(), port_utilisateur(::getuid()));
  retenir_port_local(40123);
  EXPECT_EQ(port_local(), 40123);
  EXPECT_EQ(url_locale(), "http://127.0.0.1:40123/");
  EXPECT_EQ(lire(fichier), "40123\n");
  EXPECT_EQ(mode(fichier), 0600u);
  EXPECT_EQ(port_prefere(), 40123);
  // Anything but a port in the file: the user's own.
  for (const char* mauvais : {"", "80", "70000", "4x123", "-1", "123456"}) {
    ecrire(fichier, mauvais);
    EXPECT_EQ(port_prefere(), port_utilisateur(::getuid())) << mauvais;
  }
  // A file that cannot be written: the port is still this process's, the failure logged.
  sorvane::test::Dossier logs;
  sorvane::journal::configurer(logs.chemin().string(), false);
  fs::remove(fichier);
  fs::create_directory(fichier);
  retenir_port_local(40124);
  EXPECT_EQ(port_local(), 40124);
  EXPECT_NE(lire(logs.chemin() / "sorvane.log").find("[WARNING] sorvane: Fichier du port local non écrit (port 40124) : "),
            std::string::npos)
      << lire(logs.chemin() / "sorvane.log");
}

// Whether the holder `garde` answered the activation request that `demander` sends, within 2 s.
static bool activation_repondue(GardeInstance& garde, const std::function<void()>& demander) {
  std::thread activation(demander);
  bool repondu = false;
  for (int i = 0; i < 200 && !repondu; ++i) {
    repondu = accepter_activation(garde.fd_socket);
    if (!repondu) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  activation.join();
  return repondu;
}

TEST(GardeInstance, UnSeulDetenteurJusquALaLiberation) {
  EnvironnementTemporaire env;
  GardeInstance premiere, seconde, troisieme;
  ASSERT_EQ(prendre_garde(premiere), IssueGarde::Tenue);
  fs::path verrou = fs::path(dossier_execution_app()) / ".sorvane_instance.lock";
  EXPECT_EQ(mode(verrou), 0600u);
  EXPECT_EQ(mode(dossier_execution_app()), 0700u);
  EXPECT_EQ(fs::file_size(verrou), 0u);
  EXPECT_EQ(mode(fs::path(dossier_execution_app()) / ".sorvane_instance.sock"), 0600u);
  EXPECT_EQ(prendre_garde(seconde), IssueGarde::DejaOuverte);
  // The second launch's activation request is answered by the holder.
  EXPECT_TRUE(activation_repondue(premiere, [] { demander_activation(); }));
  relacher_garde(premiere);
  EXPECT_EQ(prendre_garde(troisieme), IssueGarde::Tenue);
  relacher_garde(troisieme);
}

// Two starts of one account whose runtime folders differ (one before the system made
// /run/user/<uid>, one after) meet at the data folder's lock: the second finds there the first's
// socket and asks it to present its window.
TEST(GardeInstance, VerrouDuDossierDeDonneesQuelQueSoitLeDossierDExecution) {
  EnvironnementTemporaire env;
  const fs::path donnees = env.maison() / "Sorvane";
  const fs::path avant = env.maison() / ".local/state/sorvane/execution", apres = env.maison() / "run/user/sorvane";
  GardeInstance premiere, seconde;
  ASSERT_EQ(prendre_garde(premiere, avant.string()), IssueGarde::Tenue);
  ASSERT_EQ(prendre_verrou_donnees(premiere, donnees.string()), IssueGarde::Tenue);
  EXPECT_EQ(mode(donnees), 0700u);
  EXPECT_EQ(mode(donnees / ".sorvane_instance.lock"), 0600u);
  ASSERT_EQ(prendre_garde(seconde, apres.string()), IssueGarde::Tenue);
  EXPECT_EQ(prendre_verrou_donnees(seconde, donnees.string()), IssueGarde::DejaOuverte);
  EXPECT_EQ(seconde.fd_verrou_donnees, -1);
  EXPECT_EQ(dossier_activation_du_titulaire(donnees.string()), avant.string());
  EXPECT_TRUE(activation_repondue(premiere, [&] { demander_activation(*dossier_activation_du_titulaire(donnees.string())); }));
  // Released (a restart), the lock is the next start's, which writes its own socket's folder.
  relacher_garde(premiere);
  EXPECT_EQ(prendre_verrou_donnees(seconde, donnees.string()), IssueGarde::Tenue);
  EXPECT_EQ(dossier_activation_du_titulaire(donnees.string()), apres.string());
  relacher_garde(seconde);
  ecrire(donnees / ".sorvane_instance.lock", "relatif\n");
  EXPECT_EQ(dossier_activation_du_titulaire(donnees.string()), std::nullopt);
}

TEST(ModeSaas, SeulesLesAdressesWebSontEcritesEtSuivies) {
  sorvane::test::Dossier d;
  std::string fichier = d.chemin().string() + "/mode_saas.json";
  for (std::string refusee : {"ftp://serveur", "javascript:alert(1)", "file:///etc/passwd", "", "https://"}) {
    EXPECT_THROW(ecrire_mode_saas(fichier, refusee), std::invalid_argument) << refusee;
    EXPECT_FALSE(fs::exists(fichier));
  }
  ecrire_mode_saas(fichier, "https://compta.exemple/é");
  EXPECT_TRUE(std::regex_match(
      lire(fichier),
      std::regex(R"(\{"url": "https://compta\.exemple/\\u00e9", "choisi_le": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d"\})")))
      << lire(fichier);
  EXPECT_EQ(lire_url_mode_saas(fichier), "https://compta.exemple/é");
  for (std::string contenu : {R"({"url": ""})", R"({"url": "file:///x"})", "{}", "pas du json", "[]"}) {
    ecrire(fichier, contenu);
    EXPECT_EQ(lire_url_mode_saas(fichier), std::nullopt) << contenu;
  }
}

TEST(NettoyageEnAttente, TableDesCas) {
  sorvane::test::Dossier d;
  sorvane::journal::configurer(d.chemin().string() + "/logs", false);
  fs::path base = fs::path(d.chemin().string()) / "compta_cabinet.db";
  fs::path marqueur = fs::path(d.chemin().string()) / ".pending_wipe_cabinet_db";
  auto journal = [&] { return lire(fs::path(d.chemin().string()) / "logs" / "sorvane.log"); };

  pid_t mort = fork();
  if (mort == 0) _exit(0);
  waitpid(mort, nullptr, 0);

  struct Cas {
    std::string nom, contenu;
    bool supprimee;
    std::string ligne;
  };
  const Cas cas[] = {
      {"pid mort", base.string() + "\n" + std::to_string(mort) + "\n", true, "[INFO] sorvane: Nettoyage local finalisé"},
      {"pid vivant", base.string() + "\r\n" + std::to_string(getpid()), true,
       "[WARNING] sorvane: Nettoyage local au démarrage : l'ancien process (pid=" + std::to_string(getpid()) +
           ") ne s'est pas terminé après 15s"},
      {"pid avec lettre", base.string() + "\n12a4\n", true, "base cabinet supprimée"},
      {"chemin refusé", "/etc/hostname\n", false, "[WARNING] sorvane: Nettoyage local au démarrage : le marqueur désigne /etc/hostname"},
      {"chemin détourné", d.chemin().string() + "/societes/../../" + fs::path(d.chemin().string()).filename().string() + "/x.db\n", false,
       "rien n'est supprimé"},
      {"marqueur vide", "", false, ""},
  };
  for (const auto& c : cas) {
    for (const char* s : {"", "-wal", "-shm"}) ecrire(base.string() + s, "donnees");
    ecrire(marqueur, c.contenu);
    std::size_t avant = journal().size();
    nettoyage_en_attente(d.chemin().string(), std::chrono::milliseconds(300));
    std::string nouveau = journal().substr(avant);
    EXPECT_EQ(!fs::exists(base), c.supprimee) << c.nom;
    EXPECT_EQ(!fs::exists(base.string() + "-wal"), c.supprimee) << c.nom;
    EXPECT_FALSE(fs::exists(marqueur)) << c.nom;
    if (c.ligne.empty()) EXPECT_EQ(nouveau, "") << c.nom;
    else EXPECT_NE(nouveau.find(c.ligne), std::string::npos) << c.nom << "\n" << nouveau;
  }
  EXPECT_TRUE(fs::exists("/etc/hostname"));
}

// Whatever the system's language, the messages are looked up in French, under a locale that
// lets the translations through.
TEST(Langue, ToujoursLeFrancais) {
  const std::vector<std::string> noms{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> avant;
  for (const auto& n : noms)
    if (const char* v = std::getenv(n.c_str())) avant[n] = v;
  struct Cas {
    std::map<std::string, std::string> systeme, attendu;
  };
  for (const auto& c : std::vector<Cas>{
           {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en_US:en"}}, {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr_FR:fr"}}},
           {{{"LANG", "C"}}, {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr_FR:fr"}}},
           {{{"LC_ALL", "POSIX"}, {"LANG", "C.UTF-8"}}, {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}, {"LANGUAGE", "fr_FR:fr"}}},
           {{{"LANG", "xx_YY.UTF-8"}}, {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr_FR:fr"}}},
           {{}, {{"LC_MESSAGES", "C.UTF-8"}, {"LANGUAGE", "fr_FR:fr"}}},
       }) {
    for (const auto& n : noms) ::unsetenv(n.c_str());
    for (const auto& [n, v] : c.systeme) ::setenv(n.c_str(), v.c_str(), 1);
    regler_langue_francaise();
    std::map<std::string, std::string> lu;
    for (const auto& n : noms)
      if (const char* v = std::getenv(n.c_str())) lu[n] = v;
    EXPECT_EQ(lu, c.attendu);
  }
  for (const auto& n : noms) ::unsetenv(n.c_str());
  for (const auto& [n, v] : avant) ::setenv(n.c_str(), v->c_str(), 1);
}

TEST(Dotenv, UneVraieVariableGagne) {
  sorvane::test::Dossier d;
  ecrire(d.chemin().string() + "/.env", "# réglages\nSORVANE_T_A=fichier\nexport SORVANE_T_B=\"entre guillemets\"\nSORVANE_T_C=x # note\n");
  ::setenv("SORVANE_T_A", "reelle", 1);
  charger_dotenv(d.chemin().string() + "/.env");
  EXPECT_STREQ(std::getenv("SORVANE_T_A"), "reelle");
  EXPECT_STREQ(std::getenv("SORVANE_T_B"), "entre guillemets");
  EXPECT_STREQ(std::getenv("SORVANE_T_C"), "x");
  charger_dotenv(d.chemin().string() + "/absent.env");
}

// The name has one spelling in everything users see: the pages, scripts and messages of the
// program and of its package.
TEST(Nom, UneSeuleGraphie) {
  const std::string autre_graphie = std::string("Sor") + "VANE";
  const fs::path racine = SORVANE_SOURCE_DIR;
  std::vector<std::string> trouves;
  for (const char* dossier : {"app", "desktop", "static", "script", "deploy"})
    for (auto it = fs::recursive_directory_iterator(racine / dossier); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "vendor") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && lire(it->path()).find(autre_graphie) != std::string::npos)
        trouves.push_back(fs::relative(it->path(), racine).string());
    }
  EXPECT_EQ(trouves, std::vector<std::string>{});
}

// The file a restart runs again: argv[0] as the program was started, looked up the way the
// shell does (PATH for a bare name, the start folder for a relative path), executable files only.
TEST(CommandeDeLancement, TableDesCas) {
  sorvane::test::Dossier d;
  const fs::path racine = d.chemin().string();
  auto programme = [](const fs::path& p, unsigned droits) {
    ecrire(p, "#!/bin/sh\n");
    fs::permissions(p, static_cast<fs::perms>(droits));
  };
  programme(racine / "bin1/sorvane", 0644);  // not executable: skipped
  programme(racine / "bin2/sorvane", 0755);
  programme(racine / "depart/outils/sorvane", 0755);
  programme(racine / "depart/sorvane", 0755);
  fs::create_directories(racine / "bin3/dossier");
  const std::string depart = (racine / "depart").string();
  const std::string path = (racine / "bin1").string() + ":" + (racine / "bin2").string();
  struct Cas {
    std::string argv0, path;
    std::optional<fs::path> attendu;
  };
  for (const auto& c : std::vector<Cas>{
           {"sorvane", path, racine / "bin2/sorvane"},
           {"sorvane", (racine / "bin1").string() + "::" + (racine / "bin2").string(), racine / "depart/sorvane"},
           {"./outils/../outils/sorvane", path, racine / "depart/outils/sorvane"},
           {(racine / "bin2/sorvane").string(), "", racine / "bin2/sorvane"},
           {(racine / "bin1/sorvane").string(), path, std::nullopt},
           {"dossier", (racine / "bin3").string(), std::nullopt},
           {"absent", path, std::nullopt},
           {"", path, std::nullopt},
       }) {
    auto r = resoudre_commande(c.argv0, c.path, depart);
    EXPECT_EQ(r, c.attendu ? std::optional<std::string>(c.attendu->string()) : std::nullopt) << c.argv0 << " | " << c.path;
  }
}

// An upgrade renames a new program file into place: its identity changes, and the version it
// states is the one offered for the restart; a file that states none offers nothing.
TEST(MiseAJour, FichierRemplaceEtVersionAnnoncee) {
  sorvane::test::Dossier d;
  const fs::path programme = d.chemin() / "desktop_app";
  auto ecrire_programme = [&](const fs::path& p, const std::string& corps) {
    ecrire(p, "#!/bin/sh\n" + corps + "\n");
    ::chmod(p.c_str(), 0755);
  };
  ecrire_programme(programme, "echo 'Sorvane 1.2.0'");
  const auto avant = identite_fichier(programme.string());
  ASSERT_TRUE(avant);
  EXPECT_EQ(identite_fichier(programme.string()), avant);
  EXPECT_EQ(version_du_programme(programme.string()), "1.2.0");
  ecrire_programme(d.chemin() / ".nouveau", "echo 'Sorvane 1.3.0'");
  fs::rename(d.chemin() / ".nouveau", programme);
  EXPECT_NE(identite_fichier(programme.string()), avant);
  EXPECT_EQ(version_du_programme(programme.string()), "1.3.0");
  EXPECT_FALSE(identite_fichier((d.chemin() / "absent").string()));
  EXPECT_FALSE(identite_fichier(d.chemin().string()));

  struct Cas {
    const char* corps;
    std::optional<std::string> attendu;
  };
  const Cas cas[] = {
      {"echo 'Sorvane 1.3.0+2'; echo autre ligne", "1.3.0+2"},
      {"echo 'Autre 1.3.0'", std::nullopt},
      {"echo 'Sorvane '", std::nullopt},
      {"echo 'Sorvane 1.3.0 <script>'", std::nullopt},
      {"echo 'Sorvane 1.3.0'; exit 1", std::nullopt},
  };
  for (const auto& c : cas) {
    ecrire_programme(programme, c.corps);
    EXPECT_EQ(version_du_programme(programme.string()), c.attendu) << c.corps;
  }
  ecrire_programme(programme, "echo 'Sorvane 1.3.0'");
  ::chmod(programme.c_str(), 0644);
  if (geteuid() != 0) EXPECT_EQ(version_du_programme(programme.string()), std::nullopt);
}

// The keys leave the environment that started programs inherit, yet the program still reads
// them, and a restart of the program gets them back.
TEST(Environnement, VariablesGardeesHorsDeLEnvironnement) {
  ::setenv("SORVANE_ESSAI_GARDEE", "valeur-secrete", 1);
  ::unsetenv("SORVANE_ESSAI_ABSENTE");
  sorvane::garder_hors_environnement({"SORVANE_ESSAI_GARDEE", "SORVANE_ESSAI_ABSENTE"});
  EXPECT_EQ(std::getenv("SORVANE_ESSAI_GARDEE"), nullptr);
  EXPECT_EQ(sorvane::variable_environnement("SORVANE_ESSAI_GARDEE"), "valeur-secrete");
  EXPECT_EQ(sorvane::variable_environnement("SORVANE_ESSAI_ABSENTE"), std::nullopt);
  auto complet = sorvane::environnement_complet();
  EXPECT_EQ(std::count(complet.begin(), complet.end(), "SORVANE_ESSAI_GARDEE=valeur-secrete"), 1);
  EXPECT_EQ(std::count_if(complet.begin(), complet.end(), [](const std::string& v) { return v.rfind("SORVANE_ESSAI_ABSENTE=", 0) == 0; }), 0);
  // A child started now does not see it.
  auto r = executer({"sh", "-c", "printf '%s' \"${SORVANE_ESSAI_GARDEE-absente}\""}, std::chrono::seconds(10), true);
  EXPECT_EQ(r.sortie, "absente");
}
