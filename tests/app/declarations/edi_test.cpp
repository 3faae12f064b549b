// The EDI workbook of March 2024 downloaded and read back: by openpyxl (the cells written), by
// LibreOffice and openpyxl's cached values (the tax column computed from them) and member by
// member (everything else copied byte for byte); and the refusals, which produce no file.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/socle/config.hpp"
#include "app/declarations/declarations.hpp"
#include "tests/app/declarations/modele_edi.hpp"
#include "tests/app/declarations/outils_declarations.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::map<std::string, std::string> lire_zip(const std::string& octets) {
  std::map<std::string, std::string> r;
  zip_error_t e;
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &e);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &e);
  if (!z) return r;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string c(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, c.data(), st.size);
    zip_fclose(f);
    r[st.name] = c;
  }
  zip_close(z);
  return r;
}

// The tax column of the filled workbook, as LibreOffice shows it with its default settings (which
// never recalculate a workbook it did not write) and as openpyxl reads its cached values: the
// month's tax amounts of the declaration, never the template's stale 0.
void colonne_taxe_relue(const Dossier& d, const std::string& classeur, bool aib) {
  const std::vector<std::string> attendu = aib ? std::vector<std::string>{"1000", "0", "25000"}
                                                : std::vector<std::string>{"18000", "-1800", "90000"};
  if (module_python_disponible("openpyxl")) {
    auto lu = executer("/usr/bin/python3 -W ignore -c \"import sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1], data_only=True)"
                       "['SAISIE']; print(' '.join('%g' % ws['I%d' % r].value for r in (17, 18, 19)))\" '" + classeur + "'");
    EXPECT_EQ(lu.texte, attendu[0] + " " + attendu[1] + " " + attendu[2] + "\n") << classeur;
  }
  auto vu = feuille_par_libreoffice(d, classeur, 1);
  if (!vu) {
    std::cout << "LibreOffice (soffice) absent : lecture par LibreOffice non vérifiée\n";
    return;
  }
  ASSERT_EQ(vu->conversion.code, 0) << vu->conversion.texte;
  EXPECT_EQ((*vu)["C17"], "Fournisseur Soleil");
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*vu)["I" + std::to_string(17 + i)], attendu[static_cast<size_t>(i)]) << classeur << " I" << 17 + i;
}

template <class F>
struct Edi : F {
  Dossier d;
  Edi() {
    std::filesystem::create_directories(d / "data");
    this->t.app->dossier_static = d.chemin().string();
    // The workbooks hold the purchases journal's lines: the miscellaneous entry stays out.
    this->poster_api("parametres", {{"type_decl", "tva_deductible"}, {"compte_ids", {this->tva}}, {"journal_ids", {this->ach}}});
    this->poster_api("parametres", {{"type_decl", "aib_deductible"}, {"compte_ids", {this->aib}}, {"journal_ids", {this->ach}}});
  }
  void modele(bool aib) {
    ASSERT_TRUE(ecrire_modele_edi(d / (aib ? "data/edi-annexe-AIB.xlsm" : "data/edi-annexe-TVA.xlsm"), aib));
  }
  web::Reponse exporter(const std::string& requete) {
    return this->client.get("/societes/" + std::to_string(this->sid) + "/declarations/export?" + requete);
  }
};
using Modes = ::testing::Types<DeclarationsTest, DeclarationsEnLigne>;
struct NomsModes {
  template <class T>
  static std::string GetName(int i) {
    return i == 0 ? "Bureau" : "EnLigne";
  }
};
TYPED_TEST_SUITE(Edi, Modes, NomsModes);

