/*
 * Turns the JSON body of a posted entry into an EcritureLue, going from text to exact centimes
 * without floating-point arithmetic. Amounts go through lire_montant to depuis_texte, which relies
 * on decouper_decimal to split the text into sign, digits and power of ten. lire_ecriture reads
 * the documents, the header fields and then the lines, and lire_lignes adds up what lire_ligne
 * accepts to test the balance. Refusals are stored in the record rather than thrown, and reading
 * goes on after a header refusal so that the well-formed parts stay usable. No state is kept
 * between calls.
 */
#include "app/saisie/lecture.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/socle/json_membre.hpp"

namespace sorvane::saisie {

namespace {

// A fixed ASCII set: the answer does not depend on the locale, and bytes of UTF-8 characters never
// match.
bool est_blanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads "[+-]digits[.digits][e[+-]digits]" (or ".digits") into sign, significant digits and
// the power of ten of the last digit. False for any other text.
bool decouper_decimal(std::string_view t, bool& negatif, std::string& chiffres, long long& exposant) {
  while (!t.empty() && est_blanc(t.front())) t.remove_prefix(1);
  while (!t.empty() && est_blanc(t.back())) t.remove_suffix(1);
  std::size_t i = 0;
  negatif = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negatif = t[i++] == '-';
  chiffres.clear();
  // Digits are counted on each side of the point so that "5." and ".5" are both accepted while "."
  // or a lone sign is refused.
  std::size_t avant = 0, apres = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) chiffres += t[i++], ++avant;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) chiffres += t[i++], ++apres;
  }
  if (avant + apres == 0) return false;
  // "12.34" leaves the digits "1234" and the exponent -2; an "e" part then shifts that exponent.
  exposant = -static_cast<long long>(apres);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg_e = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg_e = t[i++] == '-';
    std::size_t debut = i;
    long long e = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      // The exponent stops growing once it reaches 100000, so it never exceeds 999999 and cannot
      // overflow, while the remaining digits are still consumed.
      if (e < 100000) e = e * 10 + (t[i] - '0');
      ++i;
    }
    if (i == debut) return false;
    exposant += neg_e ? -e : e;
  }
  // Leftover text refuses the whole value: "12,50" stops at the comma.
  return i == t.size();
}

// Example: "12.5" gives the digits "125" and exponent -1, so one zero is added: 1250 centimes,
// written with 1 decimal.
std::optional<MontantLu> depuis_texte(std::string_view texte) {
  bool negatif = false;
  std::string chiffres;
  long long exposant = 0;
  if (!decouper_decimal(texte, negatif, chiffres, exposant)) return std::nullopt;
  // Counted before trailing zeros are dropped, so "1.50" keeps 2 decimals. The bound of 1000 keeps
  // the cast in range; the result is cut to 2 at the end.
  int decimales = exposant < 0 ? static_cast<int>(std::min<long long>(-exposant, 1000)) : 0;
  // Digits below the hundredths must all be zero: 0.005 is not an amount, 0.50 is.
  while (exposant < -2) {
    // Stops at the last digit, however negative the exponent: "0e-999999" takes one turn, not a
    // million.
    if (chiffres.empty()) break;
    if (chiffres.back() != '0') return std::nullopt;
    chiffres.pop_back();
    ++exposant;
  }
  if (exposant < -2) exposant = -2;  // nothing left but zeros
  // Leading zeros go first, so that the length test below counts significant digits only. Zero
  // becomes an empty text.
  auto premier = chiffres.find_first_not_of('0');
  chiffres = premier == std::string::npos ? "" : chiffres.substr(premier);
  // In centimes: the digits followed by (exposant + 2) zeros.
  long long zeros = exposant + 2;
  // Tested before any multiplication: at most 15 digits of centimes fit in an int64_t, so the
  // loops below cannot overflow. Zero skips the test, whatever its exponent.
  if (!chiffres.empty() && static_cast<long long>(chiffres.size()) + zeros > 15) return std::nullopt;
  int64_t centimes = 0;
  for (char c : chiffres) centimes = centimes * 10 + (c - '0');
  for (long long k = 0; k < zeros && centimes != 0; ++k) centimes *= 10;
  if (centimes > Montant::CENTIMES_MAX) return std::nullopt;
  return MontantLu{Montant::depuis_centimes(negatif ? -centimes : centimes), std::min(decimales, 2)};
}

}  // namespace

