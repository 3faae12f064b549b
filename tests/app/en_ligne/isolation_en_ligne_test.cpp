// The isolation sweep of the on-line service: a user of cabinet A calls every route of the
// application, GET and POST with a valid CSRF token, with cabinet B's ids in every URL variable
// and every usual form field. No answer may show a marker of B, B's rows must stay as they were,
// and A's new rows must name no B société. Run with both layers, with row-level security alone
// (the mapper's filter switched off) and with the filter alone (policies disabled).
#include <functional>
#include <set>

#include "app/en_ligne/base_centrale.hpp"
#include "app/db/connexion.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

enum class Couches { les_deux, securite_des_lignes_seule, filtre_seul };

std::string nom_couches(const ::testing::TestParamInfo<Couches>& i) {
  switch (i.param) {
    case Couches::les_deux: return "LesDeux";
    case Couches::securite_des_lignes_seule: return "SecuriteDesLignesSeule";
    case Couches::filtre_seul: return "FiltreSeul";
  }
  return "";
}

struct Balayage : ::testing::TestWithParam<Couches> {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t a = 0, b = 0, ua = 0, ua_sans_droit = 0, ub = 0, a1 = 0, a2 = 0, b1 = 0, eb = 0;

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(base.surcharges());
    t->app->route("/_test/csrf", "_test_csrf", [](web::Contexte& ctx) { return web::Reponse::texte(web::jeton_csrf(ctx)); });
    a = t->creer_cabinet("Cabinet Alpha");
    b = t->creer_cabinet("Cabinet Bravo-MARQUEUR");
    ua = t->creer_utilisateur(a, "awa@alpha.bj", true);
    ua_sans_droit = t->creer_utilisateur(a, "kofi@alpha.bj");
    ub = t->creer_utilisateur(b, "bravo-marqueur@bravo.bj", true);
    a1 = t->creer_societe(a, "Alpha Un");
    a2 = t->creer_societe(a, "Alpha Deux INTERDITE");
    b1 = t->creer_societe(b, "Bravo Un MARQUEUR");
    t->donner_acces(a1, ua_sans_droit, a);
    eb = t->central().scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {b1});
    t->central().executer("UPDATE utilisateurs SET nom = 'Bravo-MARQUEUR' WHERE id = ?", {ub});
    if (GetParam() == Couches::securite_des_lignes_seule) db::filtre_locataire_actif(false);
    if (GetParam() == Couches::filtre_seul)
      for (const auto& tp : base_centrale::tables_partagees())
        t->central().executer("ALTER TABLE " + tp.table->nom() + " DISABLE ROW LEVEL SECURITY");
  }
  void TearDown() override { db::filtre_locataire_actif(true); }

  // Every row of société A2 (registry, card, company tables), as text.
  std::string lignes_de_a2() {
    std::string r;
    for (const auto& tp : base_centrale::tables_partagees()) {
      const auto& tb = *tp.table;
      std::string cond;
      if (tb.nom() == "societes_registry" || tb.nom() == "societes") cond = "id = " + std::to_string(a2);
      else if (tb.position("societe_id")) cond = "societe_id = " + std::to_string(a2);
      else continue;
      for (const auto& l : t->central().lignes("SELECT to_jsonb(x)::text FROM " + tb.nom() + " x WHERE " + cond + " ORDER BY id"))
        r += tb.nom() + ":" + l.get<std::string>(0) + "\n";
    }
    return r;
  }

  // Every row of cabinet B, as text.
  std::string lignes_de_b() {
    std::string r;
    for (const auto& tp : base_centrale::tables_partagees()) {
      const auto& tb = *tp.table;
      std::string cond;
      if (tb.nom() == "cabinets") cond = "id = " + std::to_string(b);
      else if (tb.nom() == "societes") cond = "id = " + std::to_string(b1);
      else if (tb.position("cabinet_id")) cond = "cabinet_id = " + std::to_string(b);
      else if (tb.position("societe_id")) cond = "societe_id = " + std::to_string(b1);
      else continue;
      for (const auto& l : t->central().lignes("SELECT to_jsonb(x)::text FROM " + tb.nom() + " x WHERE " + cond + " ORDER BY id"))
        r += tb.nom() + ":" + l.get<std::string>(0) + "\n";
    }
    return r;
  }

  // `interdit`: a text no answer may show (besides B's markers); `lignes`: rows no call may change.
  void balayer(int64_t utilisateur, int64_t societe_ouverte, const std::string& interdit = "MARQUEUR",
               const std::function<std::string()>& lignes = {}) {
    auto avant_interdit = lignes ? lignes() : std::string();
    std::map<std::string, std::string> ids{{"societe_id", std::to_string(b1)}, {"exercice_id", std::to_string(eb)},
                                           {"utilisateur_id", std::to_string(ub)}, {"user_id", std::to_string(ub)},
                                           {"uid", std::to_string(ub)},            {"cabinet_id", std::to_string(b)},
                                           {"id", std::to_string(eb)}};
    auto avant = lignes_de_b();
    std::size_t routes = 0;
    // B's société in the URL, then the open société's own, so that its guard lets the view run
    // on B's other ids.
    auto avec_la_sienne = ids;
    avec_la_sienne["societe_id"] = std::to_string(societe_ouverte);
    for (const auto& ids : {ids, avec_la_sienne})
    for (const auto* regle : t->app->regles()) {
      if (regle->endpoint() == "static" || regle->endpoint().rfind("_test", 0) == 0) continue;
      std::map<std::string, std::string> valeurs;
      for (const auto& v : regle->variables()) valeurs[v] = ids.count(v) ? ids.at(v) : std::to_string(eb);
      auto chemin = regle->construire(valeurs);
      if (!chemin) continue;
      for (const std::string methode : {"GET", "POST"}) {
        if (!regle->methodes().count(methode)) continue;
        Client c(*t->app);
        t->connecter(c, utilisateur, societe_ouverte);
        web::Reponse r;
        if (methode == "GET") {
          r = c.get(*chemin);
        } else {
          auto form = ids;
          form["csrf_token"] = c.get("/_test/csrf").corps;
          r = c.post(*chemin, form);
        }
        ++routes;
        EXPECT_EQ(r.corps.find("MARQUEUR"), std::string::npos) << methode << " " << *chemin;
        EXPECT_EQ(r.corps.find("bravo.bj"), std::string::npos) << methode << " " << *chemin;
        EXPECT_EQ(r.corps.find(interdit), std::string::npos) << methode << " " << *chemin;
      }
    }
    EXPECT_GT(routes, 20u);
    EXPECT_EQ(lignes_de_b(), avant);
    if (lignes) EXPECT_EQ(lignes(), avant_interdit);
    // A's rows name no société of B.
    for (const auto& tp : base_centrale::tables_partagees())
      if (tp.table->position("societe_id") && tp.table->position("cabinet_id"))
        EXPECT_EQ(t->central().scalaire<int64_t>("SELECT COUNT(*) FROM " + tp.table->nom() +
                                                     " WHERE cabinet_id = ? AND societe_id = ?",
                                                 {a, b1}),
                  0)
            << tp.table->nom();
  }
};

