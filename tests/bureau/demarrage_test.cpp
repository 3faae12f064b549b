// The start-up checks of the desktop program, on temporary folders: keys, data folder, journal,
// single-instance lock, on-line station file and pending wipe.
#include "desktop/demarrage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// HOME and APPDATA of the test process, restored afterwards.
class EnvironnementTemporaire {
 public:
  EnvironnementTemporaire() {
    for (const char* n : {"HOME", "APPDATA", "SECRET_KEY"}) {
      const char* v = std::getenv(n);
      anciens_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", dossier.chemin().string().c_str(), 1);
    ::unsetenv("APPDATA");
    ::unsetenv("SECRET_KEY");
  }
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
            "SorVANE ne peut pas démarrer : " + absente +
                ".\n\nRéinstallez l'application avec le programme d'installation officiel ou contactez le support SorVANE.");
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

TEST(Emplacement, DossiersSelonAppdata) {
  EnvironnementTemporaire env;
  EXPECT_EQ(dossier_config_app(), env.dossier.chemin().string() + "/Sorvane_config");
  EXPECT_EQ(emplacement_par_defaut(), env.dossier.chemin().string() + "/Sorvane");
  ::setenv("APPDATA", "/donnees/appli", 1);
  EXPECT_EQ(dossier_config_app(), "/donnees/appli/Sorvane_config");
  EXPECT_EQ(emplacement_par_defaut(), "/donnees/appli/Sorvane");
  EXPECT_EQ(dossier_support(), env.dossier.chemin().string() + "/Library/Application Support");
}

TEST(JournalDemarrage, EntreesEtRotationA512Kio) {
  EnvironnementTemporaire env;
  fs::path j = chemin_journal_demarrage();
  EXPECT_EQ(j, fs::path(env.dossier.chemin().string()) / "Library/Logs/Sorvane/demarrage.log");
  journal_demarrage("Lancement : essai");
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

TEST(GardeInstance, UnSeulDetenteurJusquALaLiberation) {
  EnvironnementTemporaire env;
  GardeInstance premiere, seconde, troisieme;
  ASSERT_EQ(prendre_garde(premiere), IssueGarde::Tenue);
  fs::path verrou = fs::path(dossier_support()) / ".sorvane_instance.lock";
  EXPECT_EQ(mode(verrou), 0600u);
  EXPECT_EQ(fs::file_size(verrou), 0u);
  EXPECT_EQ(mode(fs::path(dossier_support()) / ".sorvane_instance.sock"), 0600u);
  EXPECT_EQ(prendre_garde(seconde), IssueGarde::DejaOuverte);
  // The second launch's activation request is answered by the holder.
  std::thread activation([] { demander_activation(); });
  bool repondu = false;
  for (int i = 0; i < 200 && !repondu; ++i) {
    repondu = accepter_activation(premiere.fd_socket);
    if (!repondu) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  activation.join();
  EXPECT_TRUE(repondu);
  relacher_garde(premiere);
  EXPECT_EQ(prendre_garde(troisieme), IssueGarde::Tenue);
  relacher_garde(troisieme);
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
