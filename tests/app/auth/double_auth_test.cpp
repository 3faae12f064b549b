// Two-factor login: the time-based and backup codes, the set-up QR code, the login step, the
// trusted-device cookie, the user's settings and the administrator's reset.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "app/securite/double_auth.hpp"
#include "app/securite/fernet.hpp"
#include "app/socle/horloge.hpp"
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Flashes = std::vector<std::pair<std::string, std::string>>;

const std::string SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The output of a shell command (its standard output), or empty.
std::string sortie(const std::string& commande) {
  std::string r;
  FILE* f = popen(commande.c_str(), "r");
  if (!f) return r;
  char b[4096];
  while (auto n = fread(b, 1, sizeof b, f)) r.append(b, n);
  pclose(f);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

// A clock standing at the 10th second of a 30-second step, near the real time.
double debut_de_pas() { return std::floor(horloge::secondes() / 30) * 30 + 10; }

struct CleFernet {
  CleFernet() {
    if (!std::getenv("EMCEF_ENCRYPTION_KEY")) setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
  }
};

struct HorlogeReelleEnFin {
  ~HorlogeReelleEnFin() { horloge::fixer(std::nullopt); }
};

}  // namespace

TEST(DoubleAuthCodes, VecteurRfcEtCodesDOathtool) {
  EXPECT_EQ(double_auth::code_totp(SECRET, 59), "287082");
  EXPECT_EQ(double_auth::code_totp(SECRET, 1111111109), "081804");
  // The authenticator applications' codes: those of oathtool, for a fresh secret.
  std::string s = double_auth::nouveau_secret();
  ASSERT_EQ(s.size(), 32u);
  EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  for (int64_t t : {int64_t(1700000000), int64_t(1800000015), int64_t(2000000029)}) {
    std::string attendu = sortie("oathtool --totp -b --now='@" + std::to_string(t) + "' " + s);
    ASSERT_EQ(attendu.size(), 6u);
    EXPECT_EQ(double_auth::code_totp(s, t), attendu) << t;
  }
  EXPECT_EQ(double_auth::secret_lisible(SECRET), "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ");
  EXPECT_EQ(double_auth::uri(SECRET, "awa.b@cab.bj"),
            "otpauth://totp/Sorvane:awa.b%40cab.bj?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Sorvane");
}

TEST(DoubleAuthCodes, LeQrDeConfigurationSeLitAvecZbarimg) {
  std::string url = double_auth::qr_code(SECRET, "awa@cab.bj");
  const std::string prefixe = "data:image/svg+xml;base64,";
  ASSERT_EQ(url.rfind(prefixe, 0), 0u);
  auto dossier = std::filesystem::temp_directory_path() / ("qr2fa-" + std::to_string(getpid()));
  std::filesystem::create_directories(dossier);
  {
    std::ofstream(dossier / "qr.b64") << url.substr(prefixe.size());
  }
  std::string svg = sortie("base64 -d '" + (dossier / "qr.b64").string() + "'");
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  // The dark modules of the one path, drawn as a grey map that zbarimg reads.
  std::regex carre("M(\\d+),(\\d+)h7v7h-7z");
  std::regex vue("viewBox=\"0 0 (\\d+) (\\d+)\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, vue));
  int cote = std::stoi(m[1]) / 7, echelle = 4, marge = 8;
  int px = (cote + 2 * marge) * echelle;
  std::vector<unsigned char> image(static_cast<size_t>(px * px), 255);
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), carre); it != std::sregex_iterator(); ++it) {
    int x = std::stoi((*it)[1]) / 7 + marge, y = std::stoi((*it)[2]) / 7 + marge;
    for (int dy = 0; dy < echelle; ++dy)
      for (int dx = 0; dx < echelle; ++dx) image[static_cast<size_t>((y * echelle + dy) * px + x * echelle + dx)] = 0;
  }
  {
    std::ofstream f(dossier / "qr.pgm", std::ios::binary);
    f << "P5\n" << px << " " << px << "\n255\n";
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  EXPECT_EQ(sortie("zbarimg -q --raw '" + (dossier / "qr.pgm").string() + "' 2>/dev/null"), double_auth::uri(SECRET, "awa@cab.bj"));
  std::filesystem::remove_all(dossier);
}

struct DoubleAuthService : CleFernet, HorlogeReelleEnFin, AuthTest, ::testing::Test {
  int64_t cab = creer_cabinet("Cabinet A");
  int64_t uid = utilisateur(cab, "awa@a.bj", "secret-awa-1");
  std::string secret = double_auth::nouveau_secret();
  double t0 = debut_de_pas();
  std::vector<std::string> codes_secours;

  void SetUp() override {
    horloge::fixer(t0);
    auto u = lire(uid);
    codes_secours = double_auth::activer(central(), u, secret);
  }
  bool verifier(const std::string& code) {
    auto u = lire(uid);
    return double_auth::verifier_code(central(), u, code);
  }
  bool secours(const std::string& code) {
    auto u = lire(uid);
    return double_auth::utiliser_code_secours(central(), u, code);
  }
  std::string code(double t) { return *double_auth::code_totp(secret, static_cast<int64_t>(t)); }
};

