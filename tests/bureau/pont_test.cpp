// The bridge, the start-up pages, the station and restart callbacks and the clean exit, with a
// headless stand-in for the window library.
#include "desktop/pont.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/socle/crypto_session.hpp"
#include "app/models/central.hpp"
#include "desktop/demarrage.hpp"
#include "desktop/ecrans.hpp"
#include "tests/bureau/faux_fenetres.hpp"
#include "tests/commun/outils.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::bureau;


TEST(PontEnregistrer, AnnulationSuccesEtErreurs) {
  test::Dossier d;
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  Api api(b);
  auto resultat = [](bool s, bool a, nlohmann::json e) { return nlohmann::json{{"succes", s}, {"annule", a}, {"erreur", e}}; };

  EXPECT_EQ(api.enregistrer_fichier("x.pdf", "aGk="), resultat(false, false, "Fenêtre indisponible."));
  f.creer({});
  f.reponse_dialogue = std::nullopt;
  EXPECT_EQ(api.enregistrer_fichier("x.pdf", "aGk="), resultat(false, true, nullptr));
  f.reponse_dialogue = std::vector<std::string>{};
  EXPECT_EQ(api.enregistrer_fichier("x.pdf", "aGk="), resultat(false, true, nullptr));
  EXPECT_EQ(f.noms_proposes.back(), "x.pdf");
  EXPECT_TRUE(f.avertissements.empty());

  fs::path cible = d.chemin() / "Grand livre.xlsx";
  f.reponse_dialogue = std::vector<std::string>{cible.string()};
  auto succes = resultat(true, false, nullptr);
  succes["chemin"] = cible.string();
  EXPECT_EQ(api.appeler("enregistrer_fichier", {"Grand livre.xlsx", "UEsD\nBAAA AA=="}), succes);
  EXPECT_EQ(lire(cible), std::string("PK\x03\x04\x00\x00\x00", 7));
  // The window says where, and the next dialog opens in that folder.
  ASSERT_FALSE(f.scripts.empty());
  EXPECT_NE(f.scripts.back().find("_annoncer(\"Enregistré dans " + cible.string() + "\")"), std::string::npos) << f.scripts.back();
  api.enregistrer_fichier("x.pdf", "aGk=");
  EXPECT_EQ(f.dossiers_proposes.back(), d.chemin().string());

  fs::path mauvais = d.chemin() / "mauvais.pdf";
  f.reponse_dialogue = std::vector<std::string>{mauvais.string()};
  EXPECT_EQ(api.enregistrer_fichier("mauvais.pdf", "aGVsbG8"),
            resultat(false, false, "Échec de l'enregistrement : Incorrect padding"));
  EXPECT_FALSE(fs::exists(mauvais));

  // A folder the user may not write into: said in the window's own dialog, in words about rights,
  // not about another program. Root writes everywhere: as root (CI), the save runs in a child that
  // became `nobody`, the folders given to it.
  fs::path interdit = d.chemin() / "lecture_seule" / "x.pdf";
  fs::create_directories(interdit.parent_path());
  fs::permissions(interdit.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string refus = "Le fichier « " + interdit.string() +
                            " » ne peut pas être écrit : vous n'avez pas le droit de modifier ce fichier ou son dossier. "
                            "Choisissez un autre nom ou un autre dossier.";
  // What differs from the refusal expected, nothing when it holds.
  auto sans_droit = [&]() -> std::string {
    f.reponse_dialogue = std::vector<std::string>{interdit.string()};
    f.avertissements.clear();
    const auto r = api.enregistrer_fichier("x.pdf", "aGk=");
    if (r != resultat(false, false, refus)) return r.dump();
    if (f.avertissements != decltype(f.avertissements){{std::string(TITRE_ENREGISTREMENT_IMPOSSIBLE), refus}})
      return "avertissements : " + std::to_string(f.avertissements.size());
    if (fs::exists(interdit)) return "le fichier est écrit";
    return "";
  };
  if (geteuid() == 0) {
    const passwd* personne = getpwnam("nobody");
    ASSERT_NE(personne, nullptr) << "pas de compte nobody";
    for (const auto& p : {d.chemin(), interdit.parent_path()})
      ASSERT_EQ(::chown(p.c_str(), personne->pw_uid, personne->pw_gid), 0) << p;
    EXPECT_EXIT(
        {
          if (::setgroups(0, nullptr) != 0 || ::setgid(personne->pw_gid) != 0 || ::setuid(personne->pw_uid) != 0) _exit(2);
          const std::string ecart = sans_droit();
          std::fprintf(stderr, "%s", ecart.c_str());
          _exit(ecart.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  } else {
    EXPECT_EQ(sans_droit(), "");
  }
  fs::permissions(d.chemin() / "lecture_seule", fs::perms::owner_all);

  f.reponse_dialogue = std::vector<std::string>{(d.chemin() / "absent" / "x.pdf").string()};
  auto r = api.enregistrer_fichier("x.pdf", "aGk=");
  EXPECT_FALSE(r["succes"].get<bool>());
  EXPECT_EQ(r["erreur"].get<std::string>().rfind("Échec de l'enregistrement : ", 0), 0u) << r.dump();
}

// The first dialog opens in the download folder of the user's XDG settings, else in his home;
// a folder he cannot write into is named as such.
// A folder field's chooser: it opens in the folder typed when there is one, else in the home, and
// gives the folder chosen, or null when cancelled.
TEST(PontEnregistrer, ChoixDUnDossier) {
  test::Dossier d;
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  f.creer({});
  Api api(b);
  f.reponse_dossier = std::nullopt;
  EXPECT_EQ(api.appeler("choisir_dossier", {d.chemin().string()}), nullptr);
  f.reponse_dossier = (d.chemin() / "Sauvegardes").string();
  EXPECT_EQ(api.appeler("choisir_dossier", {(d.chemin() / "absent").string()}), (d.chemin() / "Sauvegardes").string());
  EXPECT_EQ(api.appeler("choisir_dossier", {nullptr}), (d.chemin() / "Sauvegardes").string());
  ASSERT_EQ(f.dossiers_de_depart.size(), 3u);
  EXPECT_EQ(f.dossiers_de_depart[0], d.chemin().string());
  EXPECT_EQ(f.dossiers_de_depart[1], dossier_personnel());
  EXPECT_EQ(f.dossiers_de_depart[2], dossier_personnel());
}

TEST(PontEnregistrer, DossierDeDepartEtDossiersInterdits) {
  test::Dossier d;
  const std::string maison = d.chemin().string();
  auto ancien_home = variable_environnement("HOME");
  auto ancien_config = variable_environnement("XDG_CONFIG_HOME");
  ::setenv("HOME", maison.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(d.chemin() / "Téléchargements");
  fs::create_directories(d.chemin() / ".config");
  struct Cas {
    std::string ligne;
    std::string attendu;
  };
  const Cas cas[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", maison + "/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"" + maison + "/Téléchargements/\"", maison + "/Téléchargements/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Absent\"", maison},
      {"XDG_DOWNLOAD_DIR=$HOME/Téléchargements", maison},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", maison},
  };
  for (const auto& c : cas) {
    std::ofstream(d.chemin() / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n" << c.ligne << "\n";
    EXPECT_EQ(dossier_telechargements(), c.attendu) << c.ligne;
  }
  fs::remove(d.chemin() / ".config" / "user-dirs.dirs");
  EXPECT_EQ(dossier_telechargements(), maison);
  EXPECT_EQ(chemin_pour_l_utilisateur(maison + "/Téléchargements/Balance_2026.pdf"), "~/Téléchargements/Balance_2026.pdf");
  EXPECT_EQ(chemin_pour_l_utilisateur(maison + "bis/x.pdf"), maison + "bis/x.pdf");
  EXPECT_EQ(chemin_pour_l_utilisateur("/srv/x.pdf"), "/srv/x.pdf");

  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  EXPECT_EQ(dossier_enregistrement(b), maison);
  b.dernier_dossier = maison + "/Téléchargements";
  EXPECT_EQ(dossier_enregistrement(b), maison + "/Téléchargements");
  b.dernier_dossier = maison + "/parti";  // removed since
  EXPECT_EQ(dossier_enregistrement(b), maison);

  // A refusal names the user's own download folder as the place to choose instead: his home
  // folder without one, none when the refused folder is that one.
  EXPECT_EQ(obstacle_ecriture_dossier(maison), std::nullopt);
  EXPECT_EQ(obstacle_ecriture_dossier(maison + "/Absent"),
            "Le dossier « ~/Absent » n'existe pas. Choisissez un autre dossier, par exemple « ~ ».");
  std::ofstream(d.chemin() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(obstacle_ecriture_dossier(maison + "/Absent"),
            "Le dossier « ~/Absent » n'existe pas. Choisissez un autre dossier, par exemple « ~/Téléchargements ».");
  if (geteuid() != 0) {
    fs::create_directories(d.chemin() / "protege");
    fs::permissions(d.chemin() / "protege", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(obstacle_ecriture_dossier(maison + "/protege"),
              "Vous n'avez pas le droit d'enregistrer un fichier dans le dossier « ~/protege ». Choisissez un autre "
              "dossier, par exemple « ~/Téléchargements ».");
    fs::permissions(d.chemin() / "protege", fs::perms::owner_all);
  }
  // A read-only file system, the program's installed folder's case (/usr read-only or not ours).
  if (::access("/proc/sys/kernel", W_OK) != 0 && errno == EROFS) {
    EXPECT_EQ(obstacle_ecriture_dossier("/proc/sys/kernel"),
              "Le dossier « /proc/sys/kernel » est en lecture seule : aucun fichier ne peut y être enregistré. Choisissez "
              "un autre dossier, par exemple « ~/Téléchargements ».");
    std::ofstream(d.chemin() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/proc/sys/kernel\"\n";
    EXPECT_EQ(obstacle_ecriture_dossier("/proc/sys/kernel/"),
              "Le dossier « /proc/sys/kernel/ » est en lecture seule : aucun fichier ne peut y être enregistré. "
              "Choisissez un autre dossier.");
  }
  fs::remove(d.chemin() / ".config" / "user-dirs.dirs");
  EXPECT_EQ(message_echec_enregistrement(maison + "/x.pdf", std::make_error_code(std::errc::no_space_on_device)),
            "Le fichier « ~/x.pdf » ne peut pas être écrit : le disque est plein. Libérez de la place ou choisissez un "
            "autre disque.");

  if (ancien_home) ::setenv("HOME", ancien_home->c_str(), 1);
  if (ancien_config) ::setenv("XDG_CONFIG_HOME", ancien_config->c_str(), 1);
}

TEST(PontLiens, SeulsHttpHttpsEtMailtoVontAuSysteme) {
  test::Dossier d;
  Enregistreur ouvreur(d.chemin());
  struct Cas {
    nlohmann::json url;
    bool attendu;
  };
  const Cas cas[] = {
      {"https://sorvane.example/formation", true}, {"http://sorvane.example", true}, {"mailto:support@sorvane.example", true},
      {"HTTPS://sorvane.example", false},          {"javascript:alert(1)", false},    {"file:///etc/passwd", false},
      {42, false},                                 {nullptr, false},
  };
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  Api api(b);
  int attendus = 0;
  for (const auto& c : cas) {
    EXPECT_EQ(api.ouvrir_lien_externe(c.url), c.attendu) << c.url.dump();
    attendus += c.attendu;
  }
  // The opener runs apart for each link: their order on arrival is not theirs on departure.
  auto appels = ouvreur.attendre(attendus);
  std::sort(appels.begin(), appels.end());
  EXPECT_EQ(appels, (std::vector<std::string>{"http://sorvane.example", "https://sorvane.example/formation",
                                              "mailto:support@sorvane.example"}));
}

TEST(PontConsultation, AdresseDuRelaisEtFenetresIndependantes) {
  // Whatever the port a page names, the relay is this process's server.
  EXPECT_EQ(adresse_consultation("http://localhost:5000/consultation-externe/societes/3/ouvrir?x=1#top"),
            url_locale() + "chargement-fenetre?vers=%2Fconsultation-externe%2Fsocietes%2F3%2Fouvrir%3Fx%3D1");
  EXPECT_EQ(adresse_consultation("https://autre.example/page"), "https://autre.example/page");
  EXPECT_EQ(adresse_consultation("http://127.0.0.1:58734"), "http://127.0.0.1:58734");
  const std::string local = url_locale();

  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  Api api(b);
  EXPECT_TRUE(api.appeler("ouvrir_consultation_externe", {local + "consultation/1", "Alpha SARL"}));
  EXPECT_TRUE(api.ouvrir_consultation_externe(local + "consultation/2", ""));
  ASSERT_EQ(f.ouvertes.size(), 2u);
  EXPECT_EQ(f.options[1].titre, "Consultation externe — Alpha SARL");
  EXPECT_EQ(f.options[2].titre, "Consultation externe — Sorvane");
  EXPECT_EQ(f.options[1].largeur, 1300);
  EXPECT_EQ(f.options[1].hauteur_min, HAUTEUR_MIN_FENETRE);  // as small as the main window: it fits a 1024×600 screen
  // Each consultation's own close button closes its own window only.
  auto* deuxieme = dynamic_cast<ApiConsultationExterne*>(f.options[2].pont.get());
  ASSERT_NE(deuxieme, nullptr);
  EXPECT_TRUE(deuxieme->appeler("fermer_fenetre_courante", nlohmann::json::array()));
  EXPECT_EQ(f.ouvertes, (std::vector<IdFenetre>{1}));
  EXPECT_THROW(deuxieme->appeler("enregistrer_fichier", nlohmann::json::array()), std::invalid_argument);
  // A consultation of a foreign address never gets a window of the program.
  test::Dossier d;
  Enregistreur ouvreur(d.chemin());
  EXPECT_TRUE(api.ouvrir_consultation_externe("https://autre.example/x", nullptr));
  EXPECT_EQ(ouvreur.attendre(1), (std::vector<std::string>{"https://autre.example/x"}));
  EXPECT_EQ(f.ouvertes.size(), 1u);
}

TEST(PontQuitter, NeFermeQueLaFenetrePrincipale) {
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  Api api(b);
  EXPECT_TRUE(api.quitter());  // no window yet
  b.fenetre_globale = f.creer({});
  IdFenetre document = f.creer({});
  EXPECT_TRUE(api.appeler("quitter", nlohmann::json::array()));
  EXPECT_EQ(f.ouvertes, (std::vector<IdFenetre>{document}));
  EXPECT_FALSE(b.quitte_proprement);
  ApiConsultationExterne sans_fenetre(b);
  EXPECT_TRUE(sans_fenetre.fermer_fenetre_courante());
  EXPECT_EQ(fenetre_active(b), document);
}

TEST(NomDocument, TableDesCas) {
  struct Cas {
    std::string disposition, chemin, type, attendu;
  };
  const Cas cas[] = {
      {"attachment; filename=\"../../x.pdf\"", "/documents/4", "application/pdf", "x.pdf"},
      {"inline; filename=\"Facture 1.pdf\"; filename*=UTF-8''Facture%20n%C2%B01.pdf", "/d", "application/pdf", "Facture 1.pdf"},
      {"attachment; filename*=UTF-8''Relev%C3%A9.xlsx", "/d", "application/octet-stream", "Relevé.xlsx"},
      {"", "/pieces/Facture%20n%C2%B01", "application/pdf", "Facture n°1.pdf"},
      {"", "/pieces/", "application/x-inconnu", "document"},
      {"", "/pieces/scan", "image/jpeg", "scan.jpg"},
  };
  for (const auto& c : cas) EXPECT_EQ(nom_document(c.disposition, c.chemin, c.type), c.attendu) << c.disposition << c.chemin;
}

TEST(PontDocument, SeulesLesAdressesLocalesOuvrentUneFenetre) {
  test::Dossier d;
  Enregistreur ouvreur(d.chemin());
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  b.dossier_donnees = d.chemin().string();
  // Another port or host: no download, a window or the browser instead.
  EXPECT_FALSE(ouvrir_nativement(b, "http://localhost:" + std::to_string(port_local()) + "/documents/1"));
  EXPECT_FALSE(ouvrir_nativement(b, "http://127.0.0.1:5000/documents/1"));
  ouvrir_fenetre_document(b, url_locale() + "documents/1");
  ASSERT_EQ(f.ouvertes.size(), 1u);
  EXPECT_EQ(f.options[1].titre, "Document — Sorvane");
  EXPECT_EQ(f.options[1].largeur, 950);
  EXPECT_EQ(f.options[1].pont, nullptr);
  ouvrir_fenetre_document(b, "https://ailleurs.example/doc.pdf");
  ouvrir_fenetre_document(b, "file:///etc/passwd");
  EXPECT_EQ(ouvreur.attendre(1), (std::vector<std::string>{"https://ailleurs.example/doc.pdf"}));
  EXPECT_EQ(f.ouvertes.size(), 1u);
}

// Only this process's own proof, whole and exact, passes; nothing passes while it has none.
TEST(PreuveDuServeur, TableDesCas) {
  Bureau b;
  EXPECT_FALSE(preuve_valide(b, ""));
  EXPECT_FALSE(preuve_valide(b, nullptr));
  b.preuve_serveur = "9f2c41d07e";
  struct Cas {
    const char* recue;
    bool attendu;
  };
  const Cas cas[] = {{"9f2c41d07e", true}, {nullptr, false},        {"", false},
                     {"9f2c41d07", false}, {"9f2c41d07e0", false}, {"9F2C41D07E", false},
                     {"9f2c41d07f", false}};
  for (const auto& c : cas) EXPECT_EQ(preuve_valide(b, c.recue), c.attendu) << (c.recue ? c.recue : "(absent)");
}

TEST(PagesDemarrage, SplashErreurEtAdresseDeLaPageDeDemarrage) {
  test::Dossier d;
  fs::create_directories(d.chemin() / "static" / "brand");
  fs::create_directories(d.chemin() / "LOGOS");
  std::ofstream(d.chemin() / "static/brand/loader.svg") << "  <?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<svg id=\"l\"></svg>\n";
  std::ofstream(d.chemin() / "LOGOS/Logo ouvert.png") << "PNG";
  std::string splash = construire_html_splash(d.chemin().string(), {ETAPE_DEMARRAGE, ETAPE_OUVERTURE});
  EXPECT_EQ(splash.find("<?xml"), std::string::npos);
  EXPECT_EQ(splash.find("DOCTYPE svg"), std::string::npos);
  EXPECT_NE(splash.find("<svg id=\"l\"></svg><p id=\"etape\">"), std::string::npos);
  EXPECT_NE(splash.find("[\"Démarrage de Sorvane…\", \"Ouverture de votre espace de travail…\"]"), std::string::npos);
  EXPECT_NE(construire_html_splash(d.chemin().string()).find("[\"Démarrage de Sorvane…\"]"), std::string::npos);
  const std::string etranger = construire_html_serveur_etranger(d.chemin().string());
  EXPECT_NE(etranger.find("<h1>Un autre programme répond à la place de Sorvane</h1>"), std::string::npos);
  EXPECT_NE(etranger.find("Un autre programme répond sur le port " + std::to_string(port_local()) + " :"), std::string::npos);
  for (const auto& page : {construire_html_erreur_demarrage(d.chemin().string()), etranger}) {
    EXPECT_NE(page.find("<?xml version=\"1.0\"?>\n<!DOCTYPE svg>"), std::string::npos);
    EXPECT_NE(page.find("window.pywebview && window.pywebview.api.reessayer_demarrage()"), std::string::npos);
    EXPECT_NE(page.find("window.pywebview && window.pywebview.api.quitter()"), std::string::npos);
  }

  fs::remove(d.chemin() / "static/brand/loader.svg");
  EXPECT_NE(construire_html_splash(d.chemin().string()).find(
                "<img alt=\"Sorvane\" style=\"width:60%;max-width:420px\" src=\"data:image/png;base64,UE5H\">"),
            std::string::npos);
  EXPECT_EQ(construire_html_erreur_demarrage(d.chemin().string()).find("<img"), std::string::npos);

  const std::string attendu =
      url_locale() + "static/brand/demarrage.html?e="
      "%5B%22Ouverture%20de%20votre%20espace%20de%20travail%E2%80%A6%22%5D";
  EXPECT_EQ(adresse_page_demarrage({ETAPE_DEMARRAGE}), attendu);
  EXPECT_EQ(adresse_page_demarrage({ETAPE_DEMARRAGE, ETAPE_OUVERTURE}), attendu);
}

TEST(PagesDemarrage, EtapesSelonLeCabinetEtReessayer) {
  test::AppTest t;
  EXPECT_EQ(etapes_demarrage(*t.app), (std::vector<std::string>{ETAPE_DEMARRAGE}));
  t.creer_cabinet();
  EXPECT_EQ(etapes_demarrage(*t.app), (std::vector<std::string>{ETAPE_DEMARRAGE, ETAPE_OUVERTURE}));

  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  b.base_dir = basedir_source();
  Api api(b);
  EXPECT_FALSE(api.reessayer_demarrage());
  IdFenetre id = f.creer({});
  std::vector<std::pair<IdFenetre, std::vector<std::string>>> attentes;
  b.lancer_attente = [&](IdFenetre i, std::vector<std::string> e) { attentes.emplace_back(i, e); };
  b.contexte_demarrage = std::make_pair(id, std::vector<std::string>{ETAPE_DEMARRAGE});
  EXPECT_EQ(api.appeler("reessayer_demarrage", nlohmann::json::array()), true);
  ASSERT_EQ(attentes.size(), 1u);
  EXPECT_EQ(attentes[0].first, id);
  EXPECT_NE(f.html[id].find("role=\"status\""), std::string::npos);
}

TEST(Redemarrage, DrapeauPuisFermetureDeLaFenetrePrincipale) {
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  demander_redemarrage(b);  // no window yet: only the flag
  EXPECT_TRUE(b.redemarrage_demande);
  b.redemarrage_demande = false;
  b.fenetre_globale = f.creer({});
  IdFenetre consultation = f.creer({});
  demander_redemarrage(b);
  EXPECT_TRUE(b.redemarrage_demande);
  EXPECT_EQ(f.ouvertes, (std::vector<IdFenetre>{consultation}));
}

TEST(PosteEnLigne, FichierNavigateurPuisFermetureDiffere) {
  test::Dossier d;
  Enregistreur ouvreur(d.chemin());
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  b.dossier_donnees = d.chemin().string();
  b.delai_fermeture_saas = std::chrono::milliseconds(200);
  b.fenetre_globale = f.creer({});
  EXPECT_THROW(ouvrir_saas_et_fermer(b, "javascript:alert(1)"), std::invalid_argument);
  EXPECT_FALSE(fs::exists(d.chemin() / "mode_saas.json"));
  ouvrir_saas_et_fermer(b, "https://compta.exemple");
  EXPECT_EQ(lire_url_mode_saas((d.chemin() / "mode_saas.json").string()), "https://compta.exemple");
  EXPECT_EQ(ouvreur.attendre(1), (std::vector<std::string>{"https://compta.exemple"}));
  EXPECT_EQ(f.ouvertes.size(), 1u);  // still shown while the page announces the browser
  for (int i = 0; i < 200 && !f.ouvertes_copie().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(f.ouvertes_copie().empty());
}

TEST(PosteEnLigne, LaRouteAppelleLeProgrammeQuandIlEstLa) {
  test::AppTest t;
  test::Client c(*t.app);
  auto sans = c.get("/choisir-mode/saas");
  EXPECT_EQ(sans.statut, 302);
  std::vector<std::string> appels;
  t.app->OUVRIR_SAAS_ET_FERMER = [&](const std::string& url) { appels.push_back(url); };
  auto avec = c.get("/choisir-mode/saas");
  EXPECT_EQ(avec.statut, 200);
  ASSERT_EQ(appels.size(), 1u);
  EXPECT_NE(avec.corps.find("Votre navigateur s'ouvre sur"), std::string::npos);
  EXPECT_NE(avec.corps.find(appels[0]), std::string::npos);
}

// Locks of three sociétés held by two users logged in through this process, and a fourth by a
// colleague who is not: the clean exit frees the three in one commit, once.
TEST(SortiePropre, LibereLesVerrousDesUtilisateursConnectes) {
  test::AppTest t;
  Bureau b;
  b.app = t.app.get();
  quitter_proprement(b);  // no cabinet yet: nothing, no line
  EXPECT_EQ(test::lire_journal(t.dossier).find("Fermeture de l'application"), std::string::npos);
  b.quitte_proprement = false;

  int64_t cab = t.creer_cabinet();
  int64_t u1 = t.creer_utilisateur(cab, "a@exemple.bj"), u2 = t.creer_utilisateur(cab, "b@exemple.bj"),
          collegue = t.creer_utilisateur(cab, "c@exemple.bj");
  int64_t s1 = t.creer_societe(cab, "Un"), s2 = t.creer_societe(cab, "Deux"), s3 = t.creer_societe(cab, "Trois"),
          s4 = t.creer_societe(cab, "Quatre");
  auto verrouiller = [&](int64_t s, int64_t u, const char* quand) {
    t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?",
                         {u, std::string(quand), s});
  };
  verrouiller(s1, u1, "2026-12-17 10:00:00");
  verrouiller(s2, u1, "2020-01-01 00:00:00");  // already expired: cleared too
  verrouiller(s3, u2, "2026-12-17 10:00:00");
  verrouiller(s4, collegue, "2026-12-17 10:00:00");
  std::string sid1 = crypto_session::nouvel_identifiant(), sid2 = crypto_session::nouvel_identifiant();
  crypto_session::deverrouiller(sid1, u1, crypto_session::Octets(32, 1));
  crypto_session::deverrouiller(sid2, u2, crypto_session::Octets(32, 2));

  quitter_proprement(b);
  quitter_proprement(b);
  crypto_session::verrouiller(sid1);
  crypto_session::verrouiller(sid2);
  auto detenteurs = t.central().lignes("SELECT id, locked_by_id FROM societes_registry ORDER BY id");
  for (const auto& l : detenteurs) {
    if (l[0].comme<int64_t>() == s4) EXPECT_EQ(l[1].comme<int64_t>(), collegue);
    else EXPECT_TRUE(l[1].est_nul()) << l[0].comme<int64_t>();
  }
  std::string journal = test::lire_journal(t.dossier);
  auto ligne = std::string("[INFO] sorvane: Fermeture de l'application : 3 verrou(x) de société libéré(s) automatiquement.");
  auto p = journal.find(ligne);
  ASSERT_NE(p, std::string::npos) << journal;
  EXPECT_EQ(journal.find(ligne, p + 1), std::string::npos);
}

TEST(SortiePropre, UnEchecNEmpechePasLaFermeture) {
  test::AppTest t;
  int64_t cab = t.creer_cabinet();
  int64_t u = t.creer_utilisateur(cab, "a@exemple.bj");
  int64_t s = t.creer_societe(cab, "Un");
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = '2026-12-17 10:00:00' WHERE id = ?", {u, s});
  t.central().executer(
      "CREATE TRIGGER refus BEFORE UPDATE ON societes_registry BEGIN SELECT RAISE(ABORT, 'base verrouillée'); END");
  std::string sid = crypto_session::nouvel_identifiant();
  crypto_session::deverrouiller(sid, u, crypto_session::Octets(32, 1));
  Bureau b;
  b.app = t.app.get();
  EXPECT_NO_THROW(quitter_proprement(b));
  crypto_session::verrouiller(sid);
  EXPECT_TRUE(b.quitte_proprement);
  EXPECT_NE(test::lire_journal(t.dossier).find(
                "[WARNING] sorvane: Fermeture de l'application : échec de la libération des verrous — "),
            std::string::npos);
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT locked_by_id FROM societes_registry WHERE id = ?", {s}), u);
}
