/*
 * Rebuilds a TrueType font around the glyphs it is given, working on raw big-endian tables. It
 * first follows composite glyphs to find everything to keep, then writes new outlines and offsets,
 * adjusts the headers that count or locate them, and lastly assembles the directory, checksums and
 * padded tables. Glyph numbers never change, so dropped glyphs below the last one kept remain as
 * empty entries. An empty string is returned as soon as a needed table proves too short or
 * inconsistent.
 */
#include "app/pdf/sous_ensemble.hpp"

#include <algorithm>
#include <array>

namespace sorvane::pdf {

namespace {

// Packs the four characters first byte highest, as tags are stored: "head" gives 0x68656164. The
// array of five counts the closing zero.
constexpr uint32_t etiquette(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(t[2])) << 8 | static_cast<unsigned char>(t[3]);
}

// Reads past the end give 0 instead of failing, so callers check sizes wherever a 0 could pass for
// a real value.
uint32_t u16(std::string_view d, size_t off) {
  return off + 2 <= d.size() ? (static_cast<uint32_t>(static_cast<unsigned char>(d[off])) << 8 |
                                static_cast<unsigned char>(d[off + 1]))
                             : 0;
}
uint32_t u32(std::string_view d, size_t off) { return u16(d, off) << 16 | u16(d, off + 2); }

// Overwrites bytes in place: the caller must already have made the string long enough.
void poser16(std::string& d, size_t off, uint32_t v) {
  d[off] = static_cast<char>(v >> 8 & 0xFF);
  d[off + 1] = static_cast<char>(v & 0xFF);
}
void poser32(std::string& d, size_t off, uint32_t v) {
  poser16(d, off, v >> 16);
  poser16(d, off + 2, v & 0xFFFF);
}
void ajouter32(std::string& d, uint32_t v) {
  d.append(4, '\0');
  poser32(d, d.size() - 4, v);
}

// The sum of the big-endian words of `d`, zero-padded to a word.
uint32_t somme(std::string_view d) {
  const auto* o = reinterpret_cast<const unsigned char*>(d.data());
  uint32_t s = 0;
  size_t i = 0;
  for (; i + 4 <= d.size(); i += 4)
    s += static_cast<uint32_t>(o[i]) << 24 | static_cast<uint32_t>(o[i + 1]) << 16 | static_cast<uint32_t>(o[i + 2]) << 8 | o[i + 3];
  // The last one to three bytes fill a word from its high end: 01 02 03 04 05 sums to 0x01020304 +
  // 0x05000000 = 0x06020304. Sums wrap at 32 bits, as the format's checksums do.
  for (int decalage = 24; i < d.size(); ++i, decalage -= 8) s += static_cast<uint32_t>(o[i]) << decalage;
  return s;
}

// The names a reader may show (copyright, family, style, unique name, full name, version,
// PostScript name: numbers 0 to 6), without the others (licence, designer, sample text…).
std::string noms_principaux(std::string_view name) {
  const uint32_t nb = u16(name, 2), textes = u16(name, 4);
  // A table of another format, or whose records or storage would start outside it, is returned
  // whole.
  if (u16(name, 0) != 0 || 6 + 12 * static_cast<size_t>(nb) > name.size() || textes > name.size()) return std::string(name);
  std::string enregistrements, stockage;
  uint32_t gardes = 0;
  for (uint32_t i = 0; i < nb; ++i) {
    const size_t r = 6 + 12 * static_cast<size_t>(i);
    const uint32_t longueur = u16(name, r + 8), debut = textes + u16(name, r + 10);
    if (u16(name, r + 6) > 6 || debut + longueur > name.size()) continue;
    // The first 8 bytes (platform, encoding, language, name number) are copied; length and offset
    // are rewritten because the text moves to a new storage area. Records keep their relative
    // order.
    enregistrements += name.substr(r, 8);
    enregistrements.append(4, '\0');
    poser16(enregistrements, enregistrements.size() - 4, longueur);
    poser16(enregistrements, enregistrements.size() - 2, static_cast<uint32_t>(stockage.size()));
    stockage += name.substr(debut, longueur);
    ++gardes;
  }
  std::string t(6, '\0');
  poser16(t, 2, gardes);
  // Storage follows the kept records directly: with 3 of them it starts at 6 + 36 = 42.
  poser16(t, 4, 6 + 12 * gardes);
  return t + enregistrements + stockage;
}

// The glyphs a composite glyph is made of; false when its description runs past its end.
bool composants(std::string_view glyphe, std::vector<uint32_t>& sortie) {
  // A negative contour count marks a composite glyph. Simple and empty glyphs have no components,
  // which is a success.
  if (glyphe.size() < 10 || static_cast<int16_t>(u16(glyphe, 0)) >= 0) return true;
  constexpr uint32_t MOTS = 0x0001, ECHELLE = 0x0008, AUTRES = 0x0020, ECHELLES_XY = 0x0040, MATRICE = 0x0080;
  size_t off = 10;
  // Starting with AUTRES set lets the loop read the first component; after that each component's
  // own flags say whether another follows.
  for (uint32_t drapeaux = AUTRES; drapeaux & AUTRES;) {
    if (off + 4 > glyphe.size()) return false;
    drapeaux = u16(glyphe, off);
    sortie.push_back(u16(glyphe, off + 2));
    // Component records vary in length: flags 0x0029 (word arguments, one scale, more to come)
    // take 4 + 4 + 2 = 10 bytes.
    off += 4 + (drapeaux & MOTS ? 4 : 2);
    if (drapeaux & ECHELLE) off += 2;
    else if (drapeaux & ECHELLES_XY) off += 4;
    else if (drapeaux & MATRICE) off += 8;
  }
  return off <= glyphe.size();
}

}  // namespace

