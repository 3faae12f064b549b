// The table mapper on both dialects: DDL, round trips of every member type,
// keys never reused, and the tenant scope.
#include "tests/db/outils.hpp"

namespace sorvane::db::test {
namespace {

// Exercises the table mapper on a fresh database for each test and dialect: rows go in through
// inserer, inserer_lot or mettre_a_jour and are read back through charger, lister, premier or
// compter. The fixture first creates the sample tables and then two cabinets, whose ids serve the
// tests as tenant scopes and as foreign key targets. Every mapper call takes a borrowed connection
// and a Portee, and several tests check that the Portee hides or refuses rows of another tenant.
// The two Declaration tests open no database: they build Table objects and inspect the DDL text.
class Mapper : public SurLesDeuxBases {
protected:
    void SetUp() override {
        SurLesDeuxBases::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only. Without this check the
        // code below would call base() while bd_ is still null.
        if (IsSkipped()) return;
        auto e = base().emprunter();
        creer_tables_manquantes(*e, tables_exemple());
        // The tenant column of cabinets is its own id, which does not exist before the insert, so
        // a cabinet scope is refused here and an unscoped Portee is needed.
        auto tous = Portee::sans_filtre("préparation du test");
        for (auto nom : {"Cabinet Un", "Cabinet Deux"}) {
            Cabinet c{0, nom};
            inserer(*e, tous, c);
            cabinets.push_back(c.id);
        }
    }
    // Ids in insertion order: cabinets[0] is "Cabinet Un", cabinets[1] is "Cabinet Deux".
    std::vector<std::int64_t> cabinets;
};

// Builds a row with every optional filled. id and cabinet_id stay 0, so inserer obtains the key
// from the database and the tenant from the scope. The email is a parameter because its column is
// UNIQUE.
Utilisateur plein(std::string email) {
    Utilisateur u;
    u.email = std::move(email);
    // Quotes, a question mark, a semicolon and a comment marker would change the statement if the
    // text were pasted into the SQL instead of bound.
    u.nom = "Élodie d'Arc \"?\" ; --";
    u.is_admin = true;
    u.accepte_cgu = false;
    u.rang = -7;
    u.rang_precedent = 2147483647;
    // 0.1 has no exact binary form, so the equality check after reading fails if the value is
    // stored with too few digits.
    u.taux = 0.1;
    u.taux_special = -2.5e-7;
    u.solde = Montant::depuis_centimes(-Montant::CENTIMES_MAX);
    // A zero amount in an optional column must come back as zero, not as NULL.
    u.plafond = Montant::depuis_centimes(0);
    u.entree = 2024y / 2 / 29;
    // Year 1 needs its leading zeros when written as text (0001-01-01).
    u.sortie = 1y / 1 / 1;
    u.cree_le = sys_days{2024y / 3 / 1} + 10h + 11min + 12s + 123456us;
    // One microsecond also needs its zeros: .000001 written without padding as .1 would read back
    // as 100000 microseconds.
    u.verrouille_jusqu_a = sys_days{1999y / 12 / 31} + 23h + 59min + 59s + 1us;
    return u;
}

TEST_P(Mapper, chaque_type_fait_l_aller_retour_valeurs_et_nuls) {
    auto e = base().emprunter();
    auto p = Portee::cabinet(cabinets[0]);

    Utilisateur rempli = plein("a@x.bj");
    Utilisateur vide;  // every optional left empty, plain members at their zero
    vide.email = "";
    vide.cree_le = sys_days{1970y / 1 / 1};
    for (Utilisateur* u : {&rempli, &vide}) {
        if (u == &vide) u->email = "b@x.bj";
        auto id = inserer(*e, p, *u);
        EXPECT_GT(id, 0);
        // inserer returns the key and also writes it into the row, as it does with the tenant. The
        // full comparison below relies on both being filled in.
        EXPECT_EQ(u->id, id);
        EXPECT_EQ(u->cabinet_id, cabinets[0]) << "la portée remplit la colonne de tenant";
        auto relu = charger<Utilisateur>(*e, p, id);
        ASSERT_TRUE(relu);
        EXPECT_EQ(*relu, *u);
    }

    // Update turns values into NULLs and NULLs into values.
    Utilisateur modifie = rempli;
    modifie.nom.reset();
    modifie.plafond.reset();
    modifie.verrouille_jusqu_a.reset();
    modifie.is_admin = false;
    modifie.solde = Montant::depuis_centimes(Montant::CENTIMES_MAX);
    EXPECT_TRUE(mettre_a_jour(*e, p, modifie));
    EXPECT_EQ(*charger<Utilisateur>(*e, p, rempli.id), modifie);

    // Amounts sum exactly in SQL and read back as integers on both dialects.
    auto somme = e->scalaire<Montant>("SELECT SUM(solde) FROM utilisateurs WHERE cabinet_id = ?", {cabinets[0]});
    // The update moved the first row from -CENTIMES_MAX to +CENTIMES_MAX, and the second row holds
    // 0, so the sum is exactly CENTIMES_MAX.
    EXPECT_EQ(somme, Montant::depuis_centimes(Montant::CENTIMES_MAX));

    EXPECT_TRUE(supprimer<Utilisateur>(*e, p, rempli.id));
    EXPECT_FALSE(charger<Utilisateur>(*e, p, rempli.id));
    EXPECT_FALSE(supprimer<Utilisateur>(*e, p, rempli.id));
}

// Rows written many per statement read back as written, keys given or left to the database:
// texts that would end an element or an array, NULLs and the text "NULL" included.
TEST_P(Mapper, les_lots_font_l_aller_retour_de_chaque_type) {
    auto e = base().emprunter();
    auto p = Portee::cabinet(cabinets[0]);
    std::vector<Utilisateur> lot;
    for (std::string nom : {"a\\b {c}, \"d\" ; --", "NULL", "", "Élodie"}) {
        Utilisateur u = plein("lot" + std::to_string(lot.size()) + "@x.bj");
        u.nom = nom;
        lot.push_back(u);
    }
    Utilisateur vide;
    // Sorts after lot0 to lot3, so reading back ordered by email gives the rows in the order of
    // lot, and the loop below can compare them index by index.
    vide.email = "lot9@x.bj";
    lot.push_back(vide);
    for (bool avec_cles : {false, true}) {
        SCOPED_TRACE(avec_cles);
        auto a_ecrire = lot;
        if (avec_cles) {
            auto cles = reserver_cles(*e, Utilisateur::table(), a_ecrire.size());
            for (std::size_t i = 0; i < a_ecrire.size(); ++i) {
                a_ecrire[i].id = cles[i];
                // Both passes write to the same table. The prefix keeps the emails unique and lets
                // the LIKE filter pick out the rows of this pass alone.
                a_ecrire[i].email = "cle-" + a_ecrire[i].email;
            }
        }
        inserer_lot(*e, p, a_ecrire, avec_cles);
        auto relus = lister<Utilisateur>(*e, p, "email LIKE ?", {avec_cles ? "cle-%" : "lot%"}, "email");
        ASSERT_EQ(relus.size(), a_ecrire.size());
        for (std::size_t i = 0; i < relus.size(); ++i) {
            if (avec_cles) EXPECT_EQ(relus[i].id, a_ecrire[i].id);
            // Keys left to the database are not known in advance, so they are taken from the rows
            // read. With reserved keys the line above has already compared them. The tenant set
            // next is the expected one, so the comparison also proves that the scope filled it.
            a_ecrire[i].id = relus[i].id;
            a_ecrire[i].cabinet_id = cabinets[0];
            EXPECT_EQ(relus[i], a_ecrire[i]) << i;
        }
    }
}

TEST_P(Mapper, les_colonnes_declarees_sont_creees_avec_leurs_contraintes) {
    auto e = base().emprunter();
    EXPECT_EQ(e->colonnes("societes"), (std::vector<std::string>{"id", "cabinet_id", "raison_sociale", "sigle"}));
    auto p = Portee::cabinet(cabinets[0]);

    Utilisateur u = plein("meme@x.bj");
    inserer(*e, p, u);
    Utilisateur doublon = plein("meme@x.bj");
    try {
        inserer(*e, p, doublon);
        FAIL() << "UNIQUE non appliqué";
    } catch (const ErreurBase& err) {
        EXPECT_TRUE(err.violation_unicite()) << err.code;
    }

    Societe s{0, 0, "Alpha SARL", "ALP"};
    inserer(*e, p, s);
    Societe meme_sigle{0, 0, "Alpha bis", "ALP"};
    EXPECT_THROW(inserer(*e, p, meme_sigle), ErreurBase) << "UNIQUE composite non appliqué";
    // The constraint covers the pair (cabinet_id, sigle), so "ALP" is free again under the second
    // cabinet.
    Societe autre_cabinet{0, 0, "Alpha ailleurs", "ALP"};
    EXPECT_NO_THROW(inserer(*e, Portee::cabinet(cabinets[1]), autre_cabinet));

    // References are enforced on both dialects, and ON DELETE CASCADE follows.
    EXPECT_THROW(e->executer("INSERT INTO societes (cabinet_id, raison_sociale, sigle) VALUES (?, ?, ?)",
                             {std::int64_t{999999}, "Fantôme", "F"}),
                 ErreurBase);
    e->executer("DELETE FROM utilisateurs");
    e->executer("DELETE FROM cabinets WHERE id = ?", {cabinets[1]});
    // Two companies were stored, one per cabinet. Deleting the second cabinet takes "Alpha
    // ailleurs" with it and leaves "Alpha SARL".
    EXPECT_EQ(compter<Societe>(*e, Portee::sans_filtre("contrôle")), 1);
}

TEST_P(Mapper, une_cle_supprimee_n_est_jamais_redonnee) {
    auto e = base().emprunter();
    auto tous = Portee::sans_filtre("test");
    Parametre a{0, "a", "1"}, b{0, "b", "2"};
    inserer(*e, tous, a);
    inserer(*e, tous, b);
    ASSERT_TRUE(supprimer(*e, tous, b));
    // The deleted row held the highest key. Numbering by largest id plus one would give it out
    // again: with keys 1 and 2, deleting 2 leaves 1 as the maximum, and the next row would get 2.
    Parametre c{0, "c", "3"};
    inserer(*e, tous, c);
    EXPECT_GT(c.id, b.id);
    // Even once the table is empty.
    e->executer("DELETE FROM parametres");
    Parametre d{0, "d", "4"};
    inserer(*e, tous, d);
    EXPECT_GT(d.id, c.id);
    // d already carries the key of its first insert, and inserer accepts only rows whose id is
    // still 0 here.
    EXPECT_THROW(inserer(*e, tous, d), std::logic_error) << "une ligne déjà enregistrée ne se réinsère pas";
}

TEST_P(Mapper, lister_premier_compter_filtrent_et_trient) {
    auto e = base().emprunter();
    // societe_id is declared without a reference, so company 5 needs no row in societes.
    auto p = Portee::societe(5);
    for (auto [compte, debit] : {std::pair{"411", 300}, {"401", 100}, {"411", 200}}) {
        Ecriture x{0, 0, compte, Montant::depuis_centimes(debit), std::nullopt};
        inserer(*e, p, x);
    }
    auto du_411 = lister<Ecriture>(*e, p, "compte = ?", {"411"}, "debit");
    ASSERT_EQ(du_411.size(), 2u);
    EXPECT_EQ(du_411[0].debit.centimes(), 200);
    EXPECT_EQ(du_411[1].debit.centimes(), 300);
    // 300 and 200 exceed 150, while the 401 entry at 100 does not.
    EXPECT_EQ(compter<Ecriture>(*e, p, "debit > ?", {Montant::depuis_centimes(150)}), 2);
    // An empty condition leaves the scope as the only filter.
    auto plus_gros = premier<Ecriture>(*e, p, "", {}, "debit DESC");
    ASSERT_TRUE(plus_gros);
    EXPECT_EQ(plus_gros->debit.centimes(), 300);
    EXPECT_FALSE(premier<Ecriture>(*e, p, "compte = ?", {"512"}));
}

TEST_P(Mapper, la_ligne_d_un_autre_cabinet_est_invisible_et_intouchable) {
    auto e = base().emprunter();
    auto p1 = Portee::cabinet(cabinets[0]);
    auto p2 = Portee::cabinet(cabinets[1]);
    Utilisateur a = plein("a@un.bj"), b = plein("b@deux.bj");
    inserer(*e, p1, a);
    inserer(*e, p2, b);

    EXPECT_FALSE(charger<Utilisateur>(*e, p1, b.id));
    auto vus = lister<Utilisateur>(*e, p1);
    ASSERT_EQ(vus.size(), 1u);
    EXPECT_EQ(vus[0].id, a.id);
    EXPECT_EQ(compter<Utilisateur>(*e, p1, "email = ?", {"b@deux.bj"}), 0);

    Utilisateur pirate = b;
    pirate.nom = "modifié";
    Utilisateur sans_tenant = pirate;
    // With tenant 0 the row is taken as belonging to the scope, so the update looks for b.id
    // inside the first cabinet, finds nothing and returns false. With the second cabinet's id
    // still in place, the next call throws instead.
    sans_tenant.cabinet_id = 0;
    EXPECT_FALSE(mettre_a_jour(*e, p1, sans_tenant));
    EXPECT_THROW(mettre_a_jour(*e, p1, pirate), std::logic_error) << "déplacer une ligne vers un autre tenant";
    EXPECT_FALSE(supprimer<Utilisateur>(*e, p1, b.id));
    // Read through its own scope, the row still has its name after two update attempts and a
    // delete.
    EXPECT_EQ(charger<Utilisateur>(*e, p2, b.id)->nom, b.nom);

    Utilisateur intrus = plein("c@deux.bj");
    intrus.cabinet_id = cabinets[1];
    EXPECT_THROW(inserer(*e, p1, intrus), std::logic_error);
    // The key is still 0: the refusal came before the row was marked as stored.
    EXPECT_EQ(intrus.id, 0);

    // The explicit unscoped Portee sees every cabinet.
    EXPECT_EQ(lister<Utilisateur>(*e, Portee::sans_filtre("connexion par e-mail")).size(), 2u);
    auto cab = charger<Cabinet>(*e, p1, cabinets[1]);
    EXPECT_FALSE(cab) << "la table cabinets est filtrée sur son propre id";
    EXPECT_TRUE(charger<Cabinet>(*e, p1, cabinets[0]));

    // Raw SQL scopes itself with the same clause.
    auto cl = p1.clause(Utilisateur::table(), "u");
    // The clause text and its parameters go together, since the text holds placeholders for them.
    // The alias given above must match the one in this query.
    auto n = e->scalaire<std::int64_t>("SELECT COUNT(*) FROM utilisateurs u WHERE " + cl.sql, cl.params);
    EXPECT_EQ(n, 1);
}

TEST_P(Mapper, une_portee_sans_l_id_requis_refuse_avant_tout_sql) {
    auto e = base().emprunter();
    struct Cas {
        const char* quoi;
        std::function<void()> appel;
    };
    auto cab = Portee::cabinet(cabinets[0]);
    // Company 3 does not exist, which does not matter: the calls must be refused before the
    // database is asked.
    auto soc = Portee::societe(3);
    Utilisateur u = plein("z@x.bj");
    Ecriture x{0, 0, "411", Montant::depuis_centimes(1), std::nullopt};
    std::vector<Cas> cas{
        {"charger table de cabinet avec portée société", [&] { charger<Utilisateur>(*e, soc, 1); }},
        {"lister table de cabinet avec portée société", [&] { lister<Utilisateur>(*e, soc); }},
        {"compter table de société avec portée cabinet", [&] { compter<Ecriture>(*e, cab); }},
        {"insérer table de société avec portée cabinet", [&] { inserer(*e, cab, x); }},
        {"mettre à jour table de cabinet avec portée société", [&] { mettre_a_jour(*e, soc, u); }},
        {"supprimer table de société avec portée cabinet", [&] { supprimer<Ecriture>(*e, cab, 1); }},
        {"clause brute", [&] { cab.clause(Ecriture::table()); }},
        {"créer un cabinet sous la portée d'un cabinet", [&] { Cabinet c{0, "X"}; inserer(*e, cab, c); }},
    };
    for (const auto& c : cas) EXPECT_THROW(c.appel(), std::logic_error) << c.quoi;
    EXPECT_EQ(compter<Utilisateur>(*e, Portee::sans_filtre("contrôle")), 0);
    EXPECT_EQ(compter<Ecriture>(*e, Portee::sans_filtre("contrôle")), 0);
    // A global table needs no id.
    EXPECT_EQ(compter<Parametre>(*e, soc), 0);
    // 0 is the id of a row not yet stored, so no scope can be built on it.
    EXPECT_THROW(Portee::cabinet(0), std::invalid_argument);
    EXPECT_THROW(Portee::sans_filtre(""), std::invalid_argument);
}

SORVANE_SUR_LES_DEUX_BASES(Mapper);

// Each refused table breaks one rule: an uppercase letter in its name, no key, a tenant column
// that is not declared, a column name with a semicolon, an index on an undeclared column. The last
// table declares its tenant column and is accepted.
TEST(Declaration, une_declaration_incoherente_est_refusee) {
    struct T {
        std::int64_t id = 0;
        std::int64_t x = 0;
    };
    using C = std::vector<Colonne<T>>;
    EXPECT_THROW(Table<T>("Majuscule", Tenant::aucun(), C{cle("id", &T::id)}), std::logic_error);
    EXPECT_THROW(Table<T>("t", Tenant::aucun(), C{colonne("x", &T::x)}), std::logic_error) << "sans clé";
    EXPECT_THROW(Table<T>("t", Tenant::cabinet("cabinet_id"), C{cle("id", &T::id)}), std::logic_error);
    EXPECT_THROW(Table<T>("t", Tenant::aucun(), C{cle("id", &T::id), colonne("x;drop", &T::x)}), std::logic_error);
    EXPECT_THROW(Table<T>("t", Tenant::aucun(), C{cle("id", &T::id)}, {{"ix", {"y"}}}), std::logic_error);
    EXPECT_NO_THROW(Table<T>("t", Tenant::societe("x"), C{cle("id", &T::id), colonne("x", &T::x)}));
}

TEST(Declaration, le_ddl_suit_le_dialecte) {
    const auto& t = Utilisateur::table();
    auto lite = t.sql_creation(Dialecte::SQLite);
    auto pg = t.sql_creation(Dialecte::PostgreSQL);
    struct Cas {
        // Refers to the local strings lite and pg, which outlive the list of cases.
        const std::string& sql;
        const char* attendu;
    };
    // Fragments are searched for in the whole statement. The one ending in a newline and a
    // parenthesis also checks that the last column closes the table, and "DATE," that a nullable
    // column gets no NOT NULL.
    for (auto [sql, attendu] : std::vector<Cas>{
             {lite, "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT"},
             {lite, "\"is_admin\" INTEGER NOT NULL DEFAULT 0"},
             {lite, "\"cree_le\" DATETIME NOT NULL"},
             {lite, "\"email\" VARCHAR(120) NOT NULL UNIQUE"},
             {lite, "\"cabinet_id\" BIGINT NOT NULL REFERENCES \"cabinets\" (\"id\")"},
             {pg, "\"id\" BIGSERIAL PRIMARY KEY"},
             {pg, "\"is_admin\" BOOLEAN NOT NULL DEFAULT FALSE"},
             {pg, "\"verrouille_jusqu_a\" TIMESTAMP WITHOUT TIME ZONE\n)"},
             {pg, "\"taux\" DOUBLE PRECISION NOT NULL"},
             {pg, "\"solde\" BIGINT NOT NULL DEFAULT 0"},
             {pg, "\"sortie\" DATE,"},
         })
        EXPECT_NE(sql.find(attendu), std::string::npos) << attendu << "\n" << sql;
}

}  // namespace
}  // namespace sorvane::db::test
