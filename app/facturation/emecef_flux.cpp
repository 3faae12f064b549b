#include "app/facturation/emecef_flux.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/facturation/depot.hpp"
#include "app/facturation/emecef_service.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::facturation {

namespace {

// Commits what is pending, so that no transaction (and on SQLite no write lock) is held while
// the service is called.
void valider_avant_appel(db::Connexion& c) {
  if (c.en_transaction()) c.valider();
}

// Writes the document's current state in a transaction of its own, committed; then reopens a
// transaction when the caller had one.
void enregistrer(db::Connexion& c, const db::Portee& p, const Facture& f, bool rouvrir) {
  if (!c.en_transaction()) c.commencer();
  db::mettre_a_jour(c, p, f);
  c.valider();
  if (rouvrir) c.commencer();
}

std::unique_ptr<EMCeFClient> client_pour(const AccesEmecef& acces, const FabriqueClient& fabrique) {
  if (!acces.jeton || acces.jeton->empty() || acces.ifu.empty())
    throw EmcefValidationError("IFU et/ou jeton e-MECeF non configurés dans les Paramètres de facturation.");
  return fabrique(*acces.jeton, acces.mode == "production");
}

std::unique_ptr<EMCeFClient> client_pour(const ParametresFacturation& parametres, const FabriqueClient& fabrique) {
  return client_pour(acces_enregistre(parametres), fabrique);
}

std::optional<std::string> texte(const nlohmann::json& r, const char* cle) {
  if (!r.is_object() || !r.contains(cle) || r[cle].is_null()) return std::nullopt;
  return r[cle].is_string() ? r[cle].get<std::string>() : r[cle].dump();
}

void recopier_confirmation(Facture& f, const nlohmann::json& r) {
  f.emecef_statut = "confirmee";
  f.emecef_code_dgi = texte(r, "codeMECeFDGI");
  f.emecef_qrcode = texte(r, "qrCode");
  f.emecef_counters = texte(r, "counters");
  f.emecef_nim = texte(r, "nim");
  f.emecef_datetime_dgi = texte(r, "dateTime");
}

std::string sans_tirets(std::string s) {
  std::string r;
  for (char ch : s)
    if (ch != '-') r += ch;
  auto debut = r.find_first_not_of(" \t\r\n");
  auto fin = r.find_last_not_of(" \t\r\n");
  return debut == std::string::npos ? "" : r.substr(debut, fin - debut + 1);
}

}  // namespace

FabriqueClient fabrique_par_defaut() {
  return [](const std::string& jeton, bool production) { return std::make_unique<EMCeFClient>(jeton, production); };
}

