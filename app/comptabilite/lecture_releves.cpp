// The readers of bank statement files: camt.053 (libxml2), OFX (libofx), CSV and workbook
// exports through a saved column mapping.
#include <libofx/libofx.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>
#include <zip.h>

#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1252Encoding.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "app/comptabilite/releves.hpp"
#include "app/db/valeur.hpp"
#include "app/imports/lecture.hpp"

namespace sorvane {

using std::chrono::year_month_day;

namespace {

ReleveLu refus(std::string format, std::string message) {
  ReleveLu r;
  r.format = std::move(format);
  r.erreur = std::move(message);
  return r;
}

std::string nettoye(std::string_view t) { return imports::sans_espaces(t); }

// An amount of a camt message: digits with an optional point and decimals (no sign, no comma);
// more than two decimals only when the extra ones are zeros.
std::optional<Montant> montant_camt(std::string texte) {
  texte = nettoye(texte);
  if (texte.empty()) return std::nullopt;
  bool point = false;
  for (char ch : texte) {
    if (ch == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (ch < '0' || ch > '9') {
      return std::nullopt;
    }
  }
  if (auto p = texte.find('.'); p != std::string::npos) {
    while (texte.size() > p + 3 && texte.back() == '0') texte.pop_back();
    if (texte.back() == '.') texte.pop_back();
  }
  return Montant::lire(texte);
}

// ------------------------------------------------------------------ camt.053

const xmlNode* enfant(const xmlNode* n, std::string_view nom) {
  if (!n) return nullptr;
  for (const xmlNode* e = n->children; e; e = e->next)
    if (e->type == XML_ELEMENT_NODE && nom == reinterpret_cast<const char*>(e->name)) return e;
  return nullptr;
}

const xmlNode* chemin(const xmlNode* n, std::initializer_list<std::string_view> noms) {
  for (auto nom : noms) n = enfant(n, nom);
  return n;
}

std::string texte(const xmlNode* n) {
  if (!n) return {};
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return nettoye(s);
}

std::string attribut(const xmlNode* n, const char* nom) {
  if (!n) return {};
  xmlChar* t = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nom));
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// A date element holding <Dt> (or <DtTm>, whose day is taken).
std::optional<year_month_day> date_camt(const xmlNode* n) {
  if (!n) return std::nullopt;
  std::string t = texte(enfant(n, "Dt"));
  if (t.empty()) t = texte(enfant(n, "DtTm")).substr(0, 10);
  return db::texte_vers_date(t.substr(0, 10));
}

struct DocXml {
  xmlDocPtr doc = nullptr;
  ~DocXml() { if (doc) xmlFreeDoc(doc); }
};

}  // namespace

ReleveLu lire_camt053(std::string_view octets) {
  const std::string f = "camt.053";
  if (octets.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return refus(f, "Fichier trop volumineux.");
  DocXml d;
  // No network, no entity substituted, no external DTD: a statement names no outside resource.
  d.doc = xmlReadMemory(octets.data(), static_cast<int>(octets.size()), "releve.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d.doc) return refus(f, "Fichier camt.053 illisible : ce n'est pas un document XML valide.");
  if (d.doc->intSubset || d.doc->extSubset)
    return refus(f, "Fichier camt.053 refusé : il contient une déclaration DOCTYPE, qu'un relevé bancaire ne porte pas.");
  const xmlNode* racine = xmlDocGetRootElement(d.doc);
  const std::string espace = racine && racine->ns && racine->ns->href ? reinterpret_cast<const char*>(racine->ns->href) : "";
  const std::string prefixe = "urn:iso:std:iso:20022:tech:xsd:camt.053.001.";
  int version = 0;
  if (espace.starts_with(prefixe)) version = std::atoi(espace.c_str() + prefixe.size());
  if (!racine || std::string_view(reinterpret_cast<const char*>(racine->name)) != "Document" || version < 2)
    return refus(f, "Ce fichier XML n'est pas un relevé camt.053 (espace de noms attendu : " + prefixe + "02 ou suivant).");
  const xmlNode* stmt = chemin(racine, {"BkToCstmrStmt", "Stmt"});
  if (!stmt) return refus(f, "Relevé camt.053 sans élément Stmt.");

  ReleveLu r;
  r.format = f;
  auto signe = [](const xmlNode* n, Montant m) { return texte(enfant(n, "CdtDbtInd")) == "DBIT" ? -m : m; };
  for (const xmlNode* e = stmt->children; e; e = e->next) {
    if (e->type != XML_ELEMENT_NODE) continue;
    const std::string_view nom = reinterpret_cast<const char*>(e->name);
    if (nom == "Bal") {
      const std::string code = texte(chemin(e, {"Tp", "CdOrPrtry", "Cd"}));
      if (code != "OPBD" && code != "CLBD") continue;
      auto m = montant_camt(texte(enfant(e, "Amt")));
      if (!m) return refus(f, "Solde " + code + " illisible : « " + texte(enfant(e, "Amt")) + " ».");
      auto date = date_camt(enfant(e, "Dt"));
      if (code == "OPBD") {
        r.solde_ouverture = signe(e, *m);
        r.date_ouverture = date;
      } else {
        r.solde_cloture = signe(e, *m);
        r.date_cloture = date;
      }
    } else if (nom == "Ntry") {
      const std::size_t rang = r.lignes.size() + 1;
      // Entries the bank has not booked yet (pending, information) are not on the account.
      std::string statut = texte(enfant(e, "Sts"));
      if (auto cd = chemin(e, {"Sts", "Cd"})) statut = texte(cd);
      if (statut == "PDNG" || statut == "INFO") continue;
      LigneLue l;
      auto m = montant_camt(texte(enfant(e, "Amt")));
      if (!m) return refus(f, "Écriture n° " + std::to_string(rang) + " : montant illisible « " + texte(enfant(e, "Amt")) + " ».");
      const std::string sens = texte(enfant(e, "CdtDbtInd"));
      if (sens != "CRDT" && sens != "DBIT")
        return refus(f, "Écriture n° " + std::to_string(rang) + " : sens CdtDbtInd « " + sens + " » inconnu (CRDT ou DBIT).");
      l.montant = signe(e, *m);
      auto date = date_camt(enfant(e, "BookgDt"));
      if (!date) return refus(f, "Écriture n° " + std::to_string(rang) + " : date de comptabilisation (BookgDt) absente ou illisible.");
      l.date = *date;
      l.date_valeur = date_camt(enfant(e, "ValDt"));
      l.reference = texte(enfant(e, "AcctSvcrRef"));
      if (l.reference.empty()) l.reference = texte(enfant(e, "NtryRef"));
      for (const xmlNode* tx = chemin(e, {"NtryDtls"}) ? chemin(e, {"NtryDtls"})->children : nullptr; tx; tx = tx->next) {
        if (tx->type != XML_ELEMENT_NODE || std::string_view(reinterpret_cast<const char*>(tx->name)) != "TxDtls") continue;
        const xmlNode* rmt = enfant(tx, "RmtInf");
        for (const xmlNode* u = rmt ? rmt->children : nullptr; u; u = u->next)
          if (u->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(u->name)) == "Ustrd") {
            if (!l.libelle.empty()) l.libelle += " ";
            l.libelle += texte(u);
          }
      }
      if (l.libelle.empty()) l.libelle = texte(enfant(e, "AddtlNtryInf"));
      if (l.libelle.empty()) l.libelle = "Opération " + l.reference;
      r.lignes.push_back(std::move(l));
    }
  }
  (void)attribut;
  return r;
}

// ------------------------------------------------------------------ OFX

namespace {

std::mutex verrou_ofx;

year_month_day jour_de(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return std::chrono::year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday;
}

Montant centimes_de(double v) { return Montant::depuis_centimes(static_cast<int64_t>(std::llround(v * 100.0))); }

struct LectureOfx {
  ReleveLu r;
  bool releve_vu = false;
};

int sur_transaction(const struct OfxTransactionData data, void* p) {
  auto& lu = *static_cast<LectureOfx*>(p);
  if (!data.amount_valid || !data.date_posted_valid) return 0;
  LigneLue l;
  l.montant = centimes_de(data.amount);
  l.date = jour_de(data.date_posted);
  if (data.date_funds_available_valid) l.date_valeur = jour_de(data.date_funds_available);
  if (data.fi_id_valid) l.reference = nettoye(data.fi_id);
  if (data.name_valid) l.libelle = nettoye(data.name);
  if (data.memo_valid) {
    std::string memo = nettoye(data.memo);
    if (!memo.empty() && memo != l.libelle) l.libelle += (l.libelle.empty() ? "" : " ") + memo;
  }
  if (l.libelle.empty() && data.check_number_valid) l.libelle = "Chèque " + nettoye(data.check_number);
  lu.r.lignes.push_back(std::move(l));
  return 0;
}

int sur_releve(const struct OfxStatementData data, void* p) {
  auto& lu = *static_cast<LectureOfx*>(p);
  lu.releve_vu = true;
  if (data.ledger_balance_valid) {
    lu.r.solde_cloture = centimes_de(data.ledger_balance);
    if (data.ledger_balance_date_valid) lu.r.date_cloture = jour_de(data.ledger_balance_date);
  }
  if (data.date_start_valid) lu.r.date_ouverture = jour_de(data.date_start);
  if (!lu.r.date_cloture && data.date_end_valid) lu.r.date_cloture = jour_de(data.date_end);
  return 0;
}

}  // namespace

ReleveLu lire_ofx(std::string_view octets) {
  const std::string f = "ofx";
  if (octets.find("OFX") == std::string_view::npos) return refus(f, "Ce fichier n'est pas un relevé OFX.");
  // libofx reads files only: the bytes go to a private temporary file, removed at once after.
  auto modele = (std::filesystem::temp_directory_path() / "sorvane-ofx-XXXXXX").string();
  std::vector<char> nom(modele.begin(), modele.end());
  nom.push_back('\0');
  const int fd = mkstemp(nom.data());
  if (fd < 0) return refus(f, "Lecture du relevé OFX impossible (fichier temporaire).");
  std::size_t ecrit = 0;
  while (ecrit < octets.size()) {
    auto n = ::write(fd, octets.data() + ecrit, octets.size() - ecrit);
    if (n <= 0) break;
    ecrit += static_cast<std::size_t>(n);
  }
  ::close(fd);
  LectureOfx lu;
  lu.r.format = f;
  int rc = -1;
  if (ecrit == octets.size()) {
    // The library keeps process-wide state (its SGML parser and message switches).
    std::lock_guard<std::mutex> g(verrou_ofx);
    ofx_PARSER_msg = ofx_DEBUG_msg = ofx_DEBUG1_msg = ofx_DEBUG2_msg = ofx_DEBUG3_msg = ofx_DEBUG4_msg = ofx_DEBUG5_msg = 0;
    ofx_STATUS_msg = ofx_INFO_msg = ofx_WARNING_msg = ofx_ERROR_msg = 0;
    LibofxContextPtr ctx = libofx_get_new_context();
    ofx_set_transaction_cb(ctx, sur_transaction, &lu);
    ofx_set_statement_cb(ctx, sur_releve, &lu);
    rc = libofx_proc_file(ctx, nom.data(), OFX);
    libofx_free_context(ctx);
  }
  std::error_code ec;
  std::filesystem::remove(nom.data(), ec);
  if (rc != 0 || (!lu.releve_vu && lu.r.lignes.empty()))
    return refus(f, "Fichier OFX illisible : aucun relevé bancaire n'y a été trouvé.");
  return std::move(lu.r);
}

// ------------------------------------------------------------------ CSV and workbooks

namespace {

bool utf8_valide(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > t.size() || (n == 2 && c < 0xC2)) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(t[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// UTF-8 as it is (byte-order mark dropped), else read as Windows-1252.
std::string en_utf8(std::string_view octets) {
  if (octets.starts_with("\xEF\xBB\xBF")) octets.remove_prefix(3);
  if (utf8_valide(octets)) return std::string(octets);
  Poco::UTF8Encoding utf8;
  Poco::Windows1252Encoding cp1252;
  Poco::TextConverter conv(cp1252, utf8);
  std::string sortie;
  conv.convert(octets.data(), static_cast<int>(octets.size()), sortie);
  return sortie;
}

std::string cle_colonne(std::string_view nom) { return imports::minuscules(nettoye(nom)); }

std::optional<year_month_day> date_selon(std::string t, const std::string& format) {
  t = nettoye(t);
  if (auto p = t.find_first_of(" T"); p != std::string::npos) t = t.substr(0, p);  // a time after the day
  auto nombre = [&](std::size_t debut, std::size_t n) -> std::optional<int> {
    if (debut + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = debut; i < debut + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  std::optional<int> j, m, a;
  if (format == "AAAA-MM-JJ") {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    a = nombre(0, 4), m = nombre(5, 2), j = nombre(8, 2);
  } else {
    const char sep = format == "JJ-MM-AAAA" ? '-' : format == "JJ.MM.AAAA" ? '.' : '/';
    if (t.size() != 10 || t[2] != sep || t[5] != sep) return std::nullopt;
    j = nombre(0, 2), m = nombre(3, 2), a = nombre(6, 4);
  }
  if (!j || !m || !a) return std::nullopt;
  year_month_day d{std::chrono::year{*a}, std::chrono::month{static_cast<unsigned>(*m)},
                   std::chrono::day{static_cast<unsigned>(*j)}};
  if (!d.ok()) return std::nullopt;
  return d;
}

// An amount of an export: blanks and the thousands separator (the other mark) dropped.
std::optional<Montant> montant_selon(std::string_view brut, const std::string& decimal) {
  std::string t;
  const char mille = decimal == "." ? ',' : '.';
  for (std::size_t i = 0; i < brut.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(brut[i]);
    if (ch == ' ' || ch == '\t' || ch == mille) continue;
    if (ch == 0xC2 && i + 1 < brut.size() && static_cast<unsigned char>(brut[i + 1]) == 0xA0) { ++i; continue; }
    if (ch == 0xE2 && i + 2 < brut.size() && brut.substr(i, 3) == "\xE2\x80\xAF") { i += 2; continue; }
    t += static_cast<char>(ch);
  }
  if (t.empty()) return Montant{};
  return Montant::lire(t);
}

// Reads records (header first) through the mapping.
template <class Suivant>
ReleveLu lire_par_modele(const std::string& format, const ModeleReleve& m, Suivant&& suivant) {
  if (auto e = verifier_modele(m); !e.empty()) return refus(format, e);
  std::vector<std::string> cellules;
  if (!suivant(cellules)) return refus(format, "Fichier vide : la ligne d'en-tête est attendue.");
  std::map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < cellules.size(); ++i) positions.emplace(cle_colonne(cellules[i]), i);
  auto position = [&](const std::optional<std::string>& nom) -> std::optional<std::size_t> {
    if (!nom || nettoye(*nom).empty()) return std::nullopt;
    auto it = positions.find(cle_colonne(*nom));
    if (it == positions.end()) return std::size_t(-1);
    return it->second;
  };
  struct Colonne { const char* libelle; std::optional<std::string> nom; std::optional<std::size_t> pos; };
  std::vector<Colonne> colonnes{{"Date", m.col_date, {}}, {"Libellé", m.col_libelle, {}}, {"Montant", m.col_montant, {}},
                                {"Débit", m.col_debit, {}}, {"Crédit", m.col_credit, {}}, {"Référence", m.col_reference, {}}};
  for (auto& c : colonnes) {
    c.pos = position(c.nom);
    if (c.pos == std::size_t(-1))
      return refus(format, std::string("Colonne « ") + *c.nom + " » (" + c.libelle + ") absente de l'en-tête du fichier.");
  }
  auto cellule = [&](const Colonne& c) -> std::string {
    return c.pos && *c.pos < cellules.size() ? cellules[*c.pos] : std::string();
  };
  ReleveLu r;
  r.format = format;
  int64_t numero = 1;
  while (suivant(cellules)) {
    ++numero;
    bool vide = true;
    for (const auto& x : cellules) vide = vide && nettoye(x).empty();
    if (vide) continue;
    const std::string ligne = "Ligne " + std::to_string(numero) + " : ";
    LigneLue l;
    auto d = date_selon(cellule(colonnes[0]), m.format_date);
    if (!d) return refus(format, ligne + "date « " + cellule(colonnes[0]) + " » illisible (format " + m.format_date + ").");
    l.date = *d;
    l.libelle = nettoye(cellule(colonnes[1]));
    if (colonnes[2].pos) {
      auto mt = montant_selon(cellule(colonnes[2]), m.separateur_decimal);
      if (!mt) return refus(format, ligne + "montant « " + cellule(colonnes[2]) + " » illisible.");
      l.montant = *mt;
    } else {
      auto debit = montant_selon(cellule(colonnes[3]), m.separateur_decimal);
      auto credit = montant_selon(cellule(colonnes[4]), m.separateur_decimal);
      if (!debit) return refus(format, ligne + "débit « " + cellule(colonnes[3]) + " » illisible.");
      if (!credit) return refus(format, ligne + "crédit « " + cellule(colonnes[4]) + " » illisible.");
      // The bank's debit is money leaving the account.
      l.montant = *credit - (debit->centimes() < 0 ? -*debit : *debit);
    }
    l.reference = nettoye(cellule(colonnes[5]));
    if (l.libelle.empty()) l.libelle = l.reference.empty() ? "Opération" : "Opération " + l.reference;
    r.lignes.push_back(std::move(l));
  }
  if (r.lignes.empty()) return refus(format, "Aucune opération lue dans le fichier.");
  return r;
}

// The text of a part of the workbook's archive; none when absent.
std::optional<std::string> partie(zip_t* z, const char* nom) {
  zip_stat_t st;
  if (zip_stat(z, nom, 0, &st) != 0) return std::nullopt;
  zip_file_t* f = zip_fopen(z, nom, 0);
  if (!f) return std::nullopt;
  std::string s(st.size, '\0');
  auto n = zip_fread(f, s.data(), st.size);
  zip_fclose(f);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
  return s;
}

// Column number (0-based) of a cell reference such as "C12".
std::size_t colonne_de(std::string_view ref) {
  std::size_t n = 0;
  for (char ch : ref) {
    if (ch < 'A' || ch > 'Z') break;
    n = n * 26 + static_cast<std::size_t>(ch - 'A' + 1);
  }
  return n == 0 ? 0 : n - 1;
}

}  // namespace

std::string verifier_modele(const ModeleReleve& m) {
  if (nettoye(m.nom).empty()) return "Nom du modèle : obligatoire.";
  if (nettoye(m.col_date).empty()) return "Colonne de la date : obligatoire.";
  if (nettoye(m.col_libelle).empty()) return "Colonne du libellé : obligatoire.";
  const bool montant = m.col_montant && !nettoye(*m.col_montant).empty();
  const bool debit = m.col_debit && !nettoye(*m.col_debit).empty();
  const bool credit = m.col_credit && !nettoye(*m.col_credit).empty();
  if (montant == (debit || credit) || (!montant && debit != credit))
    return "Indiquez soit la colonne du montant, soit les deux colonnes débit et crédit.";
  if (m.separateur != ";" && m.separateur != "," && m.separateur != "\t") return "Séparateur : « ; », « , » ou tabulation.";
  if (m.separateur_decimal != "," && m.separateur_decimal != ".") return "Séparateur décimal : « , » ou « . ».";
  if (m.format_date != "JJ/MM/AAAA" && m.format_date != "AAAA-MM-JJ" && m.format_date != "JJ-MM-AAAA" &&
      m.format_date != "JJ.MM.AAAA")
    return "Format de date inconnu : JJ/MM/AAAA, AAAA-MM-JJ, JJ-MM-AAAA ou JJ.MM.AAAA.";
  return {};
}

ReleveLu lire_csv(std::string_view octets, const ModeleReleve& modele) {
  const std::string texte = en_utf8(octets);
  std::string normalise;
  normalise.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size(); ++i) {
    if (texte[i] == '\r') {
      normalise += '\n';
      if (i + 1 < texte.size() && texte[i + 1] == '\n') ++i;
    } else {
      normalise += texte[i];
    }
  }
  imports::LecteurCsv lecteur(normalise, modele.separateur.empty() ? ';' : modele.separateur[0]);
  return lire_par_modele("csv", modele, [&](std::vector<std::string>& c) { return lecteur.suivant(c); });
}

ReleveLu lire_xlsx(std::string_view octets, const ModeleReleve& modele) {
  const std::string f = "xlsx";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &err);
  if (!src) return refus(f, "Classeur illisible.");
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    zip_source_free(src);
    return refus(f, "Classeur .xlsx illisible : ce n'est pas une archive de classeur.");
  }
  std::unique_ptr<zip_t, int (*)(zip_t*)> garde(z, zip_close);
  // The first sheet of the workbook, by its relation.
  std::string cible = "xl/worksheets/sheet1.xml";
  if (auto wb = partie(z, "xl/workbook.xml"), rels = partie(z, "xl/_rels/workbook.xml.rels"); wb && rels) {
    pugi::xml_document dw, dr;
    if (dw.load_string(wb->c_str()) && dr.load_string(rels->c_str())) {
      auto feuille = dw.child("workbook").child("sheets").child("sheet");
      std::string rid = feuille.attribute("r:id").as_string();
      for (auto rel : dr.child("Relationships").children("Relationship"))
        if (rid == rel.attribute("Id").as_string()) {
          std::string t = rel.attribute("Target").as_string();
          cible = t.starts_with("/") ? t.substr(1) : "xl/" + t;
        }
    }
  }
  auto feuille = partie(z, cible.c_str());
  if (!feuille) return refus(f, "Classeur .xlsx sans feuille lisible.");
  std::vector<std::string> partages;
  if (auto ss = partie(z, "xl/sharedStrings.xml")) {
    pugi::xml_document d;
    if (d.load_string(ss->c_str()))
      for (auto si : d.child("sst").children("si")) {
        std::string t;
        for (auto n : si.select_nodes(".//t")) t += n.node().text().as_string();
        partages.push_back(std::move(t));
      }
  }
  pugi::xml_document d;
  if (!d.load_string(feuille->c_str())) return refus(f, "Feuille du classeur illisible.");
  // Cells as text: shared and inline strings as written, numbers as stored (a point before the
  // decimals); a numeric cell of the date column is a day count from 30/12/1899.
  std::vector<std::vector<std::string>> lignes;
  std::vector<std::vector<bool>> numeriques;
  for (auto row : d.child("worksheet").child("sheetData").children("row")) {
    std::vector<std::string> cellules;
    std::vector<bool> nums;
    for (auto c : row.children("c")) {
      const std::size_t col = colonne_de(c.attribute("r").as_string());
      if (cellules.size() <= col) cellules.resize(col + 1), nums.resize(col + 1);
      const std::string type = c.attribute("t").as_string();
      std::string v = c.child("v").text().as_string();
      if (type == "s") {
        auto i = static_cast<std::size_t>(std::strtoull(v.c_str(), nullptr, 10));
        v = i < partages.size() ? partages[i] : "";
      } else if (type == "inlineStr") {
        v.clear();
        for (auto n : c.child("is").select_nodes(".//t")) v += n.node().text().as_string();
      } else if (type.empty() || type == "n") {
        nums[col] = !v.empty();
      }
      cellules[col] = std::move(v);
    }
    lignes.push_back(std::move(cellules));
    numeriques.push_back(std::move(nums));
  }
  ModeleReleve m = modele;
  m.separateur = ";";
  std::size_t i = 0;
  std::optional<std::size_t> col_date;
  return lire_par_modele(f, m, [&](std::vector<std::string>& c) {
    if (i >= lignes.size()) return false;
    c = lignes[i];
    if (i == 0) {
      for (std::size_t k = 0; k < c.size(); ++k)
        if (cle_colonne(c[k]) == cle_colonne(m.col_date)) col_date = k;
    } else {
      for (std::size_t k = 0; k < c.size(); ++k) {
        if (!numeriques[i][k]) continue;
        if (col_date && k == *col_date) {
          const auto jours = static_cast<int>(std::floor(std::strtod(c[k].c_str(), nullptr)));
          const year_month_day d{std::chrono::sys_days{std::chrono::year{1899} / 12 / 30} + std::chrono::days{jours}};
          char t[16];
          const int a = static_cast<int>(d.year());
          const unsigned mo = static_cast<unsigned>(d.month()), j = static_cast<unsigned>(d.day());
          if (m.format_date == "AAAA-MM-JJ") std::snprintf(t, sizeof t, "%04d-%02u-%02u", a, mo, j);
          else std::snprintf(t, sizeof t, "%02u%c%02u%c%04d", j, m.format_date[2], mo, m.format_date[2], a);
          c[k] = t;
        } else {
          // A stored number is a binary double written shortest ("1234.5600000000001" for a sum
          // a spreadsheet computed): to the centime, then with the mapping's decimal mark.
          char t[64];
          std::snprintf(t, sizeof t, "%.2f", std::strtod(c[k].c_str(), nullptr));
          c[k] = t;
          if (m.separateur_decimal == ",")
            for (auto& ch : c[k]) if (ch == '.') ch = ',';
        }
      }
    }
    ++i;
    return true;
  });
}

ReleveLu lire_releve(std::string_view nom_fichier, std::string_view octets, const ModeleReleve* modele) {
  const std::string nom = imports::minuscules(std::string(nom_fichier));
  if (nom.ends_with(".xml")) return lire_camt053(octets);
  if (nom.ends_with(".ofx") || nom.ends_with(".qfx")) return lire_ofx(octets);
  if (nom.ends_with(".csv") || nom.ends_with(".xlsx") || nom.ends_with(".txt")) {
    if (!modele) return refus("csv", "Choisissez le modèle de colonnes de cette banque pour lire un fichier CSV ou Excel.");
    return nom.ends_with(".xlsx") ? lire_xlsx(octets, *modele) : lire_csv(octets, *modele);
  }
  return refus("", "Format de relevé non reconnu (« " + std::string(nom_fichier) +
                       " ») : camt.053 (.xml), OFX (.ofx), CSV (.csv) ou Excel (.xlsx) attendu.");
}

}  // namespace sorvane
