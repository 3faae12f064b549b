/*
 * Pins the constant accounting tables (revision cycles, base chart of accounts, base journals,
 * account prefixes) and the lookups over them. The tables are compared with literal expectations
 * and with one another: an account's cycle must be a key of the cycle table, and must agree with
 * the cycle found from its number's prefix except for a fixed list of accounts. Accounts are
 * fetched by binary search, so those checks mean something only while the chart stays sorted,
 * which has its own test. Changing an entry can therefore require changing the expected lists here
 * as well.
 */
#include "app/socle/constants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace sorvane;

namespace {

// Binary search, so the chart must be sorted by numero. lower_bound gives the first account not
// below the number asked for, which may be a different one, hence the equality test; a number
// above "90800000" gives end(), checked before it is read. The pointer refers to the table's own
// entry, and is null when the number is absent.
const CompteBase* compte_base(std::string_view numero) {
    auto it = std::lower_bound(PLAN_COMPTABLE_BASE.begin(), PLAN_COMPTABLE_BASE.end(), numero,
                               [](const CompteBase& c, std::string_view n) { return c.numero < n; });
    return it != PLAN_COMPTABLE_BASE.end() && it->numero == numero ? &*it : nullptr;
}

// std::span has no operator==, so the views are copied into a vector of strings that can be
// compared with a literal list, order included.
std::vector<std::string> en_textes(std::span<const std::string_view> vues) {
    return {vues.begin(), vues.end()};
}

}  // namespace

// The order is part of the contract, not only the content: when two cycles hold the same prefix,
// cycle_par_prefixe gives the one placed first, so moving a cycle can change the cycle of an
// account.
TEST(CyclesRevision, TreizeCyclesDansLeurOrdreAvecLeursAttributs) {
    const std::vector<std::string> cles = {"regularite",      "tresorerie",          "achats_fournisseurs",
                                           "charges_externes", "ventes_clients",      "stocks",
                                           "immobilisations",  "personnel",           "etat",
                                           "capitaux_provisions", "groupe_associes",  "autres_comptes",
                                           "annexe"};
    // Stops the test on a mismatch, because the loop below indexes the table with the size of the
    // expected list.
    ASSERT_EQ(CYCLES_REVISION.size(), cles.size());
    for (std::size_t i = 0; i < cles.size(); ++i) {
        const auto& cycle = CYCLES_REVISION[i];
        EXPECT_EQ(cycle.cle, cles[i]);
        EXPECT_TRUE(cycle.icon.starts_with("bi-")) << cycle.cle;
        ASSERT_EQ(cycle.couleur.size(), 7u) << cycle.cle;
        EXPECT_EQ(cycle.couleur[0], '#');
        // The search starts at 1 to skip the '#'. With the length of 7 this leaves six hexadecimal
        // digits, in lower case only: "#27674A" would fail.
        EXPECT_EQ(cycle.couleur.find_first_not_of("0123456789abcdef", 1), std::string_view::npos) << cycle.cle;
        EXPECT_FALSE(cycle.prefixes.empty()) << cycle.cle;
        for (auto prefixe : cycle.prefixes) {
            EXPECT_TRUE(prefixe.size() == 2 || prefixe.size() == 3) << cycle.cle << " " << prefixe;
            EXPECT_EQ(prefixe.find_first_not_of("0123456789"), std::string_view::npos) << prefixe;
        }
        // Compares addresses: the lookup must return the table's own element, not an equal copy.
        EXPECT_EQ(cycle_revision(cycle.cle), &cycle);
    }
    EXPECT_EQ(cycle_revision("inconnu"), nullptr);

    const CycleRevision* etat = cycle_revision("etat");
    ASSERT_NE(etat, nullptr);
    EXPECT_EQ(etat->libelle, "État");
    EXPECT_EQ(etat->icon, "bi-landmark");
    EXPECT_EQ(etat->couleur, "#276749");
    EXPECT_EQ(cycle_revision("achats_fournisseurs")->libelle, "Achats + Fournisseurs");
    EXPECT_EQ(en_textes(cycle_revision("achats_fournisseurs")->prefixes),
              (std::vector<std::string>{"401", "402", "404", "408", "409", "603", "60"}));
    EXPECT_EQ(en_textes(cycle_revision("tresorerie")->prefixes),
              (std::vector<std::string>{"52", "53", "57", "58", "67", "77"}));
}