// Texts are judged by their length alone: "0" and " " count as given, whereas the number 0 does
// not.
bool est_renseigne(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Numbers are dumped to text so that they obey the same rules as typed amounts. A text of blanks
// counts as given, then is refused for having no digit.
std::optional<MontantLu> lire_montant(const nlohmann::json& v) {
  if (!est_renseigne(v)) return MontantLu{};
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) return depuis_texte(v.dump());
  if (v.is_string()) return depuis_texte(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::string texte_decimal(Montant m, int decimales) {
  int64_t c = m.centimes();
  bool negatif = c < 0;
  // Adding 1 before negating keeps the smallest int64_t, which has no positive counterpart, from
  // overflowing.
  uint64_t a = negatif ? static_cast<uint64_t>(-(c + 1)) + 1 : static_cast<uint64_t>(c);
  std::string entier = std::to_string(a / 100);
  uint64_t frac = a % 100;
  std::string s = entier;
  if (decimales == 1) s += "." + std::to_string(frac / 10);
  else if (decimales >= 2) s += std::string(".") + static_cast<char>('0' + frac / 10) + static_cast<char>('0' + frac % 10);
  return negatif ? "-" + s : s;
}

std::optional<std::chrono::year_month_day> lire_date(std::string_view t) {
  // Reads at most `max` digits from `i` and moves `i` past them; fewer than `min` fails. A fifth
  // digit in the year is left unread and fails the dash test.
  auto lire_nombre = [&](std::size_t& i, std::size_t min, std::size_t max) -> std::optional<int> {
    std::size_t debut = i;
    int n = 0;
    while (i < t.size() && i - debut < max && std::isdigit(static_cast<unsigned char>(t[i]))) n = n * 10 + (t[i++] - '0');
    if (i - debut < min) return std::nullopt;
    return n;
  };
  std::size_t i = 0;
  auto a = lire_nombre(i, 4, 4);
  if (!a || i >= t.size() || t[i++] != '-') return std::nullopt;
  auto m = lire_nombre(i, 1, 2);
  if (!m || i >= t.size() || t[i++] != '-') return std::nullopt;
  auto j = lire_nombre(i, 1, 2);
  // Nothing may follow the day, so a date with a time is refused, and blanks are not trimmed as
  // they are for amounts.
  if (!j || i != t.size()) return std::nullopt;
  std::chrono::year_month_day d{std::chrono::year(*a), std::chrono::month(static_cast<unsigned>(*m)),
                                std::chrono::day(static_cast<unsigned>(*j))};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<int64_t> lire_id(const nlohmann::json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // An unsigned value beyond the int64_t range comes out negative here and is refused with the
    // others.
    auto n = v.get<long long>();
    return n > 0 ? std::optional<int64_t>(n) : std::nullopt;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // 18 digits always fit in an int64_t, so std::stoll below cannot throw.
    if (s.empty() || s.size() > 18) return std::nullopt;
    for (char c : s)
      if (c < '0' || c > '9') return std::nullopt;
    auto n = std::stoll(s);
    return n > 0 ? std::optional<int64_t>(n) : std::nullopt;
  }
  return std::nullopt;
}

std::size_t longueur_caracteres(std::string_view texte) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a character (10xxxxxx): "é" is two bytes and counts
  // once.
  for (unsigned char c : texte)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// ------------------------------------------------------------------ a posted entry

namespace {

using nlohmann::json;

std::string ligne_n(std::size_t n) { return "Ligne " + std::to_string(n) + " : "; }

// A text value as sent, "" when absent or null; nullopt for a value that is not text.
std::optional<std::string> texte_ou_vide(const json& v) {
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

bool blanc_seulement(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

std::optional<std::chrono::year_month_day> date_de(const json& v) {
  return v.is_string() ? lire_date(v.get_ref<const std::string&>()) : std::nullopt;
}

// The document list into `e`, or its refusal.
void lire_documents(const json& corps, EcritureLue& e) {
  const json& liste = membre_json(corps, "document_ids");
  std::vector<const json*> elements;
  // Only a null list falls back to `document_id`; an empty list means no document.
  if (!liste.is_null()) {
    if (!liste.is_array()) {
      // A single value in place of the list is read as a list of one.
      if (est_renseigne(liste)) elements.push_back(&liste);
    } else {
      for (const auto& v : liste) elements.push_back(&v);
    }
  } else if (est_renseigne(membre_json(corps, "document_id"))) {
    elements.push_back(&membre_json(corps, "document_id"));
  }
  for (const json* v : elements) {
    if (!est_renseigne(*v)) continue;
    auto id = lire_id(*v);
    if (!id) {
      // One unreadable id drops those already read, so a refused list never leaves a partial one.
      e.documents.clear();
      e.refus_documents = "Document introuvable";
      return;
    }
    e.documents.push_back(*id);
  }
}

// Line `n` (from 1), or the refusal of its first fault.
std::optional<std::string> lire_ligne(const json& l, std::size_t n, LigneSoumise& s, int& dec_debit, int& dec_credit) {
  // The order of the tests decides which message the user sees when a line has several faults. `s`
  // and the decimal counts are filled only once every test has passed.
  const std::string pref = ligne_n(n);
  if (!l.is_object()) return pref + "ligne illisible";
  auto debit = lire_montant(membre_json(l, "debit"));
  auto credit = lire_montant(membre_json(l, "credit"));
  if (!debit || !credit) return pref + "montant invalide";
  auto libelle = texte_ou_vide(membre_json(l, "libelle"));
  if (!est_renseigne(membre_json(l, "compte_id"))) return pref + "compte manquant";
  if (!libelle) return pref + "libellé illisible";
  if (blanc_seulement(*libelle)) return pref + "libellé manquant";
  // Only two strictly positive sides are refused; a line with both at zero passes this test.
  if (debit->valeur > Montant{} && credit->valeur > Montant{})
    return pref + "débit et crédit ne peuvent pas être tous les deux renseignés";
  auto compte = lire_id(membre_json(l, "compte_id"));
  if (!compte) return pref + "compte introuvable";
  auto piece_1 = texte_ou_vide(membre_json(l, "piece_1"));
  auto piece_2 = texte_ou_vide(membre_json(l, "piece_2"));
  if (!piece_1 || !piece_2) return pref + "pièce illisible";
  if (longueur_caracteres(*libelle) > 500) return pref + "libellé trop long (500 caractères au plus)";
  if (longueur_caracteres(*piece_1) > 100) return pref + "pièce 1 trop longue (100 caractères au plus)";
  if (longueur_caracteres(*piece_2) > 100) return pref + "pièce 2 trop longue (100 caractères au plus)";
  // Stricter on the first line because lire_lignes copies its piece 1 into the entry's own piece
  // number.
  if (n == 1 && longueur_caracteres(*piece_1) > 50)
    return pref + "pièce 1 trop longue pour le numéro de pièce de l'écriture (50 caractères au plus)";
  std::optional<std::chrono::year_month_day> echeance;
  if (const json& ech = membre_json(l, "echeance"); est_renseigne(ech))
    if (!(echeance = date_de(ech))) return pref + "échéance invalide";
  dec_debit = std::max(dec_debit, debit->decimales);
  dec_credit = std::max(dec_credit, credit->decimales);
  const json& id = membre_json(l, "id");
  // An id sent as text is ignored without a refusal, and the line then designates no existing one.
  if (id.is_number_integer() || id.is_number_unsigned()) s.id_designe = id.get<int64_t>();
  s.ligne.ordre = static_cast<int>(n - 1);
  s.ligne.compte_id = *compte;
  s.ligne.libelle = std::move(*libelle);
  s.ligne.piece_1 = std::move(*piece_1);
  s.ligne.piece_2 = std::move(*piece_2);
  s.ligne.debit = debit->valeur;
  s.ligne.credit = credit->valeur;
  s.ligne.echeance = echeance;
  return std::nullopt;
}

// The lines and their balance into `e`, or the refusal of the first fault.
void lire_lignes(const json& lignes, EcritureLue& e) {
  Montant debit, credit;
  int dec_debit = 0, dec_credit = 0;
  std::size_t n = 0;
  for (const auto& l : lignes) {
    LigneSoumise s;
    // The first refused line ends the reading: earlier lines stay in `e`, but the total is not set
    // and the balance is not judged.
    if ((e.refus_lignes = lire_ligne(l, ++n, s, dec_debit, dec_credit))) return;
    debit += *s.ligne.debit;
    credit += *s.ligne.credit;
    // Copied before the line is moved into the list below, which would leave its texts
    // unspecified.
    if (n == 1) {
      e.numero_piece = *s.ligne.piece_1;
      e.libelle = s.ligne.libelle;
    }
    e.lignes.push_back(std::move(s));
  }
  // Compared exactly in centimes. Each side is shown with the most decimals any of its lines used:
  // 1500 against 1000.50 reads "Débit : 1500, Crédit : 1000.50".
  if (debit != credit)
    e.refus_lignes = "L'écriture n'est pas équilibrée. Débit : " + texte_decimal(debit, dec_debit) +
                     ", Crédit : " + texte_decimal(credit, dec_credit);
  e.total = debit;
}

}  // namespace

std::set<int64_t> EcritureLue::comptes() const {
  std::set<int64_t> r;
  for (const auto& s : lignes) r.insert(s.ligne.compte_id);
  return r;
}

EcritureLue lire_ecriture(const json& corps) {
  EcritureLue e;
  // Returns before any member is looked up, leaving every other field empty.
  if (!corps.is_object()) {
    e.refus = "Données de l'écriture illisibles";
    return e;
  }
  lire_documents(corps, e);
  const json& journal = membre_json(corps, "journal_id");
  const json& date = membre_json(corps, "date_ecriture");
  const json& lignes = membre_json(corps, "lignes");
  e.journal_id = lire_id(journal);
  e.date = date_de(date);
  // Missing fields are reported before malformed ones: an unreadable journal with no date yields
  // the message about the date.
  if (!est_renseigne(journal)) e.refus = "Veuillez sélectionner un journal";
  else if (!est_renseigne(date)) e.refus = "Veuillez saisir une date";
  else if (!est_renseigne(lignes) || !lignes.is_array()) e.refus = "Aucune ligne saisie";
  else if (!e.journal_id) e.refus = "Journal introuvable";
  else if (!e.date) e.refus = "Date d'écriture invalide";
  // Runs even when `refus` is set. An empty list balances at zero and sets no line refusal; the
  // header test above is what refuses it.
  if (lignes.is_array()) lire_lignes(lignes, e);
  return e;
}

}  // namespace sorvane::saisie