void emettre_facture_normalisee(db::Connexion& c, const db::Portee& p, Facture& facture,
                                const ParametresFacturation& parametres, const Operateur& operateur,
                                const FabriqueClient& fabrique) {
  auto lignes = lignes_de_facture(c, p, facture.id);
  std::optional<Facture> origine;
  if (facture.facture_origine_id) origine = db::charger<Facture>(c, p, *facture.facture_origine_id);
  valider_facture_avant_emission(facture, lignes, origine);
  auto client = client_pour(parametres, fabrique);
  auto items = construire_items(lignes, [&](int64_t id) { return db::charger<GroupeFiscal>(c, p, id); });
  std::optional<std::string> reference;
  const auto type = facture.type_emcef.value_or("");
  if (type == "FA" || type == "EA") reference = sans_tirets(origine ? origine->emecef_code_dgi.value_or("") : "");
  std::optional<ClientEmecef> destinataire;
  if (!facture.client_nom.empty())
    destinataire = ClientEmecef{facture.client_ifu.value_or(""), facture.client_nom, facture.client_contact.value_or(""),
                                facture.client_adresse.value_or("")};
  std::vector<PaiementEmecef> paiements;
  if (facture.emecef_moyen_paiement_id) {
    if (auto moyen = db::charger<EmcefPaymentType>(c, db::Portee::sans_filtre("moyens de paiement e-MECeF communs"),
                                                   *facture.emecef_moyen_paiement_id))
      paiements.push_back({moyen->code_api, static_cast<long long>(std::nearbyint(
                                                static_cast<double>(facture.net_a_payer.centimes()) / 100.0))});
  }
  auto corps = build_invoice_payload(parametres.emecef_identifiant_contribuable.value_or(""), type, items,
                                     operateur.nom_complet, destinataire, paiements, facture.emecef_aib_code, reference,
                                     operateur.id ? std::to_string(*operateur.id) : "");
  const long long total_local = calculer_total_local(facture, lignes);
  const bool rouvrir = c.en_transaction();

  // Phase 1: creation. The document is committed in its sending state first, waiting without an
  // identifier: that claims it, so that a normalisation asked meanwhile is refused instead of
  // creating the invoice a second time at the service.
  const auto statut_avant_envoi = facture.emecef_statut;
  facture.emecef_statut = "en_attente";
  facture.emecef_uid.reset();
  db::mettre_a_jour(c, p, facture);
  valider_avant_appel(c);
  nlohmann::json creation;
  try {
    creation = client->create_invoice(corps);
  } catch (const EMCeFNetworkError&) {
    facture.emecef_statut = "echec_reseau";
    facture.emecef_uid.reset();
    facture.emecef_mode_utilise = parametres.emecef_mode;
    enregistrer(c, p, facture, rouvrir);
    return;
  } catch (const EMCeFError& e) {
    // A refusal is no outage: the same request would be refused again.
    facture.emecef_statut = "refusee";
    facture.emecef_erreur_message = raisons_du_refus(e);
    enregistrer(c, p, facture, rouvrir);
    throw;
  } catch (...) {
    // An unforeseen failure gives the document back as it was, so that it is not left claimed.
    facture.emecef_statut = statut_avant_envoi;
    enregistrer(c, p, facture, rouvrir);
    throw;
  }
  auto uid = texte(creation, "uid");
  if (!uid || !uid_valide(*uid)) {
    // An answer without a usable identifier is a failure before any uid.
    facture.emecef_statut = "echec_reseau";
    facture.emecef_uid.reset();
    facture.emecef_mode_utilise = parametres.emecef_mode;
    enregistrer(c, p, facture, rouvrir);
    return;
  }
  facture.emecef_uid = uid;
  facture.emecef_statut = "en_attente";
  facture.emecef_mode_utilise = parametres.emecef_mode;
  facture.emecef_envoyee_le = maintenant_utc();
  enregistrer(c, p, facture, false);

  // Control: no tolerance, one franc is a mismatch.
  std::optional<std::string> total_dgi;
  bool egal = false;
  if (creation.contains("total") && creation["total"].is_number()) {
    total_dgi = creation["total"].dump();
    egal = std::fabs(creation["total"].get<double>() - static_cast<double>(total_local)) == 0.0;
  } else if (creation.contains("total") && !creation["total"].is_null()) {
    total_dgi = texte(creation, "total");
  }
  if (!egal) {
    try {
      client->cancel_invoice(*uid);
    } catch (const EMCeFError&) {
    } catch (const EMCeFNetworkError&) {
    }
    const auto ventilation = ventilations_du_total(
        facture, lignes, [&](int64_t id) { return db::charger<GroupeFiscal>(c, p, id); }, creation);
    facture.emecef_statut = "annulee";
    facture.emecef_erreur_message = "Écart de calcul avec la DGI — " + ventilation;
    enregistrer(c, p, facture, rouvrir);
    journal::error("emecef", "Écart de calcul e-MECeF — Facture " + std::to_string(facture.id) + " : local=" +
                                  std::to_string(total_local) + " DGI=" + total_dgi.value_or("None") + " — " +
                                  ventilation);
    throw EmcefTotalMismatchError(std::to_string(total_local), total_dgi, ventilation);
  }

  // Phase 2: confirmation, recorded as sent before it leaves.
  facture.emecef_confirmation_envoyee_le = maintenant_utc();
  enregistrer(c, p, facture, false);
  nlohmann::json securite;
  try {
    securite = client->confirm_invoice(*uid);
  } catch (const EMCeFNetworkError&) {
    if (rouvrir) c.commencer();
    throw;  // stays en_attente with its uid, committed
  } catch (const EMCeFError& e) {
    facture.emecef_statut = "refusee";
    facture.emecef_erreur_message = raisons_du_refus(e);
    enregistrer(c, p, facture, rouvrir);
    throw;
  }
  recopier_confirmation(facture, securite);
  enregistrer(c, p, facture, rouvrir);
}

