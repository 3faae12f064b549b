// The TrueType subsets our PDF writer embeds, read back table by table: a well-formed font file
// (directory, checksums, offsets), the glyphs drawn and the parts of the composite ones kept at
// their numbers, nothing else; fonts it cannot read are left to the caller.
#include <gtest/gtest.h>
#include <hb.h>

#include <map>

#include "app/pdf/sous_ensemble.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane::pdf;

namespace {

uint32_t u16(std::string_view d, size_t o) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[o])) << 8 | static_cast<unsigned char>(d[o + 1]);
}
uint32_t u32(std::string_view d, size_t o) { return u16(d, o) << 16 | u16(d, o + 2); }
uint32_t tag(const char* t) { return HB_TAG(t[0], t[1], t[2], t[3]); }

struct Police {
  hb_blob_t* blob;
  hb_face_t* face;
  Police()
      : blob(hb_blob_create_from_file(
            sorvane::test::executer("fc-match -f '%{file}' 'Liberation Sans'").texte.c_str())),
        face(hb_face_create(blob, 0)) {}
  ~Police() {
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  TablePolice tables(std::map<uint32_t, std::string> remplacees = {}) const {
    return [this, remplacees](uint32_t t) -> std::string_view {
      if (auto i = remplacees.find(t); i != remplacees.end()) return i->second;
      hb_blob_t* b = hb_face_reference_table(face, t);
      unsigned n = 0;
      const char* d = hb_blob_get_data(b, &n);
      hb_blob_destroy(b);  // the face's blob keeps the bytes
      return {d ? d : "", d ? n : 0};
    };
  }
  uint32_t glyphe(char32_t c) const {
    hb_font_t* f = hb_font_create(face);
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(f, c, &g);
    hb_font_destroy(f);
    return g;
  }
};

uint32_t somme(std::string_view d) {
  uint32_t s = 0;
  for (size_t i = 0; i < d.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < d.size() ? static_cast<unsigned char>(d[i + k]) : 0u);
    s += w;
  }
  return s;
}

}  // namespace

TEST(SousEnsemble, FichierBienFormeGardantLesGlyphesDessinesEtLeursParties) {
  const Police p;
  ASSERT_GT(hb_face_get_glyph_count(p.face), 1000u) << "Liberation Sans introuvable";
  const uint32_t a = p.glyphe(U'a'), e_aigu = p.glyphe(U'é'), e = p.glyphe(U'e'), z = p.glyphe(U'z');
  ASSERT_TRUE(a && e_aigu && e && z);
  const std::string f = sous_ensemble_truetype(p.tables(), {a, e_aigu});
  ASSERT_FALSE(f.empty());

  // The directory: tables in the order of their tags, on words, within the file, their sums right;
  // the whole file sums to the magic number once the head's adjustment is in.
  std::map<std::string, std::string_view> t;
  const uint32_t n = u16(f, 4);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t r = 12 + 16 * i, debut = u32(f, r + 8), longueur = u32(f, r + 12);
    ASSERT_EQ(debut % 4, 0u);
    ASSERT_LE(debut + longueur, f.size());
    if (i > 0) EXPECT_LT(u32(f, r - 16), u32(f, r));
    const std::string nom = f.substr(r, 4);
    t[nom] = std::string_view(f).substr(debut, longueur);
    std::string table(t[nom]);
    if (nom == "head") table.replace(8, 4, 4, '\0');
    EXPECT_EQ(u32(f, r + 4), somme(table)) << nom;
  }
  EXPECT_EQ(somme(f), 0xB1B0AFBAu);
  for (const char* requise : {"glyf", "head", "hhea", "hmtx", "loca", "maxp"}) EXPECT_TRUE(t.count(requise)) << requise;
  for (const char* absente : {"GPOS", "GSUB", "kern", "cmap"}) EXPECT_FALSE(t.count(absente)) << absente;

  // The glyphs up to the last one kept, at their numbers: é and the e it is made of have outlines,
  // a letter not drawn none.
  const uint32_t nb = u16(t["maxp"], 4);
  EXPECT_GT(nb, std::max(a, e_aigu));
  EXPECT_LT(nb, hb_face_get_glyph_count(p.face));
  const bool courte = u16(t["head"], 50) == 0;
  auto longueur = [&](uint32_t g) {
    return courte ? 2 * (u16(t["loca"], 2 * g + 2) - u16(t["loca"], 2 * g)) : u32(t["loca"], 4 * g + 4) - u32(t["loca"], 4 * g);
  };
  EXPECT_EQ(t["loca"].size(), (nb + 1) * (courte ? 2u : 4u));
  for (uint32_t g : {a, e_aigu, e}) EXPECT_GT(longueur(g), 0u) << g;
  if (z < nb) EXPECT_EQ(longueur(z), 0u);
  EXPECT_LE(t["hmtx"].size(), 4u * nb);
  EXPECT_EQ(u32(t["post"], 0), 0x00030000u);  // no glyph names
}

TEST(SousEnsemble, PoliceIllisibleLaisseeALAppelant) {
  const Police p;
  const uint32_t a = p.glyphe(U'a');
  // No outlines of its own (a CFF font), or offsets running past the outlines.
  EXPECT_TRUE(sous_ensemble_truetype(p.tables({{tag("glyf"), ""}}), {a}).empty());
  std::string loca(p.tables()(tag("loca")));
  for (size_t i = 0; i < loca.size(); ++i) loca[i] = '\xFF';
  EXPECT_TRUE(sous_ensemble_truetype(p.tables({{tag("loca"), loca}}), {a}).empty());
}
