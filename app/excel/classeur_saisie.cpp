/*
 * Builds each model's workbook with libxlsxwriter, patches the closed file as a zip archive, then
 * writes one JSON description covering the whole set. Control runs from ecrire_classeurs_saisie
 * through ecrire_modele to declarer_classeur_macros, which needs a finished file on disk. The
 * header cells and row bounds appear both in the sheet and in the JSON, so a change to one must be
 * made in the other.
 */
#include "app/excel/classeur_saisie.hpp"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/valeurs/mois.hpp"

namespace sorvane::excel {

namespace {

// One-based sheet rows, both included: 2000 entry rows. libxlsxwriter counts from zero, hence the
// `- 1` at each use; the headings sit just above, on sheet row 16.
constexpr int PREMIERE_LIGNE = 17, DERNIERE_LIGNE = 2016;

// Fills in every {r}, so "F{r}*G{r}" on row 17 gives "=F17*G17". The search restarts from the
// beginning each time and still ends, because the digits put in can't form another {r}.
std::string formule_ligne(std::string f, int ligne) {
  const std::string r = std::to_string(ligne);
  for (std::size_t p; (p = f.find("{r}")) != std::string::npos;) f.replace(p, 3, r);
  return "=" + f;
}

void ecrire_modele(const std::string& chemin, const Modele& m) {
  lxw_workbook_options options{};
  // Cells are written column after column below. Constant-memory mode would flush each row once a
  // later one begins, losing the cells of the following columns.
  options.constant_memory = LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(chemin.c_str(), &options);
  if (!wb) throw std::runtime_error("classeur EDI impossible à créer : " + chemin);
  lxw_format* titre = workbook_add_format(wb);
  format_set_bold(titre);
  format_set_font_size(titre, 13);
  lxw_format* entete = workbook_add_format(wb);
  format_set_bold(entete);
  format_set_text_wrap(entete);
  format_set_bg_color(entete, 0xDDEBF7);
  format_set_border(entete, LXW_BORDER_THIN);
  lxw_format* saisie = workbook_add_format(wb);
  format_set_bg_color(saisie, 0xFFFDE7);
  format_set_border(saisie, LXW_BORDER_THIN);
  lxw_format* texte = workbook_add_format(wb);
  format_set_num_format(texte, "@");
  lxw_format* nombre = workbook_add_format(wb);
  format_set_num_format(nombre, "#,##0");
  lxw_format* taux = workbook_add_format(wb);
  format_set_num_format(taux, "0.00%");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "dd/mm/yyyy");
  lxw_format* calcul = workbook_add_format(wb);
  format_set_num_format(calcul, "#,##0");
  format_set_bg_color(calcul, 0xF2F2F2);

  lxw_worksheet* ws = workbook_add_worksheet(wb, "SAISIE");
  worksheet_set_column(ws, 0, 0, 4, nullptr);
  worksheet_set_column(ws, 1, 1, 22, nullptr);
  worksheet_set_column(ws, 2, 27, 18, nullptr);
  worksheet_write_string(ws, 1, 1, m.titre.c_str(), titre);
  worksheet_write_string(ws, 3, 1, "Remplissez les cellules jaunes ; les colonnes grisées se calculent.", nullptr);
  const std::pair<int, const char*> champs[] = {{9, "IFU"}, {11, "Année"}, {13, "Mois"}};
  for (const auto& [ligne, libelle] : champs) {
    worksheet_write_string(ws, static_cast<lxw_row_t>(ligne - 1), 1, libelle, entete);
    worksheet_write_blank(ws, static_cast<lxw_row_t>(ligne - 1), 2, saisie);
  }
  if (m.listes_entete) {
    // All the strings must be in place before their c_str() pointers are taken: a later push_back
    // could reallocate and leave the pointers dangling.
    std::vector<std::string> annees;
    for (int a = 2020; a <= 2040; ++a) annees.push_back(std::to_string(a));
    std::vector<const char*> liste;
    for (const auto& a : annees) liste.push_back(a.c_str());
    // libxlsxwriter finds the end of the list by this null. The 21 years take 104 characters with
    // their commas, within Excel's limit of 255.
    liste.push_back(nullptr);
    lxw_data_validation annee{};
    annee.validate = LXW_VALIDATION_TYPE_LIST;
    annee.value_list = const_cast<char**>(liste.data());
    worksheet_data_validation_cell(ws, 10, 2, &annee);
    std::vector<const char*> noms;
    for (const auto& n : MOIS_EDI) noms.push_back(n.c_str());
    noms.push_back(nullptr);
    lxw_data_validation mois{};
    mois.validate = LXW_VALIDATION_TYPE_LIST;
    mois.value_list = const_cast<char**>(noms.data());
    worksheet_data_validation_cell(ws, 12, 2, &mois);
  }
  worksheet_set_row(ws, PREMIERE_LIGNE - 2, 45, nullptr);
  for (const auto& c : m.colonnes) {
    // The "1" turns the letter into a full cell reference: "C1" gives the zero-based column 2.
    const auto k = lxw_name_to_col((c.lettre + "1").c_str());
    worksheet_write_string(ws, PREMIERE_LIGNE - 2, k, c.titre.c_str(), entete);
    // A kind other than the three tested falls back to the number format. A column with a formula
    // ignores this choice and takes `calcul`.
    lxw_format* f = c.sorte == "texte" ? texte : c.sorte == "taux" ? taux : c.sorte == "date" ? date : nombre;
    for (int ligne = PREMIERE_LIGNE; ligne <= DERNIERE_LIGNE; ++ligne) {
      const auto l = static_cast<lxw_row_t>(ligne - 1);
      if (!c.formule.empty()) worksheet_write_formula(ws, l, k, formule_ligne(c.formule, ligne).c_str(), calcul);
      else worksheet_write_blank(ws, l, k, f);
    }
  }
  worksheet_freeze_panes(ws, PREMIERE_LIGNE - 1, 0);
  // The file is produced only here, and the call also frees the workbook and its formats, so none
  // of them may be used afterwards.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("classeur EDI non écrit : " + chemin);
  declarer_classeur_macros(chemin);
}

}  // namespace