void retenter_confirmation(db::Connexion& c, const db::Portee& p, Facture& facture,
                           const ParametresFacturation& parametres, const FabriqueClient& fabrique) {
  if (facture.emecef_statut != "en_attente" || !facture.emecef_uid || facture.emecef_uid->empty())
    throw EmcefValidationError("Cette facture n'est pas en attente de confirmation e-MECeF.");
  auto client = client_pour(parametres, fabrique);
  const bool rouvrir = c.en_transaction();
  const auto premiere_envoyee = facture.emecef_confirmation_envoyee_le;
  facture.emecef_confirmation_envoyee_le = maintenant_utc();
  if (!c.en_transaction()) c.commencer();
  db::mettre_a_jour(c, p, facture);
  valider_avant_appel(c);
  nlohmann::json securite;
  try {
    securite = client->confirm_invoice(*facture.emecef_uid);
  } catch (const EMCeFError& e) {
    // "20" to a confirmation asked again: the first one (or one sent before this record existed)
    // may have been normalised and counted, and the service never sends its elements twice.
    if (e.code == "20") {
      facture.emecef_statut = "a_verifier";
      facture.emecef_confirmation_envoyee_le = premiere_envoyee ? premiere_envoyee : facture.emecef_confirmation_envoyee_le;
      facture.emecef_erreur_message = raisons_du_refus(e);
      enregistrer(c, p, facture, rouvrir);
      throw EmcefAVerifierError(
          "la DGI ne reconnaît plus cette facture en attente (« " + raisons_du_refus(e) +
          " ») : la confirmation envoyée plus tôt a peut-être été enregistrée par la DGI sans que sa réponse nous "
          "parvienne. La facture est à vérifier auprès de la DGI.");
    }
    if (rouvrir) c.commencer();
    throw;
  } catch (...) {
    if (rouvrir) c.commencer();
    throw;
  }
  recopier_confirmation(facture, securite);
  enregistrer(c, p, facture, rouvrir);
}

void retenter_normalisation(db::Connexion& c, const db::Portee& p, Facture& facture,
                            const ParametresFacturation& parametres, const Operateur& operateur,
                            const FabriqueClient& fabrique) {
  if (facture.emecef_statut != "echec_reseau" || (facture.emecef_uid && !facture.emecef_uid->empty()))
    throw EmcefValidationError(
        "Cette facture n'est pas en attente de normalisation (elle a déjà un uid en cours, ou n'est pas dans un état "
        "d'échec réseau).");
  emettre_facture_normalisee(c, p, facture, parametres, operateur, fabrique);
}

namespace {

void exiger_a_verifier(const Facture& f) {
  if (f.emecef_statut != "a_verifier")
    throw EmcefValidationError("Cette facture n'est pas à vérifier auprès de la DGI.");
}

bool alphanumerique(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isalnum(ch); });
}