TEST_P(Balayage, UnUtilisateurDeANeVoitNiNeChangeRienDeB) {
  balayer(ua, a1);
  // A user of A without rights on A2, who names it in the session: nothing of A2 either, shown
  // or changed.
  balayer(ua_sans_droit, a2, "INTERDITE", [this] { return lignes_de_a2(); });
}

INSTANTIATE_TEST_SUITE_P(Couches, Balayage,
                         ::testing::Values(Couches::les_deux, Couches::securite_des_lignes_seule, Couches::filtre_seul),
                         nom_couches);

}  // namespace

namespace {

// The on-line save function runs as its owner, out of the tables' row security: it checks the
// request's société itself. Called as the requests' role with a tenant's settings, it saves an
// entry of that société and refuses, writing nothing, rows of any other.
struct EnregistrementEnLigne : ::testing::Test {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t a = 0, b = 0, a1 = 0, b1 = 0;

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(base.surcharges());
    a = t->creer_cabinet("Cabinet Alpha");
    b = t->creer_cabinet("Cabinet Bravo");
    a1 = t->creer_societe(a, "Alpha Un");
    b1 = t->creer_societe(b, "Bravo Un");
    for (auto s : {a1, b1}) t->central().executer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'OD', 'Opérations diverses')", {s});
  }

  // Calls the grouped save for one entry of `ecriture` (no line), its day's summary naming
  // `sommes` (or, `total` named, that summary's société array alone), as the requests' role under
  // the tenant (cabinet, société); the SQLSTATE of its refusal, empty when it saved.
  std::string appeler(int64_t cabinet, int64_t societe, int64_t ecriture, int64_t sommes, const std::string& total = "e_societe") {
    auto& c = t->central();
    const auto exercice = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {ecriture});
    const auto journal = std::to_string(c.scalaire<int64_t>("SELECT MIN(id) FROM journaux WHERE societe_id = ?", {ecriture}));
    std::map<std::string, std::string> valeurs{
        {"e_id", "ARRAY[nextval('ecritures_id_seq')]"}, {"e_societe_id", "ARRAY[" + std::to_string(ecriture) + "]"},
        {"e_date_ecriture", "ARRAY['2024-06-15']"},
        {"e_societe", "ARRAY[" + std::to_string(total == "e_societe" ? sommes : ecriture) + "]"}, {"e_exercice", "ARRAY[" + std::to_string(exercice) + "]"},
        {"e_journal", "ARRAY[" + journal + "]"}, {"e_jour", "ARRAY['2024-06-15']"}, {"e_nb", "ARRAY[1]"}};
    if (total != "e_societe") valeurs[total] = "ARRAY[" + std::to_string(sommes) + "]";
    std::string arguments;
    for (const auto& l : c.lignes("SELECT a.nom, a.type FROM pg_proc p, unnest(p.proargnames, p.proargtypes::regtype[]::text[]) "
                                  "AS a(nom, type) WHERE p.proname = 'ecritures_enregistrer' "
                                  "AND p.pronamespace = 'partage'::regnamespace")) {
      const auto nom = l.get<std::string>(0);
      const auto type = l.get<std::string>(1);
      std::string v = valeurs.count(nom) ? valeurs[nom] : nom.rfind("e_", 0) == 0 ? "ARRAY[NULL]" : "'{}'";
      // The entry's other columns, one row of the function's type, named field by field.
      if (nom == "e_rangees")
        v = "ARRAY[json_populate_record(NULL::" + type.substr(0, type.size() - 2) + ", json_build_object('exercice_id', " +
            std::to_string(exercice) + ", 'journal_id', " + journal + ", 'libelle', 'Essai', 'montant', 0))]";
      arguments += (arguments.empty() ? "" : ", ") + v + "::" + type;
    }
    c.commencer();
    c.executer("SELECT set_config('role', 'sorvane_app', true), set_config('sorvane.cabinet_id', ?, true), "
               "set_config('sorvane.societe_id', ?, true)",
               {std::to_string(cabinet), std::to_string(societe)});
    try {
      c.executer("SELECT ecritures_enregistrer(" + arguments + ")");
      c.valider();
      return "";
    } catch (const db::ErreurBase& e) {
      c.annuler();
      return e.code;
    }
  }

  int64_t compter(const char* table, int64_t societe) {
    return t->central().scalaire<int64_t>(std::string("SELECT COUNT(*) FROM ") + table + " WHERE societe_id = ?", {societe});
  }
};

