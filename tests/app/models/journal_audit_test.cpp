// The audit journal row: the JSON text of the details (layout, and the value-by-value cut that
// keeps it valid within 4000 characters), the cut of each column, and the table on both dialects.
#include <nlohmann/json.hpp>

#include "tests/app/models/outils_central.hpp"

namespace sorvane::test {
namespace {

using nlohmann::ordered_json;

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so "é" counts once though it
// takes two bytes. The tests use it to hold details_audit_json to its limit, then check
// entree_audit, which cuts the columns and turns the details into text, and last insert such
// entries in a database and read them back by cabinet.
std::size_t caracteres(const std::string& t) {
  std::size_t n = 0;
  for (unsigned char c : t)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

TEST(DetailsAudit, disposition_du_texte) {
  struct Cas {
    ordered_json details;
    std::optional<std::string> texte;
  };
  for (const auto& [details, texte] : {
           Cas{ordered_json(nullptr), std::nullopt},
           Cas{ordered_json::object(), std::nullopt},
           Cas{{{"duree_heures", 3}, {"restant", 0}}, R"({"duree_heures": 3, "restant": 0})"},
           Cas{{{"z", "Société « Ébène »"}, {"a", true}}, R"({"z": "Société « Ébène »", "a": true})"},
           Cas{{{"liste", {1, "deux", nullptr}}, {"vide", ordered_json::object()}, {"t", 1.5}},
               R"({"liste": [1, "deux", null], "vide": {}, "t": 1.5})"},
           Cas{{{"q", "a\"b\\c\nd\x01"}}, R"({"q": "a\"b\\c\nd\u0001"})"},
       })
    EXPECT_EQ(details_audit_json(details), texte) << details.dump();
}

TEST(DetailsAudit, coupe_valeur_par_valeur_et_reste_du_json_valide) {
  std::string long_ascii(5000, 'x');
  std::string long_accents;
  // Each pair is a letter of two bytes but one character, and a quote that takes two characters
  // once escaped. The 3000 pairs therefore need 9000 characters of JSON, and a cut that counted
  // bytes or forgot the escapes would miss the limit.
  for (int i = 0; i < 3000; ++i) long_accents += "é\"";
  ordered_json beaucoup = ordered_json::object();
  // No value here is a text that could be shortened, and 600 members of at least 12 characters,
  // separator included, exceed the limit, so whole members have to be left out.
  for (int i = 0; i < 600; ++i) beaucoup["cle_" + std::to_string(i)] = i;

  struct Cas {
    const char* nom;
    ordered_json details;
  };
  for (const auto& [nom, details] : {
           Cas{"un long texte", {{"motif", long_ascii}, {"n", 12}}},
           Cas{"accents et guillemets", {{"a", long_accents}, {"b", "court"}, {"c", long_ascii}}},
           Cas{"imbriqué", {{"liste", {long_ascii, long_accents}}, {"objet", {{"k", long_ascii}}}}},
           Cas{"trop de membres", beaucoup},
       }) {
    auto texte = details_audit_json(details);
    ASSERT_TRUE(texte) << nom;
    EXPECT_LE(caracteres(*texte), LONGUEUR_MAX_DETAILS_AUDIT) << nom;
    // Without a lower bound an empty object would pass. The slack of 60 characters allows for a
    // last member that does not fit whole.
    EXPECT_GT(caracteres(*texte), LONGUEUR_MAX_DETAILS_AUDIT - 60) << nom << " : la coupe garde le plus possible";
    // The last argument turns exceptions off, so invalid JSON comes back as a discarded value and
    // the failure can show the start of the text.
    auto relu = ordered_json::parse(*texte, nullptr, false);
    ASSERT_FALSE(relu.is_discarded()) << nom << " : " << texte->substr(0, 200);
    // Members are kept in order (only the last ones may be left out) and texts are prefixes.
    auto it = details.begin();
    // Both iterators advance together, so a member missing from the middle would shift the keys
    // and fail. Nested lists and objects are compared by key alone, since the texts inside them
    // may be cut.
    for (auto r = relu.begin(); r != relu.end(); ++r, ++it) {
      EXPECT_EQ(r.key(), it.key()) << nom;
      if (it->is_string()) EXPECT_EQ(it->get<std::string>().rfind(r->get<std::string>(), 0), 0u) << nom;
      else if (!it->is_structured()) EXPECT_EQ(*r, *it) << nom;
    }
  }
  // The short value is not cut to make room: only what is too long is.
  auto texte = details_audit_json({{"a", long_ascii}, {"b", "court"}});
  EXPECT_EQ(ordered_json::parse(*texte)["b"], "court");
}

TEST(DetailsAudit, chaque_colonne_est_coupee_a_sa_largeur) {
  // The accented values straddle their limits. 59 letters and two "é" are cut to 60 characters,
  // which are 61 bytes, so the cut counts characters and does not split a letter. The browser text
  // likewise keeps 255 characters in 256 bytes.
  auto j = entree_audit({.cabinet_id = 4,
                         .email = std::string(130, 'e') + "é",
                         .action = std::string(59, 'a') + "éé",
                         .cible = std::string(300, 'c'),
                         .details = {{"x", 1}},
                         .ip = std::string(70, '1'),
                         .navigateur = std::string(254, 'n') + "ééé"});
  EXPECT_EQ(*j.email, std::string(120, 'e'));
  EXPECT_EQ(j.action, std::string(59, 'a') + "é");
  EXPECT_EQ(j.cible->size(), 255u);
  EXPECT_EQ(j.ip->size(), 64u);
  EXPECT_EQ(*j.navigateur, std::string(254, 'n') + "é");
  EXPECT_EQ(j.details, R"({"x": 1})");
  EXPECT_FALSE(j.utilisateur_id);
}

class TableJournalAudit : public BaseCentrale {};

TEST_P(TableJournalAudit, ecrite_pour_un_cabinet_lisible_apres_l_anonymisation_de_l_auteur) {
  auto cab = cabinet();
  auto u = utilisateur(cab, "auteur@x.bj");
  std::string details_longs(6000, 'd');
  auto j = entree_audit({.cabinet_id = cab, .utilisateur_id = u.id, .email = u.email, .action = "utilisateur.modifie",
                         .details = {{"motif", details_longs}}});
  db::inserer(c(), db::Portee::cabinet(cab), j);
  auto sans_auteur = entree_audit({.cabinet_id = cab, .action = "connexion.echouee"});
  db::inserer(c(), db::Portee::cabinet(cab), sans_auteur);

  // The author's account is anonymised: the journal keeps his former e-mail.
  u.email = "supprime-" + std::to_string(u.id) + "@invalide";
  u.role = "compte_supprime";
  db::mettre_a_jour(c(), db::Portee::cabinet(cab), u);
  // The id breaks the tie when both rows carry the same instant, so lignes[0] is the entry without
  // an author and lignes[1] the one inserted first.
  auto lignes = db::lister<JournalAudit>(c(), db::Portee::cabinet(cab), {}, {}, "cree_le DESC, id DESC");
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[1].email, "auteur@x.bj");
  // A single ASCII text can be cut to the last free character, so the length is exact here.
  // Reading it back also shows that the column holds the full width.
  EXPECT_EQ(caracteres(*lignes[1].details), LONGUEUR_MAX_DETAILS_AUDIT);
  EXPECT_FALSE(lignes[0].utilisateur_id);
  EXPECT_FALSE(lignes[0].email);

  // No entry without a cabinet.
  auto orpheline = entree_audit({.action = "x"});
  // Neither the scope nor the entry names a cabinet, so the insert has to throw.
  EXPECT_THROW(db::inserer(c(), db::Portee::sans_filtre("test"), orpheline), db::ErreurBase);
}

SORVANE_SUR_LES_DEUX_BASES(TableJournalAudit);

}  // namespace
}  // namespace sorvane::test
