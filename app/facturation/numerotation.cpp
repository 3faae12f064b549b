/*
 * Turns a number format into a document number in one left-to-right pass, copying ordinary
 * characters and replacing braced fields as they are met. formater_numero splits a field into name
 * and layout and hands the two integers to entier, which parses the layout; both give up through
 * refuser, whose exception quotes the format. The column lookup stands apart and returns string
 * literals, so its pointers stay valid.
 */
#include "app/facturation/numerotation.hpp"

#include <cctype>

namespace sorvane::facturation {

namespace {

[[noreturn]] void refuser(std::string_view format, std::string_view pourquoi) {
  throw ErreurFormatNumero("Format de numérotation « " + std::string(format) + " » inapplicable : " +
                           std::string(pourquoi) + ".");
}

// With "05d" and 42, the d is dropped, the 0 asks for zeros and 5 is the width, giving "00042".
// The sign counts in the width, so -42 gives "-0042".
std::string entier(std::string_view format, std::string_view mise_en_forme, int64_t valeur) {
  if (mise_en_forme.empty()) return std::to_string(valeur);
  if (mise_en_forme.back() != 'd') refuser(format, "mise en forme « " + std::string(mise_en_forme) + " » inconnue");
  mise_en_forme.remove_suffix(1);
  bool zeros = !mise_en_forme.empty() && mise_en_forme.front() == '0';
  if (zeros) mise_en_forme.remove_prefix(1);
  std::size_t largeur = 0;
  for (char ch : mise_en_forme) {
    // The bound is tested before a digit is added, so the width cannot overflow: up to 1009
    // passes, and a further digit after a value above 100 is refused.
    if (!std::isdigit(static_cast<unsigned char>(ch)) || largeur > 100)
      refuser(format, "mise en forme « " + std::string(mise_en_forme) + "d » inconnue");
    largeur = largeur * 10 + static_cast<std::size_t>(ch - '0');
  }
  std::string chiffres = std::to_string(valeur < 0 ? -valeur : valeur);
  std::string signe = valeur < 0 ? "-" : "";
  std::size_t total = signe.size() + chiffres.size();
  if (total >= largeur) return signe + chiffres;
  return zeros ? signe + std::string(largeur - total, '0') + chiffres : std::string(largeur - total, ' ') + signe + chiffres;
}

}  // namespace

std::string formater_numero(std::string_view format, std::string_view prefixe, int annee, int64_t numero) {
  std::string r;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char ch = format[i];
    if (ch == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') { r += '}'; ++i; continue; }
      refuser(format, "accolade fermante isolée");
    }
    if (ch != '{') { r += ch; continue; }
    if (i + 1 < format.size() && format[i + 1] == '{') { r += '{'; ++i; continue; }
    auto fin = format.find('}', i);
    if (fin == std::string_view::npos) refuser(format, "accolade ouvrante sans fin");
    auto champ = format.substr(i + 1, fin - i - 1);
    std::string_view mise_en_forme;
    if (auto dp = champ.find(':'); dp != std::string_view::npos) {
      mise_en_forme = champ.substr(dp + 1);
      champ = champ.substr(0, dp);
    }
    if (champ == "prefixe") {
      if (!mise_en_forme.empty()) refuser(format, "le préfixe n'accepte pas de mise en forme");
      r += prefixe;
    } else if (champ == "annee") {
      r += entier(format, mise_en_forme, annee);
    } else if (champ == "numero") {
      r += entier(format, mise_en_forme, numero);
    } else {
      refuser(format, "champ « " + std::string(champ) + " » inconnu (prefixe, annee ou numero)");
    }
    // Resumes on the closing brace, which the loop then steps over; otherwise it would be read as
    // unpaired.
    i = fin;
  }
  return r;
}

ColonnesNumero colonnes_numero(std::string_view type_facture) {
  if (type_facture == "proforma") return {"prefixe_proforma", "prochain_numero_proforma"};
  if (type_facture == "avoir") return {"prefixe_avoir", "prochain_numero_avoir"};
  return {"prefixe_facture", "prochain_numero_facture"};
}

}  // namespace sorvane::facturation
