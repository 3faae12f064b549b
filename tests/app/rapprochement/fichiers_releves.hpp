// Bank statement files written by the tests from the formats' own elements: a camt.053 message
// and an OFX statement, 1.x (SGML) or 2.x (XML).
#pragma once

#include <string>
#include <vector>

namespace sorvane::test {

struct EntreeCamt {
  std::string montant, sens, date, ref_banque, ref_ecriture, libelle, statut = "BOOK";
};

// A camt.053 message of one statement, written from the message definition's elements.
inline std::string camt053(const std::vector<EntreeCamt>& entrees, const std::string& ouverture, const std::string& cloture,
                    const std::string& version = "02", const std::string& debut = "2024-03-01",
                           const std::string& fin = "2024-03-31", const std::string& compte = "<Othr><Id>BJ0661010</Id></Othr>") {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001." +
                  version + "\"><BkToCstmrStmt><GrpHdr><MsgId>M1</MsgId><CreDtTm>2024-04-01T08:00:00</CreDtTm></GrpHdr><Stmt><Id>S1</Id>"
                  "<Acct><Id>" + compte + "</Id><Ccy>XOF</Ccy></Acct>";
  auto solde = [&](const char* code, const std::string& montant, const std::string& date) {
    const bool negatif = montant.starts_with("-");
    x += std::string("<Bal><Tp><CdOrPrtry><Cd>") + code + "</Cd></CdOrPrtry></Tp><Amt Ccy=\"XOF\">" +
         (negatif ? montant.substr(1) : montant) + "</Amt><CdtDbtInd>" + (negatif ? "DBIT" : "CRDT") +
         "</CdtDbtInd><Dt><Dt>" + date + "</Dt></Dt></Bal>";
  };
  solde("OPBD", ouverture, debut);
  solde("CLBD", cloture, fin);
  for (const auto& e : entrees) {
    x += "<Ntry>";
    if (!e.ref_ecriture.empty()) x += "<NtryRef>" + e.ref_ecriture + "</NtryRef>";
    x += "<Amt Ccy=\"XOF\">" + e.montant + "</Amt><CdtDbtInd>" + e.sens + "</CdtDbtInd>";
    x += version >= "08" ? "<Sts><Cd>" + e.statut + "</Cd></Sts>" : "<Sts>" + e.statut + "</Sts>";
    x += "<BookgDt><Dt>" + e.date + "</Dt></BookgDt><ValDt><Dt>" + e.date + "</Dt></ValDt>";
    if (!e.ref_banque.empty()) x += "<AcctSvcrRef>" + e.ref_banque + "</AcctSvcrRef>";
    x += "<BkTxCd/><NtryDtls><TxDtls><RmtInf><Ustrd>" + e.libelle + "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
  }
  return x + "</Stmt></BkToCstmrStmt></Document>";
}

// An OFX 1.x statement as banks export it (SGML headers, unclosed elements).
inline std::string ofx(const std::string& transactions, const std::string& solde = "1297500.00",
                       const std::string& compte = "0661010") {
  return "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nSECURITY:NONE\r\nENCODING:USASCII\r\nCHARSET:1252\r\n"
         "COMPRESSION:NONE\r\nOLDFILEUID:NONE\r\nNEWFILEUID:NONE\r\n\r\n<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0"
         "<SEVERITY>INFO</STATUS><DTSERVER>20240401<LANGUAGE>FRA</SONRS></SIGNONMSGSRSV1><BANKMSGSRSV1><STMTTRNRS>"
         "<TRNUID>1<STATUS><CODE>0<SEVERITY>INFO</STATUS><STMTRS><CURDEF>XOF<BANKACCTFROM><BANKID>10001<ACCTID>" + compte +
         "<ACCTTYPE>CHECKING</BANKACCTFROM><BANKTRANLIST><DTSTART>20240301<DTEND>20240331" + transactions +
         "</BANKTRANLIST><LEDGERBAL><BALAMT>" + solde + "<DTASOF>20240331</LEDGERBAL></STMTRS></STMTTRNRS>"
         "</BANKMSGSRSV1></OFX>\r\n";
}

inline std::string transaction_ofx(const std::string& type, const std::string& date, const std::string& montant,
                            const std::string& fitid, const std::string& nom) {
  return "<STMTTRN><TRNTYPE>" + type + "<DTPOSTED>" + date + "<TRNAMT>" + montant + "<FITID>" + fitid + "<NAME>" + nom +
         "</STMTTRN>";
}

// The same statement as an OFX 2.x XML document (every element closed), of transactions written
// by transaction_ofx2.
inline std::string ofx2(const std::string& transactions, const std::string& solde = "1297500.00",
                        const std::string& compte = "0661010") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"211\" SECURITY=\"NONE\" "
         "OLDFILEUID=\"NONE\" NEWFILEUID=\"NONE\"?>\n<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0</CODE><SEVERITY>INFO"
         "</SEVERITY></STATUS><DTSERVER>20240401</DTSERVER><LANGUAGE>FRA</LANGUAGE></SONRS></SIGNONMSGSRSV1><BANKMSGSRSV1>"
         "<STMTTRNRS><TRNUID>1</TRNUID><STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS><STMTRS><CURDEF>XOF</CURDEF>"
         "<BANKACCTFROM><BANKID>10001</BANKID><ACCTID>" + compte + "</ACCTID><ACCTTYPE>CHECKING</ACCTTYPE></BANKACCTFROM>"
         "<BANKTRANLIST><DTSTART>20240301</DTSTART><DTEND>20240331</DTEND>" + transactions +
         "</BANKTRANLIST><LEDGERBAL><BALAMT>" + solde + "</BALAMT><DTASOF>20240331</DTASOF></LEDGERBAL></STMTRS>"
         "</STMTTRNRS></BANKMSGSRSV1></OFX>\n";
}

inline std::string transaction_ofx2(const std::string& type, const std::string& date, const std::string& montant,
                                    const std::string& fitid, const std::string& nom) {
  return "<STMTTRN><TRNTYPE>" + type + "</TRNTYPE><DTPOSTED>" + date + "</DTPOSTED><TRNAMT>" + montant + "</TRNAMT><FITID>" +
         fitid + "</FITID><NAME>" + nom + "</NAME></STMTTRN>";
}

}  // namespace sorvane::test
