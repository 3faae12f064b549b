/*
 * Checks the elements copied from a line of the DGI portal against what is known of the invoice
 * and of the société's other documents. verifier_elements_dgi gathers those facts from the
 * database into a ConnusDgi; controler_elements_dgi then judges them without any database access
 * and stops at the first contradiction. creer_index_codes_dgi holds the rule of one invoice per
 * code in the database itself, through a unique index on the code's normalised form, so that two
 * requests passing the check together cannot both store it.
 */
#include "app/facturation/elements_dgi.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "app/db/mapper.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/emecef_service.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::facturation {

namespace {

// The empty text is refused explicitly, since all_of is true on an empty range. The unsigned char
// parameter matters: isalnum is undefined for the negative values that accented bytes can take as
// plain char.
bool alphanumerique(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isalnum(ch); });
}

std::string majuscules(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// « 15/03/2024 à 10:00:00 », for a wall-clock time.
std::string date_heure(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const auto jour = floor<days>(t);
  const year_month_day d{jour};
  const hh_mm_ss hms{t - jour};
  char b[40];
  std::snprintf(b, sizeof b, "%02u/%02u/%04d à %02d:%02d:%02d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return b;
}

// Digits only, so a sign or a space gives nullopt. The limit of 15 digits keeps stoll from
// overflowing, as a long long holds any number of 18 digits.
std::optional<long long> nombre(const std::string& s) {
  if (s.empty() || s.size() > 15 || !std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isdigit(ch); }))
    return std::nullopt;
  return std::stoll(s);
}


// The type is the text after the last space: "12/57 FV" gives "FV". Without a space it is empty.
std::string type_des_compteurs(const std::string& counters) {
  const auto espace = counters.rfind(' ');
  return espace == std::string::npos ? std::string() : counters.substr(espace + 1);
}

// Where `autre` stands against the document checked: counted before it (its last confirmation
// left before this one's first), after it (its first left after this one's last), or unordered.
enum class Ordre { avant, apres, inconnu };
// Each document has a span from its first confirmation to its last; when one end is unknown, the
// other stands for both. An order is given only if the spans are apart by more than
// ECART_ORDRE_DGI. Overlapping or near spans, or a document without any confirmation time, give
// `inconnu`, and then no order is required of the counters.
Ordre ordre_de(const CompteursConnus& autre, const ConnusDgi& connus) {
  const auto premiere = connus.premiere_confirmation ? connus.premiere_confirmation : connus.confirmation_envoyee_le;
  const auto derniere = connus.confirmation_envoyee_le ? connus.confirmation_envoyee_le : connus.premiere_confirmation;
  const auto sa_premiere = autre.premiere_confirmation ? autre.premiere_confirmation : autre.derniere_confirmation;
  const auto sa_derniere = autre.derniere_confirmation ? autre.derniere_confirmation : autre.premiere_confirmation;
  if (sa_derniere && premiere && *sa_derniere + ECART_ORDRE_DGI < *premiere) return Ordre::avant;
  if (sa_premiere && derniere && *sa_premiere > *derniere + ECART_ORDRE_DGI) return Ordre::apres;
  return Ordre::inconnu;
}