std::string sous_ensemble_truetype(const TablePolice& table, const std::vector<uint32_t>& glyphes) {
  const std::string_view head = table(etiquette("head")), hhea = table(etiquette("hhea")),
                         maxp = table(etiquette("maxp")), loca = table(etiquette("loca")),
                         glyf = table(etiquette("glyf")), hmtx = table(etiquette("hmtx"));
  if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6 || glyf.empty()) return {};
  const uint32_t nb = u16(maxp, 4), metriques = u16(hhea, 34);
  const bool longue = u16(head, 50) != 0;
  // The offsets need one entry more than there are glyphs, since a glyph ends where the next
  // begins.
  if (nb == 0 || metriques == 0 || metriques > nb || loca.size() < (nb + 1) * (longue ? 4u : 2u)) return {};
  auto debut = [&](uint32_t g) -> size_t { return longue ? u32(loca, 4 * g) : 2 * u16(loca, 2 * g); };
  // Call this only once lisible has accepted the glyph: the subtraction relies on ordered offsets,
  // and substr throws on a start beyond the table.
  auto contour = [&](uint32_t g) -> std::string_view { return glyf.substr(debut(g), debut(g + 1) - debut(g)); };
  auto lisible = [&](uint32_t g) { return debut(g) <= debut(g + 1) && debut(g + 1) <= glyf.size(); };

  // The glyphs drawn, and what the composite ones among them are made of.
  std::vector<bool> garde(nb, false);
  std::vector<uint32_t> a_voir{0};
  for (uint32_t g : glyphes)
    if (g < nb) a_voir.push_back(g);
  uint32_t dernier = 0;
  std::vector<uint32_t> parties;
  while (!a_voir.empty()) {
    const uint32_t g = a_voir.back();
    a_voir.pop_back();
    // Skipping glyphs already kept also ends the walk when composites share components or refer to
    // each other in a circle.
    if (g >= nb || garde[g]) continue;
    if (!lisible(g)) return {};
    garde[g] = true;
    dernier = std::max(dernier, g);
    parties.clear();
    if (!composants(contour(g), parties)) return {};
    a_voir.insert(a_voir.end(), parties.begin(), parties.end());
  }
  // Keeping glyphs 0, 5 and 9 gives n = 10.
  const uint32_t n = dernier + 1;  // glyphs past the last one kept are left out, numbers unchanged
  const uint32_t n_metriques = std::min(metriques, n);
  // The first n_metriques glyphs have an advance and a bearing (4 bytes), later ones a bearing
  // only (2 bytes). With n = 10 and 4 full metrics, that is 16 + 12 = 28 bytes.
  const size_t taille_hmtx = 4 * static_cast<size_t>(n_metriques) + 2 * static_cast<size_t>(n - n_metriques);
  if (hmtx.size() < taille_hmtx) return {};

  std::string nouveau_glyf;
  std::vector<uint32_t> debuts(n + 1);
  for (uint32_t g = 0; g < n; ++g) {
    debuts[g] = static_cast<uint32_t>(nouveau_glyf.size());
    // A dropped glyph adds no bytes, so its offset equals the next one's, which is how the format
    // writes an empty glyph.
    if (!garde[g]) continue;
    nouveau_glyf += contour(g);
    nouveau_glyf.append((4 - nouveau_glyf.size() % 4) % 4, '\0');
  }
  debuts[n] = static_cast<uint32_t>(nouveau_glyf.size());
  // Half-offsets in two bytes while the outlines fit in them (every offset is even here).
  const bool courte = nouveau_glyf.size() <= 0x1FFFE;
  std::string nouvelle_loca((n + 1) * (courte ? 2u : 4u), '\0');
  for (uint32_t g = 0; g <= n; ++g) {
    // At the size limit, 0x1FFFE / 2 = 0xFFFF still fits.
    if (courte) poser16(nouvelle_loca, 2 * g, debuts[g] / 2);
    else poser32(nouvelle_loca, 4 * g, debuts[g]);
  }

  std::string nouvelle_head(head), nouvelle_hhea(hhea), nouvelle_maxp(maxp);
  poser32(nouvelle_head, 8, 0);   // checkSumAdjustment, set once the whole file is known
  poser16(nouvelle_head, 50, courte ? 0 : 1);
  // This count must match the shortened hmtx, or readers would take bearings for advances.
  poser16(nouvelle_hhea, 34, n_metriques);
  poser16(nouvelle_maxp, 4, n);
  std::string post;
  if (const std::string_view p = table(etiquette("post")); p.size() >= 32) {
    post = p.substr(0, 32);
    poser32(post, 0, 0x00030000);  // no glyph names
  }

  // In the order of their tags, as the table directory wants them.
  std::vector<std::pair<uint32_t, std::string>> tables;
  auto copie = [&](const char (&t)[5]) {
    if (const std::string_view d = table(etiquette(t)); !d.empty()) tables.emplace_back(etiquette(t), std::string(d));
  };
  copie("OS/2");
  copie("cvt ");
  copie("fpgm");
  copie("gasp");
  tables.emplace_back(etiquette("glyf"), std::move(nouveau_glyf));
  tables.emplace_back(etiquette("head"), std::move(nouvelle_head));
  tables.emplace_back(etiquette("hhea"), std::move(nouvelle_hhea));
  tables.emplace_back(etiquette("hmtx"), std::string(hmtx.substr(0, taille_hmtx)));
  tables.emplace_back(etiquette("loca"), std::move(nouvelle_loca));
  tables.emplace_back(etiquette("maxp"), std::move(nouvelle_maxp));
  if (const std::string_view d = table(etiquette("name")); !d.empty()) tables.emplace_back(etiquette("name"), noms_principaux(d));
  if (!post.empty()) tables.emplace_back(etiquette("post"), std::move(post));
  copie("prep");
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto nt = static_cast<uint32_t>(tables.size());
  // The directory header carries search values based on the largest power of two not above the
  // table count: 11 tables give 8, hence 128, 3 and 176 - 128 = 48.
  uint32_t puissance = 1, exposant = 0;
  while (puissance * 2 <= nt) {
    puissance *= 2;
    ++exposant;
  }
  std::string f;
  ajouter32(f, 0x00010000);
  f.append(8, '\0');
  poser16(f, 4, nt);
  poser16(f, 6, puissance * 16);
  poser16(f, 8, exposant);
  poser16(f, 10, nt * 16 - puissance * 16);
  // The whole file's sum, for the head's adjustment, is the directory's and the tables' own
  // (each starts on a word, padded with zeros).
  size_t off = 12 + 16 * static_cast<size_t>(nt), head_off = 0;
  uint32_t total = 0;
  for (const auto& [t, d] : tables) {
    const uint32_t s_table = somme(d);
    total += s_table;
    ajouter32(f, t);
    ajouter32(f, s_table);
    ajouter32(f, static_cast<uint32_t>(off));
    // The directory records the unpadded length, while the next offset moves on by the padded one:
    // 54 bytes advance it by 56.
    ajouter32(f, static_cast<uint32_t>(d.size()));
    if (t == etiquette("head")) head_off = off;
    off += (d.size() + 3) / 4 * 4;
  }
  // At this point f holds only the header and directory; the tables were summed in the loop.
  total += somme(f);
  f.reserve(off);
  for (const auto& [t, d] : tables) {
    f += d;
    f.append((4 - d.size() % 4) % 4, '\0');
  }
  // The adjustment makes the finished file sum to 0xB1B0AFBA. It is written last because both the
  // total and head's own checksum count this field as zero.
  poser32(f, head_off + 8, 0xB1B0AFBAu - total);
  return f;
}

}  // namespace sorvane::pdf