TEST_F(DoubleAuthService, PasDeRejeuEtToleranceDUnPas) {
  // The codes of the activation step and the one before are spent at activation.
  EXPECT_FALSE(verifier(code(t0)));
  EXPECT_FALSE(verifier(code(t0 - 30)));
  std::string c1 = code(t0 + 30);
  horloge::fixer(t0 + 30);
  struct Cas {
    std::string saisie;
    bool attendu;
  };
  // Wrong forms are refused; the right code written with blanks or a hyphen is the same code,
  // and once accepted it is never accepted again, even within its tolerance.
  for (const auto& k : std::vector<Cas>{{c1.substr(0, 5), false},
                                        {c1 + "0", false},
                                        {"  " + c1.substr(0, 3) + " - " + c1.substr(3) + " ", true},
                                        {c1, false}}) {
    SCOPED_TRACE(k.saisie);
    EXPECT_EQ(verifier(k.saisie), k.attendu);
  }
  // Telephone ahead by one step: its code is taken, then the right code of the step is not.
  horloge::fixer(t0 + 90);
  EXPECT_TRUE(verifier(code(t0 + 120)));
  EXPECT_FALSE(verifier(code(t0 + 90)));
  // Full-width digits fold to the same code; other digits never match.
  horloge::fixer(t0 + 180);
  std::string c = code(t0 + 180), large, arabe;
  for (char d : c) {
    large += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (d - '0')));
    arabe += "\xD9" + std::string(1, static_cast<char>(0xA0 + (d - '0')));
  }
  EXPECT_FALSE(verifier(arabe));
  EXPECT_TRUE(verifier(large));
  EXPECT_EQ(*lire(uid).totp_dernier_pas, static_cast<int64_t>(t0 + 180) / 30);
}

TEST_F(DoubleAuthService, CodesDeSecoursUsageUniqueEtHashesWerkzeug) {
  ASSERT_EQ(codes_secours.size(), 10u);
  auto u = lire(uid);
  EXPECT_EQ(double_auth::codes_secours_restants(u), 10);
  auto hashes = nlohmann::json::parse(*u.totp_codes_secours);
  EXPECT_NE(u.totp_codes_secours->find("\", \"pbkdf2:sha256:60000$"), std::string::npos);
  // Werkzeug's own check accepts each stored hash for its code without hyphen.
  std::string script = "import sys, json\nfrom werkzeug.security import check_password_hash\n"
                       "h = json.loads(sys.argv[1]); c = json.loads(sys.argv[2])\n"
                       "print(all(check_password_hash(a, b.replace('-', '')) for a, b in zip(h, c)))\n";
  std::ofstream("/tmp/verif_werkzeug_" + std::to_string(getpid()) + ".py") << script;
  std::string r = sortie("/usr/bin/python3 /tmp/verif_werkzeug_" + std::to_string(getpid()) + ".py '" + hashes.dump() +
                         "' '" + nlohmann::json(codes_secours).dump() + "'");
  EXPECT_EQ(r, "True");
  std::remove(("/tmp/verif_werkzeug_" + std::to_string(getpid()) + ".py").c_str());

  std::string premier = codes_secours[3], sans_tiret = premier.substr(0, 5) + premier.substr(6);
  for (auto& ch : sans_tiret) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(secours(code(t0 + 30)));  // six digits: refused before any hash
  EXPECT_TRUE(secours(" " + sans_tiret + " "));
  EXPECT_FALSE(secours(premier));
  EXPECT_EQ(double_auth::codes_secours_restants(lire(uid)), 9);

  // New codes end the old ones; a list that is not JSON counts and accepts none.
  u = lire(uid);
  auto nouveaux = double_auth::generer_codes_secours(central(), u);
  ASSERT_FALSE(nouveaux.empty());
  EXPECT_FALSE(secours(codes_secours[0]));
  EXPECT_TRUE(secours(nouveaux[0]));
  central().executer("UPDATE utilisateurs SET totp_codes_secours = 'pas du json' WHERE id = ?", {uid});
  EXPECT_EQ(double_auth::codes_secours_restants(lire(uid)), 0);
  EXPECT_FALSE(secours(nouveaux[1]));

  // Off: every field cleared, no code works.
  u = lire(uid);
  double_auth::desactiver(central(), u);
  u = lire(uid);
  EXPECT_FALSE(u.totp_active);
  EXPECT_FALSE(u.totp_secret_chiffre || u.totp_codes_secours || u.totp_dernier_pas || u.totp_active_le);
  horloge::fixer(t0 + 300);
  EXPECT_FALSE(verifier(code(t0 + 300)));
  EXPECT_FALSE(secours(nouveaux[2]));
}