std::string deux(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

void saisir_elements_dgi(db::Connexion& c, const db::Portee& p, Facture& facture,
                         const ParametresFacturation& parametres, const ElementsLusDgi& e) {
  exiger_a_verifier(facture);
  std::string code;
  for (char ch : e.code)
    if (ch != '-' && ch != ' ') code += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (code.size() != 24 || !alphanumerique(code))
    throw EmcefValidationError("Code MECeF/DGI : 24 lettres ou chiffres attendus (les tirets sont facultatifs).");
  // « 4/6 FV »: the document's own counter, the taxpayer's, then the document's type.
  const auto type = facture.type_emcef.value_or("");
  const auto espace = e.counters.rfind(' ');
  const auto barre = e.counters.find('/');
  const auto chiffres = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isdigit(ch); });
  };
  if (espace == std::string::npos || barre == std::string::npos || barre > espace ||
      !chiffres(e.counters.substr(0, barre)) || !chiffres(e.counters.substr(barre + 1, espace - barre - 1)) ||
      e.counters.substr(espace + 1) != type)
    throw EmcefValidationError("Compteurs : le format attendu est « n/m " + type + " » (par exemple « 4/6 " + type +
                               " »), le type étant celui de la facture.");
  if (e.nim.size() > 20 || !alphanumerique(e.nim))
    throw EmcefValidationError("NIM : lettres et chiffres attendus (20 au plus), tel qu'imprimé par la DGI.");
  if (!e.date.ok()) throw EmcefValidationError("Date : date invalide.");
  const auto ifu = parametres.emecef_identifiant_contribuable.value_or("");
  if (ifu.empty())
    throw EmcefValidationError("IFU et/ou jeton e-MECeF non configurés dans les Paramètres de facturation.");
  const auto a = static_cast<int>(e.date.year());
  const auto mo = static_cast<unsigned>(e.date.month()), j = static_cast<unsigned>(e.date.day());
  const auto h = static_cast<unsigned>(e.heure.hours().count()), mi = static_cast<unsigned>(e.heure.minutes().count()),
             se = static_cast<unsigned>(e.heure.seconds().count());
  std::string affiche;
  for (std::size_t i = 0; i < code.size(); ++i) affiche += (i && i % 4 == 0 ? "-" : "") + std::string(1, code[i]);
  facture.emecef_code_dgi = affiche;
  facture.emecef_qrcode = "F;" + e.nim + ";" + code + ";" + ifu + ";" + std::to_string(a) + deux(mo) + deux(j) + deux(h) +
                          deux(mi) + deux(se);
  facture.emecef_counters = e.counters;
  facture.emecef_nim = e.nim;
  facture.emecef_datetime_dgi = deux(j) + "/" + deux(mo) + "/" + std::to_string(a) + " " + deux(h) + ":" + deux(mi) + ":" + deux(se);
  facture.emecef_statut = "confirmee";
  facture.emecef_erreur_message = "Éléments de sécurité saisis d'après le portail de la DGI.";
  enregistrer(c, p, facture, false);
}

void declarer_absente_dgi(db::Connexion& c, const db::Portee& p, Facture& facture) {
  exiger_a_verifier(facture);
  facture.emecef_statut = "echec_reseau";
  facture.emecef_uid.reset();
  facture.emecef_confirmation_envoyee_le.reset();
  facture.emecef_envoyee_le.reset();
  facture.emecef_erreur_message = "Déclarée absente des registres de la DGI : à normaliser de nouveau.";
  enregistrer(c, p, facture, false);
}

void nettoyer_facture_apres_echec_emecef(db::Connexion& c, const db::Portee& p, Facture& facture,
                                         bool restaurer_proforma) {
  c.annuler();
  auto relue = db::charger<Facture>(c, p, facture.id);
  if (!relue) return;
  facture = *relue;
  // A creation accepted by the service waits for its confirmation: never undone here.
  if (facture.emecef_statut == "en_attente" && facture.emecef_uid && !facture.emecef_uid->empty()) return;
  if (restaurer_proforma) {
    if (facture.type_facture == "proforma" && facture.statut == "brouillon") return;
    facture.type_facture = "proforma";
    facture.statut = "brouillon";
    facture.valide_le.reset();
    facture.type_emcef.reset();
    facture.emecef_uid.reset();
    facture.emecef_code_dgi.reset();
    facture.emecef_qrcode.reset();
    facture.emecef_counters.reset();
    facture.emecef_nim.reset();
    facture.emecef_datetime_dgi.reset();
    facture.emecef_statut = "non_applicable";
    enregistrer(c, p, facture, false);
  } else if (facture.statut == "validee" && !facture.ecriture_id) {
    facture.statut = "annulee";
    enregistrer(c, p, facture, false);
  }
}

AccesEmecef acces_enregistre(const ParametresFacturation& parametres) {
  return {parametres.emecef_token(), parametres.emecef_identifiant_contribuable.value_or(""), parametres.emecef_mode};
}

std::pair<bool, std::string> tester_connexion_emecef(const ParametresFacturation& parametres,
                                                     const FabriqueClient& fabrique) {
  return tester_connexion_emecef(acces_enregistre(parametres), fabrique);
}

std::pair<bool, std::string> tester_connexion_emecef(const AccesEmecef& acces, const FabriqueClient& fabrique) {
  try {
    client_pour(acces, fabrique)->info_status();
    return {true, ""};
  } catch (const EmcefValidationError& e) {
    return {false, e.what()};
  } catch (const EMCeFError& e) {
    return {false, e.desc.value_or("")};
  } catch (const EMCeFNetworkError& e) {
    return {false, e.what()};
  }
}

}  // namespace sorvane::facturation
