// A synthetic EDI workbook of the tax authority's layout, for the tests and the bench of the
// export: the sheet "SAISIE" first, with the header cells C9, C11 and C13, rows 17 to 2016 over
// columns B to K, column I a formula (the VAT at 18 %, or base times rate for AIB), column F under
// a list taken from another sheet (x14), a plain list over a cell never written; a second sheet,
// a macro project and styles.
#pragma once

#include <zip.h>

#include <map>
#include <string>

namespace sorvane::test {

// A synthetic template of a type: the sheet "SAISIE" first, with the header cells, rows 17 to
// 2016 over columns B to K, column I a formula, a column under a list taken from another sheet
// (x14), a plain list over a cell never written; a second sheet, a macro project, styles.
inline std::map<std::string, std::string> membres_modele(bool aib) {
  std::string x = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"><sheetData>)";
  x += R"(<row r="5"><c r="M5"/></row>)";
  for (const char* r : {"9", "11", "13"})
    x += std::string("<row r=\"") + r + "\"><c r=\"B" + r + "\" t=\"inlineStr\"><is><t>Entête</t></is></c><c r=\"C" + r + "\"/></row>";
  for (int r = 17; r <= 2016; ++r) {
    const std::string n = std::to_string(r);
    x += "<row r=\"" + n + "\">";
    for (char col = 'B'; col <= 'K'; ++col) {
      const std::string ref = std::string(1, col) + n;
      if (col == 'I')
        x += "<c r=\"" + ref + "\" s=\"2\"><f>" + (aib ? "G" + n + "*H" + n : "H" + n + "*0.18") + "</f><v>0</v></c>";
      else
        x += "<c r=\"" + ref + "\"" + (col == 'E' ? " s=\"1\"" : "") + "/>";
    }
    x += "</row>";
  }
  x += R"(</sheetData><dataValidations count="1"><dataValidation type="list" allowBlank="1" sqref="M5"><formula1>"A,B"</formula1></dataValidation></dataValidations>)";
  x += R"(<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:dataValidations count="1" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><x14:dataValidation type="list" allowBlank="1"><x14:formula1><xm:f>Listes!$A$1:$A$3</xm:f></x14:formula1><xm:sqref>F17:F2016</xm:sqref></x14:dataValidation></x14:dataValidations></ext></extLst></worksheet>)";
  std::string vba;
  for (int i = 0; i < 2048; ++i) vba += static_cast<char>((i * 37 + 11) & 0xFF);
  return {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.ms-excel.sheet.macroEnabled.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="SAISIE" sheetId="1" r:id="rId1"/><sheet name="Listes" sheetId="2" r:id="rId2"/></sheets><calcPr calcId="191029"/></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId5" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", x},
      {"xl/worksheets/sheet2.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Bien / Service</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is><t>Immobilisation</t></is></c></row></sheetData></worksheet>)"},
      {"xl/styles.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="2" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>)"},
      {"xl/vbaProject.bin", vba},
  };
}

// Writes the members into a new archive at `chemin`; false when it could not.
inline bool ecrire_zip(const std::string& chemin, const std::map<std::string, std::string>& membres) {
  int err = 0;
  zip_t* z = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [nom, contenu] : membres) {
    zip_source_t* s = zip_source_buffer(z, contenu.data(), contenu.size(), 0);
    if (zip_file_add(z, nom.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) return false;
  }
  return zip_close(z) == 0;
}

inline bool ecrire_modele_edi(const std::string& chemin, bool aib) { return ecrire_zip(chemin, membres_modele(aib)); }


}  // namespace sorvane::test