// The counters typed (`total` of the e-MCF, `du_type` of the documents of `type`) against the other
// documents': the first one they contradict, named. Only the bounds closest to the document are
// named: the highest of those counted before it, the lowest of those counted after it.
std::optional<ResultatModele> refus_des_compteurs(long long du_type, long long total, const std::string& type,
                                                  const ConnusDgi& connus) {
  // The `type_` pointers cover only documents of the same type, because the first counter runs per
  // type while the total runs over all types. They point into `connus.autres`, which must not
  // change meanwhile.
  const CompteursConnus *avant = nullptr, *apres = nullptr, *type_avant = nullptr, *type_apres = nullptr;
  for (const auto& a : connus.autres) {
    // A repeated total is refused whatever the type and the time, so even documents that cannot be
    // ordered are compared on this.
    if (a.total == total)
      return ResultatModele::refus("Compteurs : le total « " + std::to_string(total) + " » est déjà celui de la facture " +
                                   a.facture + " (« " + a.compteurs +
                                   " ») : la DGI donne à chaque facture normalisée un total qui lui est propre.");
    const bool meme_type = a.type == type;
    if (meme_type && a.du_type == du_type)
      return ResultatModele::refus("Compteurs : le compteur « " + std::to_string(du_type) + "/… " + type +
                                   " » est déjà celui de la facture " + a.facture + " (« " + a.compteurs + " »).");
    switch (ordre_de(a, connus)) {
      case Ordre::avant:
        // Keeps the tightest bounds. With totals 40 and 52 counted before the document and 60
        // after it, only 53 to 59 pass; 50 is refused with the invoice of 52 named, not the one of
        // 40.
        if (!avant || a.total > avant->total) avant = &a;
        if (meme_type && (!type_avant || a.du_type > type_avant->du_type)) type_avant = &a;
        break;
      case Ordre::apres:
        if (!apres || a.total < apres->total) apres = &a;
        if (meme_type && (!type_apres || a.du_type < type_apres->du_type)) type_apres = &a;
        break;
      case Ordre::inconnu:
        break;
    }
  }
  // `quoi` (« total », « compteur ») out of order against `autre`, counted before the document or after it.
  const auto hors_ordre = [](const std::string& quoi, long long valeur, const CompteursConnus& autre, bool compte_avant) {
    return ResultatModele::refus("Compteurs : le " + quoi + " « " + std::to_string(valeur) +
                                 (compte_avant ? " » doit dépasser" : " » doit être inférieur à") + " celui de la facture " +
                                 autre.facture + " (« " + autre.compteurs + " »), confirmée " +
                                 (compte_avant ? "avant" : "après") +
                                 " celle-ci : la DGI compte chaque facture normalisée dans l'ordre où elle reçoit sa confirmation.");
  };
  // The total is tested before the counter of the type, so when both are out of order the message
  // is about the total. A bound that was not found sets no limit.
  if (avant && total <= avant->total) return hors_ordre("total", total, *avant, true);
  if (apres && total >= apres->total) return hors_ordre("total", total, *apres, false);
  if (type_avant && du_type <= type_avant->du_type) return hors_ordre("compteur", du_type, *type_avant, true);
  if (type_apres && du_type >= type_apres->du_type) return hors_ordre("compteur", du_type, *type_apres, false);
  return std::nullopt;
}

// The first of the portal line's figures that is not the document's, named with both.
std::optional<ResultatModele> refus_des_montants(const ElementsLusDgi& e, const MontantsFacture& f) {
  const auto ecart = [&](const char* champ, Montant portail, Montant facture) -> std::optional<ResultatModele> {
    if (portail == facture) return std::nullopt;
    return ResultatModele::refus(std::string(champ) + " : la ligne du portail de la DGI porte " + fmt_m(portail) +
                                 ", la facture " + f.numero + " " + fmt_m(facture) +
                                 " : ces éléments sont ceux d'une autre vente. Saisissez ceux de la ligne du portail "
                                 "qui porte les montants de cette facture.");
  };
  // A total or a VAT that was not read is not compared.
  if (e.total)
    if (auto r = ecart("Total TTC", *e.total, f.total)) return r;
  if (e.tva)
    if (auto r = ecart("TVA", *e.tva, f.tva)) return r;
  // The AIB is compared in every case, a missing one counting as zero: an invoice with 1 000
  // withheld is refused when the line shows no AIB, and one without AIB passes.
  return ecart("AIB", e.aib.value_or(Montant{}), f.aib);
}

}  // namespace

MontantsFacture montants_de_la_facture(const Facture& facture, const std::vector<LigneFacture>& lignes) {
  MontantsFacture m;
  m.numero = facture.numero_interne;
  // calculer_total_local gives whole units, hence the factor 100 to reach centimes.
  m.total = Montant::depuis_centimes(calculer_total_local(facture, lignes) * 100);
  Montant ts;
  for (const auto& l : lignes) ts += l.ts_montant.value_or(Montant{});
  // `total_taxes` includes the specific tax, which has to come out before the comparison with the
  // portal's VAT: 2 300 of taxes with 500 of specific tax leaves 1 800.
  m.tva = facture.total_taxes - ts;
  m.aib = facture.montant_retenues;
  return m;
}

// "abcd-12 ef" becomes "ABCD12EF". Codes are compared in this form with EXPRESSION_CODE_DGI, its
// SQL counterpart, so a change to one has to be made to the other.
std::string code_dgi_normalise(const std::string& code) {
  std::string r;
  for (char ch : code)
    if (ch != '-' && !std::isspace(static_cast<unsigned char>(ch))) r += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return r;
}

// "12/57 FV" gives 12, the counter within the type, and 57, the machine's total.
std::optional<std::pair<long long, long long>> lire_compteurs(const std::string& counters) {
  const auto espace = counters.find(' ');
  const auto barre = counters.find('/');
  // The slash must stand before the first space, otherwise the length taken for the second number
  // below would be wrong.
  if (espace == std::string::npos || barre == std::string::npos || barre > espace) return std::nullopt;
  auto n = nombre(counters.substr(0, barre));
  auto m = nombre(counters.substr(barre + 1, espace - barre - 1));
  if (!n || !m) return std::nullopt;
  return std::pair{*n, *m};
}