// The longest matching prefix is sought across the whole table, and table order only settles equal
// lengths. For "60300000", "603" beats "60" and is held by achats_fournisseurs (third) and stocks
// (sixth), so the third wins. A number shorter than the prefixes, such as "7", matches nothing,
// while "77" matches a prefix of its own length.
TEST(CyclesRevision, CycleParPrefixeLePlusLongPuisLePremier) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cas = {
        // 603 is in two cycles: the earlier one wins.
        {"60300000", "achats_fournisseurs"},
        {"60390000", "achats_fournisseurs"},
        {"603", "achats_fournisseurs"},
        {"60100000", "achats_fournisseurs"},
        // 73 is in two cycles: stocks comes before autres_comptes.
        {"73000000", "stocks"},
        {"73400000", "stocks"},
        {"7", std::nullopt},
        // Longest prefix wins over a shorter one of an earlier cycle.
        {"41800000", "ventes_clients"},
        {"47100000", "regularite"},
        {"47600000", "charges_externes"},
        {"47700000", "ventes_clients"},
        {"47900000", "autres_comptes"},
        {"49100000", "autres_comptes"},
        {"58500000", "tresorerie"},
        {"77", "tresorerie"},
        {"90100000", "annexe"},
        // No prefix at all.
        {"30000000", std::nullopt},
        {"40000000", std::nullopt},
        {"40300000", std::nullopt},
        {"40500000", std::nullopt},
        {"40600000", std::nullopt},
        {"40700000", std::nullopt},
        {"47000000", std::nullopt},
        {"", std::nullopt},
        {"A60", std::nullopt},
    };
    for (const auto& [numero, attendu] : cas) {
        auto cycle = cycle_par_prefixe(numero);
        // The result is rebuilt as an optional string so that a number without a cycle compares
        // equal to nullopt instead of being dereferenced.
        EXPECT_EQ(cycle ? std::optional<std::string>(std::string(*cycle)) : std::nullopt, attendu) << numero;
    }
}

// Strict growth gives two guarantees at once: the order that compte_base's search needs, and no
// duplicate number. As each number has exactly eight digits, text order is also numeric order.
TEST(PlanComptableBase, LignesBienFormeesEtStrictementCroissantes) {
    const std::set<std::string_view> types = {"Actif", "Passif", "Charge", "Produit"};
    std::set<std::string_view> cycles_utilises;
    for (std::size_t i = 0; i < PLAN_COMPTABLE_BASE.size(); ++i) {
        const auto& c = PLAN_COMPTABLE_BASE[i];
        EXPECT_EQ(c.numero.size(), 8u) << c.numero;
        EXPECT_EQ(c.numero.find_first_not_of("0123456789"), std::string_view::npos) << c.numero;
        // Fatal, since front() and back() on an empty view are undefined. The message names the
        // previous account because a line left blank has no number of its own to show.
        ASSERT_FALSE(c.libelle.empty()) << "libellé vide après " << (i ? PLAN_COMPTABLE_BASE[i - 1].numero : "le début");
        EXPECT_TRUE(c.libelle.front() != ' ' && c.libelle.back() != ' ') << c.numero;
        EXPECT_TRUE(types.contains(c.type_compte)) << c.numero << " " << c.type_compte;
        EXPECT_NE(cycle_revision(c.cycle), nullptr) << c.numero << " " << c.cycle;
        if (i > 0) {
            EXPECT_LT(PLAN_COMPTABLE_BASE[i - 1].numero, c.numero) << "ordre à " << c.numero;
        }
        cycles_utilises.insert(c.cycle);
    }
    // The set holds only keys that passed the cycle_revision check above, so equal sizes mean that
    // each cycle has at least one account.
    EXPECT_EQ(cycles_utilises.size(), CYCLES_REVISION.size());
}