void declarer_classeur_macros(const std::string& chemin) {
  int erreur = 0;
  zip_t* z = zip_open(chemin.c_str(), 0, &erreur);
  if (!z) throw std::runtime_error("classeur illisible après écriture : " + chemin);
  const char* nom = "[Content_Types].xml";
  zip_stat_t st;
  zip_file_t* f = zip_stat(z, nom, 0, &st) == 0 ? zip_fopen(z, nom, 0) : nullptr;
  if (!f) {
    zip_discard(z);
    throw std::runtime_error("classeur sans types de contenu : " + chemin);
  }
  std::string texte(st.size, '\0');
  zip_fread(f, texte.data(), st.size);
  zip_fclose(f);
  const std::string avant = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
  const std::string apres = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
  // A file already declared macro-enabled has no match, and its entry is put back with the same
  // text.
  if (auto p = texte.find(avant); p != std::string::npos) texte.replace(p, avant.size(), apres);
  // The final argument 1 of zip_source_buffer makes libzip release the buffer with free(), so it
  // must come from malloc and not be the string's own storage.
  char* copie = static_cast<char*>(malloc(texte.size()));
  std::copy(texte.begin(), texte.end(), copie);
  zip_source_t* src = zip_source_buffer(z, copie, texte.size(), 1);
  if (!src || zip_file_add(z, nom, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    // The archive owns the source only once zip_file_add succeeds; until then it must be freed
    // here.
    if (src) zip_source_free(src);
    zip_discard(z);
    throw std::runtime_error("types de contenu du classeur non réécrits : " + chemin);
  }
  // The replacement entry reaches the disk only at this call.
  if (zip_close(z) != 0) throw std::runtime_error("classeur non réécrit : " + chemin);
}

void ecrire_classeurs_saisie(const std::string& dossier, const std::vector<Modele>& modeles) {
  nlohmann::json description = nlohmann::json::object();
  for (const auto& m : modeles) {
    ecrire_modele(dossier + "/" + m.fichier, m);
    nlohmann::json colonnes = nlohmann::json::object();
    // The JSON keeps {r} unreplaced in a formula, one pattern for all rows, and such a column has
    // no "saisie" key.
    for (const auto& c : m.colonnes)
      colonnes[c.lettre] = c.formule.empty() ? nlohmann::json{{"titre", c.titre}, {"saisie", c.sorte}}
                                             : nlohmann::json{{"titre", c.titre}, {"formule", "=" + c.formule}};
    description[m.fichier] = {{"titre", m.titre},
                              {"feuille", "SAISIE"},
                              {"entete", {{"C9", "IFU"}, {"C11", "Année"}, {"C13", "Mois"}}},
                              {"lignes", {PREMIERE_LIGNE, DERNIERE_LIGNE}},
                              {"colonnes", colonnes}};
  }
  // Opened after every workbook has succeeded: if one throws, an earlier description stays
  // untouched.
  std::ofstream s(dossier + "/edi_modeles.json", std::ios::binary | std::ios::trunc);
  s << description.dump(1) << "\n";
  if (!s) throw std::runtime_error("description des classeurs EDI non écrite");
}

}  // namespace sorvane::excel
