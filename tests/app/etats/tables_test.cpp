// The constant tables read by the statements: sizes, order and the rows that matter.
#include "app/etats/tables.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "app/etats/bilan.hpp"
#include "app/etats/sommes.hpp"
#include "app/socle/constants.hpp"

namespace sorvane::etats {
namespace {

// Reads the constant tables at two depths: sizes, order and chosen rows first, then the way the
// tables share out the accounts between their lines. For the second part, comptes_a_placer builds
// a list of account numbers, and codes_ou, place_liasse and place_edition turn one number into the
// codes of the lines whose prefixes it matches. The tests then look at how many lines claimed the
// account, and at which one for a few chosen numbers. There is no database and no state kept
// between tests, so they can run in any order.
TEST(TablesEtats, CascadeSig) {
  const auto& t = SIG_DEFINITION_V2();
  ASSERT_EQ(t.size(), 28u);
  std::map<std::string, const LigneSig*> par_code;
  int lignes = 0;
  for (const auto& r : t) {
    // Every balance adds rows that stand above it.
    for (const auto& c : r.calc) EXPECT_TRUE(par_code.count(c)) << r.code << " → " << c;
    // The row enters the map after its calc codes were looked up, so a row that adds itself, or
    // one standing below it, fails the check above.
    par_code[r.code] = &r;
    // The comparison counts as 0 or 1. With 28 rows in the table, the 18 expected lines leave ten
    // rows of another type.
    lignes += r.type == "ligne";
  }
  EXPECT_EQ(lignes, 18);
  // The stock variations go with their purchases; the stored production is 73 alone.
  EXPECT_EQ(par_code["prod_stockee"]->produits, (Prefixes{"73"}));
  EXPECT_TRUE(par_code["prod_stockee"]->charges.empty());
  EXPECT_EQ(par_code["ach_march"]->charges, (Prefixes{"601", "6031"}));
  EXPECT_EQ(par_code["subv_expl"]->produits, (Prefixes{"71"}));
  // The shares are of the turnover: the sales and the production sold, not the margin.
  for (const auto& [code, ligne] : par_code)
    EXPECT_EQ(ligne->ca_ref, code == "ventes_march" || code == "prod_vendue") << code;
  EXPECT_TRUE(t.back().is_grand_total);
  EXPECT_EQ(t.back().code, "rn");
  EXPECT_EQ(par_code["ebe"]->label, "EBE \u2014 EXCÉDENT BRUT D'EXPLOITATION");
  EXPECT_EQ(par_code["prod_vendue"]->label, "Production vendue (702\u2013707)");
  // count looks the code up without adding it, whereas par_code["is_"] would insert a null pointer
  // for a missing code.
  ASSERT_TRUE(par_code.count("is_"));
}

TEST(TablesEtats, FluxDeTresorerie) {
  const auto& s = TFT_STRUCTURE();
  // An ASSERT, because s[0] to s[2] are read just after and a shorter table would be read past its
  // end.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].first, "operationnel");
  EXPECT_EQ(s[0].second.size(), 6u);
  EXPECT_EQ(s[1].second.size(), 6u);
  EXPECT_EQ(s[2].second.size(), 10u);
  // The fifth of the ten rows is already a total, so a total may stand in the middle of a group
  // and not just at its foot.
  EXPECT_TRUE(s[2].second[4].total);
  EXPECT_EQ(s[2].second[9].libelle, "= Flux de trésorerie provenant des activités de financement");
  const auto& d = TFT_DETAIL_MAP();
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(d.back().first, "dividendes");
  EXPECT_TRUE(d.back().second.as_bilan);
}

TEST(TablesEtats, LiasseEtNotes) {
  EXPECT_EQ(MAPPING_BILAN_ACTIF_CLASSES().size(), 17u);
  EXPECT_EQ(MAPPING_BILAN_AMORT_PARTAGE().size(), 6u);
  EXPECT_EQ(MAPPING_BILAN_ACTIF_TIERS().size(), 5u);
  EXPECT_EQ(MAPPING_BILAN_PASSIF_CLASSES().size(), 15u);
  EXPECT_EQ(MAPPING_BILAN_PASSIF_TIERS().size(), 7u);
  ASSERT_EQ(MAPPING_RESULTAT().size(), 33u);
  EXPECT_EQ(MAPPING_RESULTAT()[2].code, "RB");
  // The variation 6031 sits in the second list of RB; the partition test below joins both lists
  // before it counts the lines of an account.
  EXPECT_EQ(MAPPING_RESULTAT()[2].seconds, Prefixes{"6031"});
  ASSERT_EQ(FEUILLES_AUTO_REMPLIES().size(), 25u);
  EXPECT_EQ(FEUILLES_AUTO_REMPLIES()[5].feuille, "NOTE 3A");
  EXPECT_EQ(NOTE_3A_LIGNES().size(), 12u);
  EXPECT_EQ(NOTE_3C_LIGNES().size(), 9u);
  EXPECT_EQ(NOTE_3D_LIGNES().size(), 11u);
  EXPECT_EQ(NOTE_16A_LIGNES().size(), 28u);
  // Prefixes of one list may differ in length, here six digits and five.
  EXPECT_EQ(NOTE_16A_LIGNES().back().prefixes, (Prefixes{"198000", "19820"}));
  // lecture is a text: "false" is the word itself, not a boolean.
  EXPECT_EQ(NOTE_20_LIGNES_INV()[0].lecture, "false");
  EXPECT_EQ(NOTE_7_LIGNES_CREDIT()[0].lecture, "passif");
  EXPECT_EQ(NOTE_17_COLS(), std::make_pair(std::string("F"), std::string("G")));
  EXPECT_EQ(NOTE_1_COL(), "F");
}

// The revised chart's three-digit headings of classes 1 to 8: with the default chart, the numbers
// every statement must place. A two-digit heading is covered through its three-digit ones.
const char* const RUBRIQUES_REVISEES =
    "101 102 103 104 105 106 109 111 112 113 118 121 129 130 131 132 133 134 135 136 137 138 139 141 142 148 "
    "151 152 153 154 155 156 157 158 161 162 163 164 165 166 167 168 172 173 174 176 178 181 182 183 184 185 "
    "186 187 188 191 192 193 194 195 196 197 198 201 202 206 211 212 213 214 215 216 217 218 219 221 222 223 "
    "224 225 226 227 228 229 231 232 233 234 235 237 238 239 241 242 243 244 245 246 247 248 249 251 252 261 "
    "262 263 265 266 268 271 272 273 274 275 276 277 278 281 282 283 284 291 292 293 294 295 296 297 311 312 "
    "313 318 321 322 323 331 332 333 334 335 338 341 342 343 344 345 351 352 361 362 363 371 372 373 381 382 "
    "383 386 387 388 391 392 393 394 395 396 397 398 401 402 404 408 409 411 412 413 414 415 416 418 419 421 "
    "422 423 424 425 426 427 428 431 432 433 438 441 442 443 444 445 446 447 448 449 451 452 453 454 455 456 "
    "457 458 461 462 463 464 465 466 467 471 472 473 474 475 476 477 478 479 481 482 483 484 485 486 488 490 "
    "491 492 493 494 495 496 497 498 499 501 502 503 504 505 506 508 511 512 513 514 515 518 521 522 523 524 "
    "525 526 531 532 533 536 538 541 542 543 544 545 551 552 553 554 558 561 564 565 566 571 572 573 581 582 "
    "585 588 590 591 592 593 594 599 601 602 604 605 608 611 612 613 614 616 618 621 622 623 624 625 626 627 "
    "628 631 632 633 634 635 637 638 641 645 646 647 648 651 652 653 654 656 657 658 659 661 662 663 664 666 "
    "667 668 671 672 673 674 675 676 677 678 679 681 687 691 697 701 702 703 704 705 706 707 711 712 713 714 "
    "718 721 722 724 726 734 735 736 737 751 752 753 754 755 756 757 758 759 771 772 773 774 775 776 777 778 "
    "779 781 787 791 797 798 799 811 812 816 821 822 826 831 833 834 835 836 837 839 841 843 845 846 847 848 "
    "849 851 852 853 854 858 859 861 862 863 864 865 868 871 874 878 881 884 886 888 891 892 895 899";

// Joins two sources, the default chart's accounts and the revised headings, in a set: a number
// that both give is tested once, and the result comes out sorted.
std::vector<std::string> comptes_a_placer() {
  std::set<std::string> r;
  // Characters are compared, which keeps classes 1 to 8 and drops numbers that start with 0 or 9.
  for (const auto& c : PLAN_COMPTABLE_BASE)
    if (c.numero[0] >= '1' && c.numero[0] <= '8') r.insert(std::string(c.numero));
  std::istringstream in(RUBRIQUES_REVISEES);
  // Headings are padded to eight digits, "101" becoming "10100000". The stream splits on spaces,
  // so each piece of the literal but the last must keep its trailing space: without it "148" and
  // "151" would be read as the single heading "148151".
  for (std::string rubrique; in >> rubrique;) r.insert(rubrique + "00000");
  // The sub-accounts of headings split between lines.
  for (std::string n : {"60310000", "60320000", "60330000"}) r.insert(n);
  return {r.begin(), r.end()};
}

// Gives one code per matching row, however many prefixes of that row match. The size of the result
// is thus the number of lines that claim the account: 0 means it is lost, 2 that it is counted
// twice.
template <typename T, typename F>
std::vector<std::string> codes_ou(const T& table, const std::string& numero, F prefixes) {
  std::vector<std::string> r;
  for (const auto& l : table)
    if (commence_par(numero, prefixes(l))) r.push_back(l.code);
  return r;
}

// Puts a space after each code, the last included, and gives an empty text for an empty list.
std::string texte(const std::vector<std::string>& v) {
  std::string r;
  for (const auto& x : v) r += x + " ";
  return r;
}

// Where one account stands on a balance sheet: its classic lines, and the receivable and payable
// lines that share it by the sign of its balance. One classic line, or one of each side.
struct Place {
  std::vector<std::string> lignes, tiers_actif, tiers_passif;
  // An account on one side alone of the receivable and payable lines is refused, since a balance
  // of the other sign would have no line. So is an account that has a classic line besides its
  // pair.
  bool une_seule() const {
    return (lignes.size() == 1 && tiers_actif.empty() && tiers_passif.empty()) ||
           (lignes.empty() && tiers_actif.size() == 1 && tiers_passif.size() == 1);
  }
  // This is not the opposite of une_seule: an account held by two classic lines fails both.
  bool aucune() const { return lignes.empty() && tiers_actif.empty() && tiers_passif.empty(); }
};

// Gathers the matches of six tables without stopping at the first, so that an account claimed by
// two of them shows up as two places.
Place place_liasse(const std::string& n) {
  Place p;
  // Both lists are tested in one condition, so a line that holds the account in either list, or in
  // both, adds its code once.
  for (const auto& l : MAPPING_BILAN_ACTIF_CLASSES())
    if (commence_par(n, l.premiers) || commence_par(n, l.seconds)) p.lignes.push_back(l.code);
  // An entry here ties one prefix to a set of codes. It adds a single place named after the
  // prefix, so an account shared out between those codes still counts once.
  for (const auto& [prefixe, codes] : MAPPING_BILAN_AMORT_PARTAGE())
    if (commence_par(n, {prefixe})) p.lignes.push_back("partage " + prefixe);
  // These matches go with the classic lines, not with the receivables, so an account found here
  // must match no prefix of the receivable or payable tables. The suffix tells the two uses of a
  // code apart in a failure message.
  for (const auto& [code, prefixes] : MAPPING_BILAN_ACTIF_TIERS_AMORT())
    if (commence_par(n, prefixes)) p.lignes.push_back(code + " dépréciation");
  for (const auto& [code, prefixes] : MAPPING_BILAN_PASSIF_CLASSES())
    if (commence_par(n, prefixes)) p.lignes.push_back(code);
  p.tiers_actif = codes_ou(MAPPING_BILAN_ACTIF_TIERS(), n, [](const CodeCote& l) { return l.prefixes; });
  p.tiers_passif = codes_ou(MAPPING_BILAN_PASSIF_TIERS(), n, [](const CodeCote& l) { return l.prefixes; });
  return p;
}

Place place_edition(const std::string& n) {
  Place p;
  // The address of the table tells the side below, which relies on each function returning the
  // same object at every call.
  for (const auto* table : {&SYSCOHADA_ACTIF_DEF(), &SYSCOHADA_PASSIF_DEF()})
    for (const auto& d : *table) {
      if (commence_par(n, d.tiers)) (table == &SYSCOHADA_PASSIF_DEF() ? p.tiers_passif : p.tiers_actif).push_back(d.code);
      // Tested apart from the tiers: a row that holds the account both there and in one of these
      // three lists yields two places, and the account fails.
      if (commence_par(n, d.brut) || commence_par(n, d.amort) || commence_par(n, d.prefixes)) p.lignes.push_back(d.code);
    }
  return p;
}

// Every account of the chart, and every heading of the revised chart, in exactly one line of each
// statement: classes 1 to 5 on the balance sheets, 6 to 8 in the income statements and the SIG.
TEST(TablesEtats, ChaqueCompteDansUneSeuleLigneDeChaqueEtat) {
  const auto comptes = comptes_a_placer();
  // Guards against an empty or truncated list, with which the loop would pass having checked
  // little or nothing.
  ASSERT_GT(comptes.size(), 600u);
  // The loop uses EXPECT throughout, so one run names every misplaced account instead of stopping
  // at the first.
  for (const auto& n : comptes) {
    const bool resultat = n[0] >= '6';
    // The two lists are merged before the match, so a line that holds the account in both is still
    // counted once.
    auto resultat_dgi = codes_ou(MAPPING_RESULTAT(), n, [](const CodeDeuxListes& l) {
      Prefixes p = l.premiers;
      p.insert(p.end(), l.seconds.begin(), l.seconds.end());
      return p;
    });
    std::vector<std::string> cr, sig;
    for (const auto& d : SYSCOHADA_CR_DEF())
      if (commence_par(n, d.produits) || commence_par(n, d.charges)) cr.push_back(d.code);
    for (const auto& d : SIG_DEFINITION_V2())
      if (commence_par(n, d.produits) || commence_par(n, d.charges)) sig.push_back(d.code);
    // Both balance sheets are searched for accounts of classes 6 to 8 too, because the test also
    // asserts that those accounts do not appear there.
    const Place liasse = place_liasse(n), edition = place_edition(n);
    if (resultat) {
      EXPECT_EQ(resultat_dgi.size(), 1u) << n << " liasse : " << texte(resultat_dgi);
      EXPECT_EQ(cr.size(), 1u) << n << " compte de résultat : " << texte(cr);
      EXPECT_EQ(sig.size(), 1u) << n << " SIG : " << texte(sig);
      EXPECT_TRUE(liasse.aucune() && edition.aucune()) << n << " au bilan";
    } else {
      EXPECT_TRUE(liasse.une_seule()) << n << " bilan de la liasse : " << texte(liasse.lignes) << "| "
                                      << texte(liasse.tiers_actif) << "| " << texte(liasse.tiers_passif);
      EXPECT_TRUE(edition.une_seule()) << n << " bilan : " << texte(edition.lignes) << "| "
                                       << texte(edition.tiers_actif) << "| " << texte(edition.tiers_passif);
      EXPECT_TRUE(resultat_dgi.empty() && cr.empty() && sig.empty()) << n << " au compte de résultat";
    }
  }
}

// The lines whose accounts the tax authority reads, as the revised system defines them.
TEST(TablesEtats, LignesDuSystemeRevise) {
  // Looks in the balance sheet and the income statement together and gives the code when exactly
  // one classic line matches. Otherwise it gives a text that holds a "| ", which equals no
  // expected code and shows what was found.
  auto liasse = [](const std::string& n) {
    Place p = place_liasse(n);
    for (const auto& l : MAPPING_RESULTAT())
      if (commence_par(n, l.premiers) || commence_par(n, l.seconds)) p.lignes.push_back(l.code);
    return p.lignes.size() == 1 ? p.lignes[0] : texte(p.lignes) + "| " + texte(p.tiers_actif);
  };
  // Many cases are neighbours that part ways: 594 goes to BS but 599 to DR, 478 to BU but 479 to
  // DV, 781 to TI but 787 to TM, 791 to TJ but 797 to TL. A prefix cut to two digits would merge
  // them.
  const std::vector<std::pair<std::string, std::string>> cas{
      {"54100000", "BS"}, {"55200000", "BS"}, {"57110000", "BS"}, {"58100000", "BS"}, {"59400000", "BS"},
      {"10100000", "CA"}, {"10400000", "CA"}, {"10900000", "CB"}, {"10500000", "CD"}, {"10600000", "CE"},
      {"11100000", "CF"}, {"11300000", "CF"}, {"11800000", "CG"}, {"18500000", "DA"}, {"59900000", "DR"},
      {"47800000", "BU"}, {"47900000", "DV"}, {"70700000", "TD"}, {"70300000", "TB"}, {"70500000", "TC"},
      {"71400000", "TG"}, {"72100000", "TF"}, {"73400000", "TE"}, {"75800000", "TH"}, {"78100000", "TI"},
      {"79100000", "TJ"}, {"79800000", "TJ"}, {"77100000", "TK"}, {"77900000", "TK"}, {"79700000", "TL"},
      {"78700000", "TM"}, {"68700000", "RN"}, {"87100000", "RQ"}, {"60330000", "RF"}};
  for (const auto& [numero, ligne] : cas) EXPECT_EQ(liasse(numero), ligne) << numero;
  // This list of codes must raise an exception, so a caller cannot go on with a partial set of
  // prefixes.
  EXPECT_THROW(prefixes_resultat({"TA", "XZ"}, true), std::logic_error);
}

}  // namespace
}  // namespace sorvane::etats