TEST(PlanComptableBase, NombreDeComptesParClasse) {
    std::map<char, int> par_classe;
    for (const auto& c : PLAN_COMPTABLE_BASE) {
        // A line left empty (the table's size kept when an account is removed) fails here, not in a crash.
        ASSERT_FALSE(c.numero.empty()) << "ligne vide dans le plan après " << par_classe.size() << " classe(s)";
        // The class is the first digit of the number; reading it requires the non-empty check just
        // above.
        ++par_classe[c.numero[0]];
    }
    // Adding or removing an account must change its class's count here. Comparing whole maps also
    // catches a class that is not listed, such as '0', or one that has disappeared.
    const std::map<char, int> attendu = {{'1', 152}, {'2', 119}, {'3', 39}, {'4', 116}, {'5', 55},
                                         {'6', 63},  {'7', 38},  {'8', 45}, {'9', 8}};
    EXPECT_EQ(par_classe, attendu);
    // A new société's books must reach every part of its statements from the first entry: in each
    // class, the account that the statements read there, with the type that sides its balance.
    struct Besoin {
        // The field pour only feeds the failure messages, to tell which part of the statements
        // would lack its account.
        std::string numero, type_compte, pour;
    };
    const std::vector<Besoin> besoins = {
        {"10100000", "Passif", "bilan : capital"},
        {"12100000", "Passif", "bilan : report à nouveau"},
        {"24100000", "Actif", "bilan : immobilisations corporelles"},
        {"28100000", "Actif", "bilan : amortissements"},
        {"31100000", "Actif", "bilan : stocks"},
        {"40100000", "Passif", "bilan : fournisseurs"},
        {"41100000", "Actif", "bilan : clients"},
        {"44300000", "Passif", "bilan : TVA facturée"},
        {"52100000", "Actif", "bilan : banques"},
        {"57100000", "Actif", "bilan : caisse"},
        {"60100000", "Charge", "compte de résultat : achats"},
        {"70100000", "Produit", "compte de résultat : ventes"},
        {"81100000", "Charge", "compte de résultat : valeurs des cessions (HAO)"},
        {"82100000", "Produit", "compte de résultat : produits des cessions (HAO)"},
        {"89100000", "Charge", "compte de résultat : impôt sur le résultat"},
        {"90100000", "Actif", "annexe : engagements"},
    };
    for (const auto& b : besoins) {
        const CompteBase* c = compte_base(b.numero);
        ASSERT_NE(c, nullptr) << b.numero << " absent du plan (" << b.pour << ")";
        EXPECT_EQ(c->type_compte, b.type_compte) << b.numero << " (" << b.pour << ")";
    }
}

// The chart's own cycle may differ from the one its prefix gives. For "60310000" the prefix "603"
// leads to achats_fournisseurs, but the chart says stocks; for "47700000" the rule gives
// ventes_clients and the chart autres_comptes. Code that needs the cycle of a base account
// therefore cannot replace the column by the prefix rule.
TEST(PlanComptableBase, ExactementTreizeComptesHorsRegleDesPrefixes) {
    const std::map<std::string, std::string> exceptions = {
        {"47700000", "autres_comptes"},     {"49000000", "achats_fournisseurs"}, {"49100000", "ventes_clients"},
        {"49200000", "personnel"},          {"49300000", "personnel"},           {"49400000", "etat"},
        {"49500000", "groupe_associes"},    {"49600000", "groupe_associes"},     {"59200000", "tresorerie"},
        {"59300000", "tresorerie"},         {"60310000", "stocks"},
        {"60320000", "stocks"},             {"60330000", "stocks"},
    };
    std::map<std::string, std::string> trouvees;
    for (const auto& c : PLAN_COMPTABLE_BASE) {
        auto regle = cycle_par_prefixe(c.numero);
        ASSERT_TRUE(regle.has_value()) << c.numero << " n'a aucun cycle par préfixe";
        // Stores the chart's cycle, not the rule's. The map comparison then fails for a new
        // exception, for one that has vanished, and for one whose cycle has changed.
        if (*regle != c.cycle) trouvees[std::string(c.numero)] = std::string(c.cycle);
    }
    EXPECT_EQ(trouvees, exceptions);
}

// Labels are compared byte for byte: case, accents and spacing count, as in "capitaux
// souscrit,appelé", so tidying a label in the table fails here.
TEST(PlanComptableBase, LignesTranscritesALaLettre) {
    struct Cas {
        std::string numero, libelle, type_compte, cycle;
    };
    const std::vector<Cas> cas = {
        {"10100000", "CAPITAL SOCIAL", "Passif", "capitaux_provisions"},
        {"10130000", "capitaux souscrit,appelé, versé, non amortie", "Passif", "capitaux_provisions"},
        {"12900000", "report à nouveau débiteur", "Actif", "capitaux_provisions"},
        {"13090000", "résultat en instance d'affectation : perte", "Actif", "capitaux_provisions"},
        {"13200000", "MARGE COMMERCIALE (M.C)", "Produit", "capitaux_provisions"},
        {"16110000", "emprunts oblig. ordinaire", "Passif", "groupe_associes"},
        {"42400000", "personnel œuvres sociales internes", "Passif", "personnel"},
        {"47700000", "produits constatés d'avance", "Passif", "autres_comptes"},
        {"52120000", "banque Y", "Actif", "tresorerie"},
        {"58500000", "virements de fonds", "Actif", "tresorerie"},
        {"60310000", "variations des stocks marchandises", "Charge", "stocks"},
        {"89500000", "impôts minimum forfaitaire (I.M.F)", "Charge", "autres_comptes"},
        {"90800000", "autres engagements accordés", "Passif", "annexe"},
    };
    for (const auto& attendu : cas) {
        const CompteBase* c = compte_base(attendu.numero);
        ASSERT_NE(c, nullptr) << attendu.numero;
        EXPECT_EQ(c->libelle, attendu.libelle) << attendu.numero;
        EXPECT_EQ(c->type_compte, attendu.type_compte) << attendu.numero;
        EXPECT_EQ(c->cycle, attendu.cycle) << attendu.numero;
    }
    // Pins both ends of the chart, so an account added before the first or after the last is
    // noticed.
    EXPECT_EQ(PLAN_COMPTABLE_BASE.front().numero, "10100000");
    EXPECT_EQ(PLAN_COMPTABLE_BASE.back().numero, "90800000");
}