TYPED_TEST(Edi, ClasseursDeMarsRelus) {
  auto& f = *this;
  f.modele(false);
  f.modele(true);
  f.base().executer("UPDATE societes SET ifu = '3202400000009', raison_sociale = 'Ma Societe' WHERE id = ?", {f.sid});
  for (bool aib : {false, true}) {
    auto r = f.exporter(std::string("type=") + (aib ? "aib_deductible" : "tva_deductible") + "&annee=2024&mois=3");
    ASSERT_EQ(r.statut, 200) << f.flashes(f.client).size();
    const std::string nom = std::string("EDI_") + (aib ? "AIB" : "TVA") + "_Ma_Societe_Mars2024.xlsm";
    EXPECT_NE(r.entetes.valeur("Content-Disposition").find(nom), std::string::npos) << r.entetes.valeur("Content-Disposition");
    EXPECT_EQ(r.type_contenu, "application/vnd.ms-excel.sheet.macroEnabled.12");
    const std::string sortie = f.d / nom;
    std::ofstream(sortie, std::ios::binary) << r.corps;

    // Every member but the filled sheet and the workbook part is the template's, byte for byte.
    auto modele = membres_modele(aib);
    auto rendu = lire_zip(r.corps);
    ASSERT_EQ(rendu.size(), modele.size());
    for (const auto& [membre, contenu] : modele)
      if (membre != "xl/worksheets/sheet1.xml" && membre != "xl/workbook.xml")
        EXPECT_EQ(rendu[membre], contenu) << membre;
    EXPECT_NE(rendu["xl/workbook.xml"].find("fullCalcOnLoad=\"1\""), std::string::npos);

    const std::string script = f.d / "verif.py";
    std::ofstream(script) << R"PY(
import sys, datetime
from openpyxl import load_workbook
aib = sys.argv[2] == '1'
wb = load_workbook(sys.argv[1], keep_vba=True)
ws = wb['SAISIE']
assert ws['C9'].value == '3202400000009', ws['C9'].value
assert ws['C11'].value == 2024 and ws['C13'].value == 'Mars', (ws['C11'].value, ws['C13'].value)
assert [ws['B%d' % r].value for r in (17, 18, 19)] == ['3201900000001'] * 3
assert ws['C17'].value == 'Fournisseur Soleil' and ws['D17'].value == 'FA-101'
assert ws['E17'].value == datetime.datetime(2024, 3, 15), ws['E17'].value
if aib:
    assert [ws['G%d' % r].value for r in (17, 18, 19)] == [100000, 50000, 500000]
    assert [ws['H%d' % r].value for r in (17, 18, 19)] == [0.01, None, 0.05], [ws['H%d' % r].value for r in (17, 18, 19)]
    assert ws['K17'].value is None
else:
    assert [ws['H%d' % r].value for r in (17, 18, 19)] == [100000, -10000, 500000]
    assert [ws['K%d' % r].value for r in (17, 18, 19)] == [1, 1, 1]
    assert ws['G19'].value == 'Immobilisation' and ws['J17'].value is None
assert ws['I17'].value.startswith('='), ws['I17'].value
assert ws['B20'].value is None and ws['M5'].value is None
assert 'Listes' in wb.sheetnames and wb.vba_archive is not None
print('ok')
)PY";
    auto s = executer("/usr/bin/python3 '" + script + "' '" + sortie + "' " + (aib ? "1" : "0"));
    EXPECT_EQ(s.code, 0) << s.texte;

    colonne_taxe_relue(f.d, sortie, aib);
  }
}

TYPED_TEST(Edi, ClasseursDuProgrammeSurUneInstallationNeuve) {
  auto& f = *this;
  // The workbooks shipped in static/data, as a fresh install has them.
  for (const char* nom : {"edi-annexe-TVA.xlsm", "edi-annexe-AIB.xlsm"})
    std::filesystem::copy_file(std::filesystem::path(basedir()) / "static/data" / nom, std::filesystem::path(f.d / "data") / nom);
  for (bool aib : {false, true}) {
    auto r = f.exporter(std::string("type=") + (aib ? "aib_deductible" : "tva_deductible") + "&annee=2024&mois=3");
    ASSERT_EQ(r.statut, 200) << location(r);
    const std::string sortie = f.d / (aib ? "aib.xlsm" : "tva.xlsm");
    std::ofstream(sortie, std::ios::binary) << r.corps;
    auto lu = executer("/usr/bin/python3 -c \"import sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1], keep_vba=True)"
                       "['SAISIE']; assert ws['C11'].value == 2024 and ws['C13'].value == 'Mars'; "
                       "assert ws['C17'].value == 'Fournisseur Soleil', ws['C17'].value; "
                       "assert str(ws['I17'].value).startswith('=')\" '" + sortie + "'");
    EXPECT_EQ(lu.code, 0) << lu.texte;
    colonne_taxe_relue(f.d, sortie, aib);
  }
}