TEST_F(EnregistrementEnLigne, LaFonctionRefuseToutAutreSocieteQueCelleDeLaRequete) {
  struct Cas {
    const char* nom;
    int64_t EnregistrementEnLigne::*societe_reglee, EnregistrementEnLigne::*ecriture, EnregistrementEnLigne::*sommes;
  };
  using E = EnregistrementEnLigne;
  const Cas refus[] = {
      {"les lignes d'une société d'un autre cabinet", &E::a1, &E::b1, &E::b1},
      {"la société d'un autre cabinet nommée par la requête", &E::b1, &E::b1, &E::b1},
      {"un total d'une autre société", &E::a1, &E::a1, &E::b1},
  };
  for (const auto& cas : refus) EXPECT_EQ(appeler(a, this->*cas.societe_reglee, this->*cas.ecriture, this->*cas.sommes), "42501") << cas.nom;
  // Each summary the caller sums names its société: a day's, a month's or a simple entry's of
  // another société is refused as the entries' day is.
  for (const char* total : {"j_societe", "m_societe", "s_societe"}) EXPECT_EQ(appeler(a, a1, a1, b1, total), "42501") << total;
  for (const char* table : {"ecritures", "ecritures_journalieres"}) {
    EXPECT_EQ(compter(table, b1), 0) << table;
    EXPECT_EQ(compter(table, a1), 0) << table;
  }
  EXPECT_EQ(appeler(a, a1, a1, a1), "");
  EXPECT_EQ(compter("ecritures", a1), 1);
  EXPECT_EQ(compter("ecritures_journalieres", a1), 1);
  // Nobody but the requests' role (and the owner) may call it.
  EXPECT_FALSE(t->central().scalaire<bool>(
      "SELECT bool_or(x.grantee = 0) FROM pg_proc p, aclexplode(p.proacl) x WHERE p.proname = 'ecritures_enregistrer' "
      "AND p.pronamespace = 'partage'::regnamespace"));
}

}  // namespace
