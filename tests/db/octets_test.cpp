// Byte-string columns on both dialects: every byte value survives the trip
// through the mapper and through raw SQL, an empty string stays distinct from
// NULL, and a declared default is written as a literal of the dialect.
#include "tests/db/outils.hpp"

namespace sorvane::db::test {
namespace {

struct Cle {
    std::int64_t id = 0;
    Octets publique;
    std::optional<Octets> privee;
    Octets sel;
    static const Table<Cle>& table() {
        static const Table<Cle> t{"cles_test",
                                  Tenant::aucun(),
                                  {cle("id", &Cle::id), colonne("publique", &Cle::publique).non_nul(),
                                   colonne("privee", &Cle::privee),
                                   colonne("sel", &Cle::sel).non_nul().defaut(Octets{0x00, 0x5c, 0x27, 0xff})}};
        return t;
    }
    bool operator==(const Cle&) const = default;
};

class ColonneOctets : public SurLesDeuxBases {};

TEST_P(ColonneOctets, chaque_octet_fait_l_aller_retour) {
    auto e = base().emprunter();
    creer_tables_manquantes(*e, {&Cle::table()});
    auto p = Portee::sans_filtre("test des octets");

    Octets tous;
    for (int i = 0; i < 256; ++i) tous.push_back(static_cast<std::uint8_t>(255 - i));
    struct Cas {
        Octets publique;
        std::optional<Octets> privee;
    };
    for (const Cas& c : {Cas{tous, Octets{0x00}}, Cas{Octets{}, std::nullopt}, Cas{Octets{'\\', 'x', '0', '0'}, Octets{}}}) {
        Cle k{0, c.publique, c.privee, Octets{1, 2, 3}};
        inserer(*e, p, k);
        auto relu = charger<Cle>(*e, p, k.id);
        ASSERT_TRUE(relu);
        EXPECT_EQ(*relu, k);
    }

    // Raw SQL: a bound byte string finds its row, and reads back as bytes.
    auto id = e->scalaire<std::int64_t>("SELECT id FROM cles_test WHERE publique = ?", {tous});
    EXPECT_EQ(e->scalaire<Octets>("SELECT publique FROM cles_test WHERE id = ?", {id}), tous);
    EXPECT_EQ(e->scalaire<std::int64_t>("SELECT COUNT(*) FROM cles_test WHERE privee IS NULL"), 1);

    // The declared default (a quote and a backslash among the bytes).
    e->executer("INSERT INTO cles_test (publique) VALUES (?)", {Octets{9}});
    EXPECT_EQ(e->scalaire<Octets>("SELECT sel FROM cles_test WHERE publique = ?", {Octets{9}}),
              (Octets{0x00, 0x5c, 0x27, 0xff}));
}

TEST(OctetsHex, lecture_de_la_forme_texte) {
    EXPECT_EQ(octets_vers_hex({0x00, 0xab, 0x7f}), "\\x00ab7f");
    EXPECT_EQ(hex_vers_octets("\\x00AB7f"), (Octets{0x00, 0xab, 0x7f}));
    EXPECT_EQ(hex_vers_octets("\\x"), Octets{});
    for (const char* mauvais : {"", "00ab", "\\x0", "\\xzz", "x00"}) EXPECT_FALSE(hex_vers_octets(mauvais)) << mauvais;
}

SORVANE_SUR_LES_DEUX_BASES(ColonneOctets);

}  // namespace
}  // namespace sorvane::db::test