TYPED_TEST(Edi, RefusSansFichier) {
  auto& f = *this;
  auto refus = [&](const std::string& requete, const std::string& message, const std::string& cible) {
    auto r = f.exporter(requete);
    EXPECT_EQ(r.statut, 302) << requete;
    EXPECT_NE(location(r).find(cible), std::string::npos) << location(r);
    EXPECT_TRUE(f.flash_contient(f.client, message)) << requete;
  };
  const std::string index = "/societes/" + std::to_string(f.sid) + "/declarations";
  refus("type=tva_deductible&annee=2024&mois=3", "Modèle EDI DGI introuvable sur le serveur (voir app/static/data/).", index);
  f.modele(false);
  refus("type=xx&annee=2024&mois=3", "Type de déclaration inconnu.", index);
  refus("annee=2024&mois=13", "Mois et année obligatoires.", index);
  refus("annee=0&mois=3", "Mois et année obligatoires.", index);
  refus("annee=2024&mois=2", "Aucune opération trouvée pour cette période -- rien à exporter.", "mois=2");
  // A template that is not a workbook: a French reason, no file.
  std::ofstream(f.d / "data/edi-annexe-AIB.xlsm") << "pas un classeur";
  refus("type=aib_deductible&annee=2024&mois=3",
        "Erreur lors de la génération du fichier : Le gabarit n'est pas un classeur valide. (référence ", index);

  // 2 001 lines in June: refused before the template is read.
  f.base().commencer();
  for (int i = 0; i < 2001; ++i) f.passer("ACH", "2024-06-12", {{"601", 100, 0}, {"44520000", 18, 0}, {"40110100", 0, 118}});
  f.base().valider();
  refus("type=tva_deductible&annee=2024&mois=6",
        "2001 lignes trouvées : le modèle DGI n'accepte que 2000 lignes par fichier. Merci de scinder la période.", "mois=6");
}

TEST(CellulesEdi, ValeursDesColonnes) {
  declarations::LigneDeclaration l;
  l.date = std::chrono::year{2024} / 8 / 5;
  l.nature = "AIB";
  l.montant_ht = 2.675;
  l.taux = 3.04;
  l.periode_regularisation = "07/2024";
  auto c = declarations::cellules_edi("aib_deductible", std::nullopt, 2024, 8, {l});
  std::map<std::string, excel::ValeurPatch> m(c.begin(), c.end());
  EXPECT_EQ(std::get<std::string>(m["C9"]), "");
  EXPECT_EQ(std::get<std::string>(m["C13"]), "Aout");
  EXPECT_EQ(std::get<double>(m["G17"]), 2.67);
  EXPECT_EQ(std::get<double>(m["H17"]), 0.03);
  EXPECT_EQ(std::get<std::string>(m["J17"]), "07/2024");
  EXPECT_FALSE(m.count("K17"));
  for (const auto& [taux, choisi] : std::vector<std::pair<double, double>>{{2.0, 1.0}, {4.0, 3.0}, {0, 1.0}, {9, 5.0}})
    EXPECT_EQ(declarations::taux_aib_choisi(taux), choisi) << taux;
  l.erreur = "x";
  c = declarations::cellules_edi("aib_deductible", std::nullopt, 2024, 8, {l});
  m = {c.begin(), c.end()};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m["H17"]));
  // The workbook's month cell keeps the authority's spelling; the file name is written in French.
  EXPECT_EQ(declarations::nom_fichier_edi("aib_deductible", "", 2025, 3), "EDI_AIB_societe_Mars2025.xlsm");
  EXPECT_EQ(declarations::nom_fichier_edi("tva_deductible", "Kpèdé SA", 2024, 8), "EDI_TVA_Kpèdé_SA_Août2024.xlsm");
}

}  // namespace