TEST(PlanComptableBase, LeTypeNeSeDeduitPasDeLaClasse) {
    // The intermediate balances of class 13 are products, inside a class of
    // liabilities: a type derived from the class alone would be wrong.
    int produits = 0;
    for (const auto& c : PLAN_COMPTABLE_BASE) {
        // Comparing as text is valid because the numbers all have eight digits. Both bounds are
        // included; "13090000", an Actif account of the same class, stays outside.
        if (c.numero >= "13200000" && c.numero <= "13840000") {
            EXPECT_EQ(c.type_compte, "Produit") << c.numero;
            ++produits;
        }
    }
    // Without this count the loop would pass even if no account fell in the range.
    EXPECT_EQ(produits, 13);
    std::set<std::string_view> types_classe_4;
    for (const auto& c : PLAN_COMPTABLE_BASE)
        if (c.numero.starts_with('4')) types_classe_4.insert(c.type_compte);
    // Equality asks for both types to be present and for no other one, so class 4 does not settle
    // the type either.
    EXPECT_EQ(types_classe_4, (std::set<std::string_view>{"Actif", "Passif"}));
}

// The third column is the journal type, the key that prefixes_compte_du_type_journal takes in the
// next test.
TEST(JournauxBase, SixJournauxDansLeurOrdre) {
    const std::vector<std::vector<std::string>> attendu = {
        {"ACH", "Achats", "achats"},   {"VEN", "Ventes", "ventes"},
        {"BNK", "Banque", "banque"},   {"CAI", "Caisse", "caisse"},
        {"OD", "Opérations Diverses", "operations_diverses"}, {"JOU", "Journal Général", "general"},
    };
    ASSERT_EQ(JOURNAUX_BASE.size(), attendu.size());
    for (std::size_t i = 0; i < attendu.size(); ++i) {
        EXPECT_EQ(JOURNAUX_BASE[i].code, attendu[i][0]);
        EXPECT_EQ(JOURNAUX_BASE[i].libelle, attendu[i][1]);
        EXPECT_EQ(JOURNAUX_BASE[i].type_journal, attendu[i][2]);
    }
}

// A type without prefixes, such as "achats", and an unknown one both give an empty list, so a
// caller cannot tell them apart by the result.
TEST(PrefixesComptes, ParTypeDeJournalTresorerieEtVirementInterne) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> par_type = {
        {"banque", {"52", "53", "54", "55"}}, {"caisse", {"57"}}, {"achats", {}},
        {"ventes", {}},           {"operations_diverses", {}}, {"general", {}}, {"inconnu", {}},
    };
    for (const auto& [type, prefixes] : par_type)
        EXPECT_EQ(en_textes(prefixes_compte_du_type_journal(type)), prefixes) << type;
    // Only banque and caisse have an entry; the empty lists of the other types come from having
    // none.
    EXPECT_EQ(PREFIXES_COMPTE_PAR_TYPE_JOURNAL.size(), 2u);

    // The treasury prefixes are those of banque followed by those of caisse, so a prefix added to
    // one of these journal types needs adding here too.
    EXPECT_EQ(en_textes(PREFIXES_TRESORERIE), (std::vector<std::string>{"52", "53", "54", "55", "57"}));
    EXPECT_EQ(en_textes(PREFIXES_VIREMENT_INTERNE), (std::vector<std::string>{"58"}));

    // 58500000 belongs to the treasury cycle and is an internal transfer, but
    // is not a treasury account.
    const std::string_view virement = "58500000";
    EXPECT_EQ(compte_base(virement)->cycle, "tresorerie");
    EXPECT_TRUE(std::ranges::any_of(PREFIXES_VIREMENT_INTERNE, [&](auto p) { return virement.starts_with(p); }));
    EXPECT_FALSE(std::ranges::any_of(PREFIXES_TRESORERIE, [&](auto p) { return virement.starts_with(p); }));
}
