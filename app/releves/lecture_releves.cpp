// The readers of bank statement files: camt.053 (libxml2), OFX (libofx), CSV and workbook
// exports through a saved column mapping.
#include <fcntl.h>
#include <libofx/libofx.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1252Encoding.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/releves/releves.hpp"
#include "app/db/valeur.hpp"
#include "app/imports/lecture.hpp"

namespace sorvane {

using nlohmann::json;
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
  if (const xmlNode* id = chemin(stmt, {"Acct", "Id"})) {
    r.identifiant_compte = texte(enfant(id, "IBAN"));
    if (r.identifiant_compte.empty()) r.identifiant_compte = texte(chemin(id, {"Othr", "Id"}));
  }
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

// A statement's elements nest a dozen deep: deeper is no statement, and the SGML parser's work on
// a pile of elements left open grows with its square.
constexpr std::size_t PROFONDEUR_MAX_OFX = 32;
constexpr std::size_t TAILLE_MAX_OFX = 8u << 20;

// The CPU time the reading process is given: half a second, and a millisecond per kilobyte (a
// statement of 2 Mo, 20 000 transactions, is read in about 0,4 s of CPU).
int cpu_permis_ms(std::size_t octets) { return 500 + static_cast<int>(octets / 1000); }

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

int sur_compte(const struct OfxAccountData data, void* p) {
  auto& lu = *static_cast<LectureOfx*>(p);
  if (data.account_number_valid && lu.r.identifiant_compte.empty()) lu.r.identifiant_compte = nettoye(data.account_number);
  return 0;
}

bool meme_nom(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) ==
                                                                             std::toupper(static_cast<unsigned char>(y)); });
}

}  // namespace

std::string refus_structure_ofx(std::string_view t) {
  // One pass over the tags, each compared with at most the few elements open. An element followed by its data before the next tag is a leaf (SGML
  // leaves need no end tag); any other must be closed by its end tag, in order.
  struct Ouvert { std::string_view nom; bool donnees = false; };
  std::vector<Ouvert> pile;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t lt = t.find('<', i);
    const std::string_view texte = t.substr(i, (lt == std::string_view::npos ? t.size() : lt) - i);
    if (!pile.empty() && texte.find_first_not_of(" \t\r\n") != std::string_view::npos) pile.back().donnees = true;
    if (lt == std::string_view::npos) break;
    std::string_view reste = t.substr(lt);
    if (reste.starts_with("<?") || reste.starts_with("<!--") || reste.starts_with("<!")) {
      const char* fin = reste.starts_with("<?") ? "?>" : reste.starts_with("<!--") ? "-->" : ">";
      const auto f = t.find(fin, lt + 2);
      if (f == std::string_view::npos) return "Fichier OFX mal formé : une déclaration n'est pas fermée.";
      i = f + std::strlen(fin);
      continue;
    }
    const auto gt = t.find('>', lt);
    if (gt == std::string_view::npos) return "Fichier OFX mal formé : une balise n'est pas fermée par « > ».";
    std::string_view balise = t.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    const bool fermante = balise.starts_with("/");
    if (fermante) balise.remove_prefix(1);
    const std::string_view nom = balise.substr(0, balise.find_first_of(" \t\r\n/"));
    if (nom.empty()) return "Fichier OFX mal formé : balise sans nom.";
    if (!pile.empty() && pile.back().donnees && !meme_nom(pile.back().nom, nom)) pile.pop_back();
    if (fermante) {
      // The elements left open inside it (an empty leaf) end with it.
      auto it = std::find_if(pile.rbegin(), pile.rend(), [&](const Ouvert& o) { return meme_nom(o.nom, nom); });
      if (it == pile.rend())
        return "Fichier OFX mal formé : la balise </" + std::string(nom.substr(0, 40)) + "> ferme un élément qui n'est pas ouvert.";
      pile.erase(std::prev(it.base()), pile.end());
    } else if (!balise.ends_with("/")) {
      pile.push_back({nom});
      if (pile.size() > PROFONDEUR_MAX_OFX)
        return "Fichier OFX refusé : plus de " + std::to_string(PROFONDEUR_MAX_OFX) +
               " éléments imbriqués sans être fermés, ce qu'aucun relevé bancaire ne contient.";
    }
  }
  return {};
}

