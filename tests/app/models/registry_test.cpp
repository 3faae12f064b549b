// Rules of a société's registry row: the unarchiving delay, the access code and the edit lock.
#include <gtest/gtest.h>

#include "app/models/central.hpp"

namespace sorvane {
namespace {

using namespace std::chrono;

// Checks three independent rules of SocieteRegistry on objects held in memory, with the instant
// passed to the time-based methods. The unarchiving delay and the edit lock are worked out from
// stored dates at the moment of the call, while the access code is a state that definir_code_acces
// sets or removes. The case tables sit just before, on and just after each time limit.
const Horodatage T0 = sys_days{2025y / 1 / 15} + 8h;

TEST(Desarchivage, delai_de_trente_jours) {
  struct Cas {
    const char* nom;
    bool archivee;
    std::optional<Horodatage> archivee_le;
    bool possible;
    int64_t jours;
  };
  auto now = T0 + days(60);
  // The day counts fit a remainder cut to whole seconds and then rounded up to days: one hour left
  // gives 1, half a second left gives 0 although unarchiving is still refused. A count of 0
  // therefore does not mean that it is allowed; desarchivage_est_possible answers that. An
  // archived row without a date has no delay to wait for.
  for (const auto& c : {
           Cas{"non archivée", false, std::nullopt, false, 0},
           Cas{"archivée sans date", true, std::nullopt, true, 0},
           Cas{"il y a 29 j 23 h", true, now - days(29) - 23h, false, 1},
           Cas{"il y a exactement 30 j", true, now - days(30), true, 0},
           Cas{"il y a 31 j", true, now - days(31), true, 0},
           Cas{"il y a 1 h", true, now - 1h, false, 30},
           Cas{"il y a 2 j et 0,5 s", true, now - days(2) - 500ms, false, 28},
           Cas{"il y a 29 j 23 h 59 min 59,5 s", true, now - days(30) + 500ms, false, 0},
       }) {
    SocieteRegistry r;
    r.archivee = c.archivee;
    r.archivee_le = c.archivee_le;
    EXPECT_EQ(r.desarchivage_est_possible(now), c.possible) << c.nom;
    EXPECT_EQ(r.jours_avant_desarchivage(now), c.jours) << c.nom;
    if (c.archivee && c.archivee_le) EXPECT_EQ(r.desarchivage_disponible_le(), *c.archivee_le + days(30)) << c.nom;
    else EXPECT_FALSE(r.desarchivage_disponible_le()) << c.nom;
  }
}

TEST(CodeAcces, definir_verifier_et_retirer) {
  SocieteRegistry r;
  EXPECT_FALSE(r.protegee_par_code());
  // A row without a code accepts whatever is typed, so a true answer does not tell that a code
  // exists. protegee_par_code does.
  EXPECT_TRUE(r.verifier_code_acces("n'importe quoi"));

  r.definir_code_acces("Secret 42");
  EXPECT_TRUE(r.protegee_par_code());
  EXPECT_EQ(r.code_acces_hash->find("Secret"), std::string::npos);
  struct Cas {
    std::optional<std::string> saisi;
    bool attendu;
  };
  // The text is compared exactly, unlike a user's recovery code: case and outer spaces count.
  for (const auto& [saisi, attendu] : {Cas{"Secret 42", true}, Cas{"secret 42", false}, Cas{" Secret 42", false},
                                       Cas{"Secret 42 ", false}, Cas{"", false}, Cas{std::nullopt, false}})
    EXPECT_EQ(r.verifier_code_acces(saisi), attendu) << saisi.value_or("<absent>");

  // An empty text and an absent one both remove the code. Each round sets a code first, so that
  // there is one to remove.
  for (const auto& retrait : {std::optional<std::string>(""), std::optional<std::string>()}) {
    r.definir_code_acces("autre");
    r.definir_code_acces(retrait);
    EXPECT_FALSE(r.protegee_par_code());
    EXPECT_TRUE(r.verifier_code_acces("quoi que ce soit"));
  }
}

TEST(VerrouEdition, trente_minutes_et_le_detenteur_jamais_bloque) {
  SocieteRegistry r;
  // A lock that was not taken counts as expired, so the two methods stay opposites on an empty
  // row.
  EXPECT_TRUE(r.verrou_est_expire(T0));
  EXPECT_FALSE(r.est_verrouillee(T0));
  EXPECT_FALSE(r.verrou_actif_pour_autre(7, T0)) << "sans détenteur, personne n'est bloqué";

  r.locked_by_id = 5;
  r.locked_at = T0;
  struct Cas {
    Horodatage quand;
    bool vivant;
  };
  // The limit itself still belongs to the lock: it holds at exactly 30 minutes and has expired one
  // microsecond later. The lock of a user account does the reverse and is already over at its end
  // instant.
  for (auto [quand, vivant] : {Cas{T0, true}, Cas{T0 + 30min, true}, Cas{T0 + 30min + 1us, false}, Cas{T0 + 31min, false}}) {
    EXPECT_EQ(r.verrou_est_expire(quand), !vivant);
    EXPECT_EQ(r.est_verrouillee(quand), vivant);
    EXPECT_EQ(r.verrou_actif_pour_autre(7, quand), vivant);
    EXPECT_FALSE(r.verrou_actif_pour_autre(5, quand)) << "le détenteur n'est pas bloqué par son verrou";
  }
}

}  // namespace
}  // namespace sorvane