// The order decides which message the user sees: code, amounts, NIM, counters, then date. A code,
// NIM or counters of another form than expected are passed over, so success means that nothing
// contradicts the known facts, not that each element is well formed.
ResultatModele controler_elements_dgi(const ElementsLusDgi& e, const ConnusDgi& connus) {
  const std::string code = code_dgi_normalise(e.code);
  if (code.size() == 24 && alphanumerique(code) && connus.facture_du_code)
    return ResultatModele::refus("Code MECeF/DGI : ce code est déjà celui de la facture " + *connus.facture_du_code +
                                 " de cette société ; la DGI en donne un à chaque facture normalisée.");
  if (connus.facture)
    if (auto refus = refus_des_montants(e, *connus.facture)) return *refus;
  // An unknown machine is a refusal, not a pass: without its NIM the other documents' counters are
  // not loaded either, and the checks below would have nothing to compare with.
  if (e.nim.size() <= 20 && alphanumerique(e.nim)) {
    if (!connus.nim)
      return ResultatModele::refus(
          "NIM : celui de la machine e-MECeF de la société n'est pas encore connu. Utilisez « Tester la connexion » "
          "dans les Paramètres de facturation, puis saisissez de nouveau les éléments.");
    // Case is ignored, as in the query that loads the other documents.
    if (majuscules(e.nim) != majuscules(*connus.nim))
      return ResultatModele::refus("NIM : « " + e.nim + " » n'est pas celui de la machine e-MECeF de la société (« " +
                                   *connus.nim + " »).");
  }
  if (auto compteurs = lire_compteurs(e.counters)) {
    const auto [du_document, total] = *compteurs;
    // The total counts documents of all types, so one type's share cannot exceed it: "12/9 FV" is
    // refused, while "5/5 FV" is possible when a single type was ever issued.
    if (du_document > total)
      return ResultatModele::refus("Compteurs : le compteur de la facture (" + std::to_string(du_document) +
                                   ") ne peut pas dépasser le total de la machine (" + std::to_string(total) + ").");
    if (auto refus = refus_des_compteurs(du_document, total, type_des_compteurs(e.counters), connus)) return *refus;
  }
  // As in ordre_de, one known time serves as both ends. With neither known, the date is not
  // checked.
  const auto premiere = connus.premiere_confirmation ? connus.premiere_confirmation : connus.confirmation_envoyee_le;
  const auto derniere = connus.confirmation_envoyee_le ? connus.confirmation_envoyee_le : connus.premiere_confirmation;
  if (premiere && e.date.ok()) {
    using namespace std::chrono;
    const sys_seconds dgi = sys_days(e.date) + e.heure.to_duration();
    // The portal's date is a wall-clock time in Benin, so the stored time is converted before the
    // comparison. It is cut to whole seconds, the precision of the time it is compared with.
    // ECART_HORLOGES allows for clocks that differ.
    const auto envoyee = floor<seconds>(horloge::heure_du_benin(*premiere));
    if (dgi < envoyee - ECART_HORLOGES)
      return ResultatModele::refus("Date et heure : la DGI ne peut pas avoir normalisé la facture le " + date_heure(dgi) +
                                   ", avant l'envoi de sa confirmation le " + date_heure(envoyee) +
                                   " (heure du Bénin).");
    // The DGI counts a sale when one of its confirmations reaches it: never long after the last
    // one left.
    const auto derniere_envoyee = floor<seconds>(horloge::heure_du_benin(*derniere));
    // Measured from the last confirmation, not the first: a sale confirmed at 10:00 and again at
    // 15:00 may have been counted at either time.
    if (dgi > derniere_envoyee + ECART_HORLOGES)
      return ResultatModele::refus("Date et heure : la DGI ne peut pas avoir normalisé la facture le " + date_heure(dgi) +
                                   ", après l'envoi de sa dernière confirmation le " + date_heure(derniere_envoyee) +
                                   " (heure du Bénin) : ces éléments sont ceux d'une autre vente.");
  }
  return ResultatModele::reussi();
}