namespace {

json releve_vers_json(const LectureOfx& lu, int rc) {
  json lignes = json::array();
  for (const auto& l : lu.r.lignes)
    lignes.push_back({db::date_vers_texte(l.date), l.date_valeur ? db::date_vers_texte(*l.date_valeur) : "", l.libelle,
                      l.reference, l.montant.centimes()});
  auto date = [](const std::optional<year_month_day>& d) { return d ? json(db::date_vers_texte(*d)) : json(); };
  auto solde = [](const std::optional<Montant>& m) { return m ? json(m->centimes()) : json(); };
  return {{"rc", rc}, {"vu", lu.releve_vu}, {"lignes", lignes}, {"compte", lu.r.identifiant_compte},
          {"ouverture", solde(lu.r.solde_ouverture)}, {"cloture", solde(lu.r.solde_cloture)},
          {"date_ouverture", date(lu.r.date_ouverture)}, {"date_cloture", date(lu.r.date_cloture)}};
}

LectureOfx releve_depuis_json(const json& j) {
  LectureOfx lu;
  lu.releve_vu = j.at("vu").get<bool>();
  lu.r.identifiant_compte = j.at("compte").get<std::string>();
  for (const auto& x : j.at("lignes")) {
    LigneLue l;
    l.date = *db::texte_vers_date(x.at(0).get<std::string>());
    if (auto v = x.at(1).get<std::string>(); !v.empty()) l.date_valeur = db::texte_vers_date(v);
    l.libelle = x.at(2).get<std::string>();
    l.reference = x.at(3).get<std::string>();
    l.montant = Montant::depuis_centimes(x.at(4).get<int64_t>());
    lu.r.lignes.push_back(std::move(l));
  }
  auto date = [&](const char* k) { return j.at(k).is_null() ? std::nullopt : db::texte_vers_date(j.at(k).get<std::string>()); };
  auto solde = [&](const char* k) {
    return j.at(k).is_null() ? std::nullopt : std::optional<Montant>(Montant::depuis_centimes(j.at(k).get<int64_t>()));
  };
  lu.r.solde_ouverture = solde("ouverture");
  lu.r.solde_cloture = solde("cloture");
  lu.r.date_ouverture = date("date_ouverture");
  lu.r.date_cloture = date("date_cloture");
  return lu;
}

// libofx appends each transaction after counting the nodes of its whole tree, so that its time
// grows with the square of a statement's transactions (20 000 of them take seconds). A statement
// whose transactions follow one another in its single list is read by slices of this many, each
// slice being the file with the others left out: the reading stays linear in the file's size.
constexpr std::size_t TRANSACTIONS_PAR_MORCEAU = 1000;

// The file cut into statements of at most `par_morceau` transactions each, in their order, each
// with everything the file holds around its list; the file whole when it holds no transaction or
// not one list of them alone (several statements, other elements between transactions).
std::vector<std::string> morceaux_ofx(std::string_view t, std::size_t par_morceau) {
  constexpr std::string_view ouvre = "<STMTTRN>", ferme = "</STMTTRN>";
  std::vector<std::pair<std::size_t, std::size_t>> transactions;  // [start, end) of each
  for (std::size_t i = t.find(ouvre); i != std::string_view::npos; i = t.find(ouvre, i)) {
    const std::size_t f = t.find(ferme, i);
    if (f == std::string_view::npos) return {std::string(t)};
    const std::size_t suivante = t.find(ouvre, i + ouvre.size());
    if (suivante != std::string_view::npos && suivante < f) return {std::string(t)};
    if (!transactions.empty() &&
        t.substr(transactions.back().second, i - transactions.back().second).find_first_not_of(" \t\r\n") != std::string_view::npos)
      return {std::string(t)};
    transactions.emplace_back(i, f + ferme.size());
    i = f + ferme.size();
  }
  if (transactions.size() <= par_morceau) return {std::string(t)};
  const std::string_view avant = t.substr(0, transactions.front().first), apres = t.substr(transactions.back().second);
  const std::size_t liste = avant.find("<BANKTRANLIST>");
  if (liste == std::string_view::npos || liste != avant.rfind("<BANKTRANLIST>") ||
      apres.find("<BANKTRANLIST>") != std::string_view::npos)
    return {std::string(t)};
  std::vector<std::string> morceaux;
  for (std::size_t k = 0; k < transactions.size(); k += par_morceau) {
    const std::size_t fin = std::min(k + par_morceau, transactions.size()) - 1;
    std::string m(avant);
    m.append(t.substr(transactions[k].first, transactions[fin].second - transactions[k].first));
    m.append(apres);
    morceaux.push_back(std::move(m));
  }
  return morceaux;
}

// Reads the slices one after the other into one statement; libofx's answer, 0 when every slice
// was read. The child's own work: it writes the slices in its private folder.
int lire_morceaux(const std::vector<std::string>& morceaux, const std::string& dossier, LectureOfx& lu) {
  ofx_PARSER_msg = ofx_DEBUG_msg = ofx_DEBUG1_msg = ofx_DEBUG2_msg = ofx_DEBUG3_msg = ofx_DEBUG4_msg = ofx_DEBUG5_msg = 0;
  ofx_STATUS_msg = ofx_INFO_msg = ofx_WARNING_msg = ofx_ERROR_msg = 0;
  const std::string chemin = dossier + "/releve.ofx";
  for (const auto& m : morceaux) {
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    std::size_t ecrit = 0;
    while (ecrit < m.size()) {
      const auto n = ::write(fd, m.data() + ecrit, m.size() - ecrit);
      if (n <= 0) break;
      ecrit += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (ecrit != m.size()) return -1;
    LibofxContextPtr ctx = libofx_get_new_context();
    ofx_set_transaction_cb(ctx, sur_transaction, &lu);
    ofx_set_statement_cb(ctx, sur_releve, &lu);
    ofx_set_account_cb(ctx, sur_compte, &lu);
    const int rc = libofx_proc_file(ctx, chemin.c_str(), OFX);
    libofx_free_context(ctx);
    if (rc != 0) return rc;
  }
  return 0;
}

// Which bound stopped the reading process, if one did.
enum class BorneAtteinte { aucune, calcul, limite_noyau, duree };

// Runs libofx on the bytes in a child process: the library's process-wide state stays the
// child's, so that files are read side by side, and a file that makes it loop or grow is stopped
// at the bounds whatever the library does. libofx writes its own working copy of each file into
// `dossier` (the child's TMPDIR), so that nothing it leaves when stopped outlives the reading.
// The answer: the child's reading as JSON, or "" when it failed or was stopped (`borne` then says
// by which bound).
std::string lire_ofx_a_part(std::string_view octets, const std::string& dossier, const BornesOfx& bornes, BorneAtteinte& borne) {
  borne = BorneAtteinte::aucune;
  int tube[2];
  if (::pipe2(tube, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(tube[0]);
    ::close(tube[1]);
    return {};
  }
  if (pid == 0) {
    ::close(tube[0]);
    // SIGPROF ends the process once its CPU time (user and system) reaches the bound; the kernel's
    // limit in whole seconds stands behind it. A process so stopped leaves no core.
    itimerval minuterie{};
    minuterie.it_value.tv_sec = bornes.calcul_ms / 1000;
    minuterie.it_value.tv_usec = (bornes.calcul_ms % 1000) * 1000;
    ::signal(SIGPROF, SIG_DFL);
    ::signal(SIGXCPU, SIG_DFL);
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGPROF);
    sigaddset(&signaux, SIGXCPU);
    ::pthread_sigmask(SIG_UNBLOCK, &signaux, nullptr);
    const rlimit sans_coeur{0, 0};
    ::setrlimit(RLIMIT_CORE, &sans_coeur);
    ::setitimer(ITIMER_PROF, &minuterie, nullptr);
    const auto secondes = static_cast<rlim_t>(bornes.limite_noyau_s);
    const rlimit cpu{secondes, secondes + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setenv("TMPDIR", dossier.c_str(), 1);
    std::string sortie;
    try {
      LectureOfx lu;
      const int rc = lire_morceaux(morceaux_ofx(octets, TRANSACTIONS_PAR_MORCEAU), dossier, lu);
      sortie = releve_vers_json(lu, rc).dump();
    } catch (...) {
      ::_exit(2);
    }
    std::size_t ecrit = 0;
    while (ecrit < sortie.size()) {
      const auto n = ::write(tube[1], sortie.data() + ecrit, sortie.size() - ecrit);
      if (n <= 0) ::_exit(3);
      ecrit += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(tube[1]);
  std::string lu;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(bornes.duree_ms);
  bool fini = false, tue = false;
  while (!fini) {
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
    if (reste <= 0) {
      tue = true;
      break;
    }
    pollfd pf{tube[0], POLLIN, 0};
    const int n = ::poll(&pf, 1, static_cast<int>(reste));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char tampon[65536];
    const auto r = ::read(tube[0], tampon, sizeof tampon);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) fini = true;
    else lu.append(tampon, static_cast<std::size_t>(r));
  }
  ::close(tube[0]);
  if (tue) ::kill(pid, SIGKILL);
  int statut = 0;
  rusage usage{};
  while (::wait4(pid, &statut, 0, &usage) < 0 && errno == EINTR) {
  }
  const int signal_recu = WIFSIGNALED(statut) ? WTERMSIG(statut) : 0;
  // The kernel's limit sends SIGXCPU, then SIGKILL a second later to a process that outlived it:
  // a SIGKILL we did not send, after that much CPU time, is the kernel's limit too.
  const double cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (signal_recu == SIGPROF) borne = BorneAtteinte::calcul;
  else if (signal_recu == SIGXCPU || (signal_recu == SIGKILL && !tue && cpu_s >= bornes.limite_noyau_s))
    borne = BorneAtteinte::limite_noyau;
  else if (tue) borne = BorneAtteinte::duree;
  if (borne != BorneAtteinte::aucune || !WIFEXITED(statut) || WEXITSTATUS(statut) != 0) return {};
  return lu;
}

// Milliseconds as seconds the French way, one decimal: « 2,5 ».
std::string secondes_fr(int ms) {
  char t[32];
  std::snprintf(t, sizeof t, "%d,%d", ms / 1000, (ms % 1000) / 100);
  return t;
}

}  // namespace

BornesOfx bornes_ofx(std::size_t octets) {
  const int calcul = cpu_permis_ms(octets);
  return {calcul, calcul / 1000 + 1, 2 * calcul + 1000};
}

ReleveLu lire_ofx_borne(std::string_view octets, const BornesOfx& bornes) {
  const std::string f = "ofx";
  // libofx's working copies go to a folder of the reading's own, removed with all it holds.
  auto modele = (std::filesystem::temp_directory_path() / "sorvane-ofx-XXXXXX").string();
  std::vector<char> nom(modele.begin(), modele.end());
  nom.push_back('\0');
  if (!::mkdtemp(nom.data())) return refus(f, "Lecture du relevé OFX impossible (dossier temporaire).");
  const std::string dossier = nom.data();
  BorneAtteinte borne = BorneAtteinte::aucune;
  const std::string sortie = lire_ofx_a_part(octets, dossier, bornes, borne);
  std::error_code ec;
  std::filesystem::remove_all(dossier, ec);
  switch (borne) {
    case BorneAtteinte::calcul:
      return refus(f, "Fichier OFX refusé : sa lecture dépasse le temps de calcul permis pour sa taille (" +
                          secondes_fr(bornes.calcul_ms) + " s).");
    case BorneAtteinte::limite_noyau:
      return refus(f, "Fichier OFX refusé : sa lecture atteint la limite de temps de calcul du système (" +
                          std::to_string(bornes.limite_noyau_s) + " s).");
    case BorneAtteinte::duree:
      return refus(f, "Fichier OFX refusé : sa lecture dépasse la durée permise pour sa taille (" +
                          secondes_fr(bornes.duree_ms) + " s).");
    case BorneAtteinte::aucune:
      break;
  }
  LectureOfx lu;
  int rc = -1;
  if (!sortie.empty()) {
    try {
      const auto j = json::parse(sortie);
      rc = j.at("rc").get<int>();
      lu = releve_depuis_json(j);
    } catch (const std::exception&) {
      rc = -1;
    }
  }
  lu.r.format = f;
  if (rc != 0 || (!lu.releve_vu && lu.r.lignes.empty()))
    return refus(f, "Fichier OFX illisible : aucun relevé bancaire n'y a été trouvé.");
  return std::move(lu.r);
}

ReleveLu lire_ofx(std::string_view octets) {
  const std::string f = "ofx";
  if (octets.find("OFX") == std::string_view::npos) return refus(f, "Ce fichier n'est pas un relevé OFX.");
  if (octets.size() > TAILLE_MAX_OFX)
    return refus(f, "Fichier OFX refusé : plus de " + std::to_string(TAILLE_MAX_OFX >> 20) + " Mo, ce qu'aucun relevé n'atteint.");
  if (auto e = refus_structure_ofx(octets); !e.empty()) return refus(f, e);
  return lire_ofx_borne(octets, bornes_ofx(octets.size()));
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
                                {"Débit", m.col_debit, {}}, {"Crédit", m.col_credit, {}}, {"Référence", m.col_reference, {}},
                                {"Compte", m.col_compte, {}}, {"Solde", m.col_solde, {}}};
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
  std::vector<Montant> soldes;     // the balance after each line, when the mapping names it
  std::vector<int64_t> numeros;    // the file's line of each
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
    if (colonnes[7].pos) {
      const std::string brut = nettoye(cellule(colonnes[7]));
      if (brut.empty()) return refus(format, ligne + "solde absent.");
      auto solde = montant_selon(brut, m.separateur_decimal);
      if (!solde) return refus(format, ligne + "solde « " + brut + " » illisible.");
      soldes.push_back(*solde);
      numeros.push_back(numero);
    }
    // An export is of one account: a line of another is a file put together by hand.
    if (const std::string compte = nettoye(cellule(colonnes[6])); !compte.empty()) {
      if (r.identifiant_compte.empty()) r.identifiant_compte = compte;
      else if (!meme_compte(r.identifiant_compte, compte))
        return refus(format, ligne + "compte « " + compte + " » différent du compte « " + r.identifiant_compte +
                                 " » des lignes précédentes.");
    }
    if (l.libelle.empty()) l.libelle = l.reference.empty() ? "Opération" : "Opération " + l.reference;
    r.lignes.push_back(std::move(l));
  }
  if (r.lignes.empty()) return refus(format, "Aucune opération lue dans le fichier.");
  if (!soldes.empty()) {
    // Each balance is the one before plus the line's amount, in the order of the days: an export
    // listing the latest first is read from its end.
    const bool recent_d_abord = r.lignes.front().date > r.lignes.back().date;
    const std::size_t n = r.lignes.size();
    auto rang = [&](std::size_t k) { return recent_d_abord ? n - 1 - k : k; };
    for (std::size_t k = 1; k < n; ++k) {
      const std::size_t i = rang(k), avant = rang(k - 1);
      const Montant attendu = soldes[avant] + r.lignes[i].montant;
      if (soldes[i] != attendu)
        return refus(format, "Ligne " + std::to_string(numeros[i]) + " : le solde " + fmt_m(soldes[i]) + " ne suit pas le solde " +
                                 fmt_m(soldes[avant]) + " de la ligne " + std::to_string(numeros[avant]) + " et le montant " +
                                 fmt_m(r.lignes[i].montant) + " (attendu " + fmt_m(attendu) + ").");
    }
    const std::size_t premier = rang(0), dernier = rang(n - 1);
    r.solde_ouverture = soldes[premier] - r.lignes[premier].montant;
    r.solde_cloture = soldes[dernier];
    r.date_ouverture = r.lignes[premier].date;
    r.date_cloture = r.lignes[dernier].date;
  }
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