// Only reads: storing the elements is left to the caller once the result is a success.
ResultatModele verifier_elements_dgi(db::Connexion& c, const db::Portee& p, const Facture& facture,
                                     const ParametresFacturation& parametres, const ElementsLusDgi& e) {
  ConnusDgi connus;
  connus.facture = montants_de_la_facture(facture, lignes_de_facture(c, p, facture.id));
  // An empty NIM is treated as unknown. Kept as a value, it would produce a message comparing the
  // typed NIM with nothing.
  if (parametres.emecef_nim && !parametres.emecef_nim->empty()) connus.nim = parametres.emecef_nim;
  connus.premiere_confirmation = facture.emecef_premiere_confirmation_le;
  connus.confirmation_envoyee_le = facture.emecef_confirmation_envoyee_le;
  const auto portee = p.clause(Facture::table());
  // Appends the scope's parameters after the query's own, which is why `portee.sql` follows every
  // other `?` in the statements below.
  auto params = [&](db::Params debut) {
    for (const auto& v : portee.params) debut.push_back(v);
    return debut;
  };
  const std::string code = code_dgi_normalise(e.code);
  // The document itself is left out by its id, so entering the same elements again is not taken
  // for a duplicate.
  if (!code.empty())
    if (auto l = c.premiere("SELECT numero_interne FROM factures WHERE id <> ? AND emecef_code_dgi IS NOT NULL AND " +
                                std::string(EXPRESSION_CODE_DGI) + " = ? AND " + portee.sql + " ORDER BY id LIMIT 1",
                            params({facture.id, code})))
      connus.facture_du_code = l->get<std::string>(0);
  // Counters are compared only between documents of one machine, as each machine keeps its own
  // count: after a change of e-MCF, low numbers appear again and must not clash with the former
  // ones.
  if (connus.nim)
    for (const auto& l : c.lignes("SELECT numero_interne, emecef_counters, emecef_premiere_confirmation_le, "
                                  "emecef_confirmation_envoyee_le FROM factures WHERE id <> ? AND "
                                  "emecef_counters IS NOT NULL AND UPPER(emecef_nim) = ? AND " +
                                      portee.sql,
                                  params({facture.id, majuscules(*connus.nim)}))) {
      CompteursConnus a;
      a.facture = l.get<std::string>(0);
      a.compteurs = l.get<std::string>(1);
      auto lus = lire_compteurs(a.compteurs);
      // A document whose counters cannot be read gives no bound and is skipped, so it does not
      // block the entry of this one.
      if (!lus) continue;
      std::tie(a.du_type, a.total) = *lus;
      a.type = type_des_compteurs(a.compteurs);
      a.premiere_confirmation = l.get<std::optional<db::Horodatage>>(2);
      a.derniere_confirmation = l.get<std::optional<db::Horodatage>>(3);
      connus.autres.push_back(std::move(a));
    }
  return controler_elements_dgi(e, connus);
}

// Can be run repeatedly: it returns an empty list when the index exists or has just been made, and
// the invoices concerned when duplicates prevent it. It changes no invoice.
std::vector<std::string> creer_index_codes_dgi(db::Connexion& c) {
  const std::string expression(EXPRESSION_CODE_DGI);
  // The index covers only rows with a code, so invoices without one, null or empty, do not
  // collide. The search for duplicates uses the same condition, to find exactly what the index
  // would refuse.
  const std::string condition = "emecef_code_dgi IS NOT NULL AND emecef_code_dgi <> ''";
  const bool existe = c.dialecte() == db::Dialecte::SQLite
                          ? c.premiere("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'uq_factures_code_dgi'")
                                .has_value()
                          : c.premiere("SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND "
                                       "indexname = 'uq_factures_code_dgi'")
                                .has_value();
  if (existe) return {};
  std::vector<std::string> doublons;
  // Groups by société and normalised code, then joins back to name each invoice: "ABCD-12" and
  // "abcd12" in one société are both listed, while the same code in two sociétés is not a
  // duplicate. The code is written out with the `f.` prefix on the join's side and must reduce to
  // the same form as EXPRESSION_CODE_DGI, or a pair would be missed.
  for (const auto& l : c.lignes("SELECT f.societe_id, f.numero_interne, f.emecef_code_dgi FROM factures f JOIN (SELECT "
                                "societe_id, " + expression + " AS code FROM factures WHERE " + condition +
                                " GROUP BY societe_id, " + expression + " HAVING COUNT(*) > 1) d ON d.societe_id = "
                                "f.societe_id AND d.code = UPPER(REPLACE(REPLACE(f.emecef_code_dgi, '-', ''), ' ', '')) "
                                "ORDER BY f.societe_id, d.code, f.id"))
    doublons.push_back("société " + std::to_string(l.get<int64_t>(0)) + " : " + l.get<std::string>(1) + " (" +
                       l.get<std::string>(2) + ")");
  // Creating the unique index over duplicates would fail, so the method logs them and stops here.
  // Until a later call finds none, only verifier_elements_dgi looks for a repeated code.
  if (!doublons.empty()) {
    std::string liste;
    for (const auto& d : doublons) liste += (liste.empty() ? "" : ", ") + d;
    journal::warning("facturation", "Codes MECeF/DGI portés par plusieurs factures, laissés tels quels : " + liste +
                                        ". Leur index unique sera fait quand chaque code n'aura plus qu'une facture.");
    return doublons;
  }
  // IF NOT EXISTS covers another process that created the index since the look-up above.
  c.executer("CREATE UNIQUE INDEX IF NOT EXISTS uq_factures_code_dgi ON factures (societe_id, " + expression + ") WHERE " +
             condition);
  return {};
}

}  // namespace sorvane::facturation
