#include "app/facturation/emecef_flux.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/db/verrous.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/elements_dgi.hpp"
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

// Records the service's confirmation and the sale's posting in one transaction, committed; then
// reopens one when the caller had one. Should the posting fail, the answer is committed alone.
void enregistrer_confirmation(db::Connexion& c, const db::Portee& p, Facture& f, bool rouvrir,
                              const Comptabilisation& comptabiliser) {
  const Facture reponse = f;
  if (!c.en_transaction()) c.commencer();
  try {
    db::mettre_a_jour(c, p, f);
    if (comptabiliser) comptabiliser(f);
    c.valider();
  } catch (...) {
    c.annuler();
    f = reponse;
    enregistrer(c, p, f, rouvrir);
    journal::error("emecef", "Facture " + std::to_string(f.id) +
                                 " confirmée par la DGI, comptabilisation impossible : elle reste à comptabiliser.");
    throw;
  }
  if (rouvrir) c.commencer();
}

std::unique_ptr<EMCeFClient> client_pour(const AccesEmecef& acces, const FabriqueClient& fabrique) {
  if (!acces.jeton || acces.jeton->empty() || acces.ifu.empty())
    throw EmcefValidationError("IFU et/ou jeton e-MECeF non configurés dans les Paramètres de facturation.");
  return fabrique(*acces.jeton, configuration_de(acces));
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
  return [](const std::string& jeton, const ConfigurationEmecef& configuration) {
    return std::make_unique<EMCeFClient>(jeton, configuration);
  };
}

namespace {

// What a creation of the document sends, and what its answer is checked against.
struct Envoi {
  std::unique_ptr<EMCeFClient> client;
  JsonOrdonne corps;
  std::vector<LigneFacture> lignes;
  long long total_local = 0;
};

Envoi preparer_envoi(db::Connexion& c, const db::Portee& p, const Facture& facture,
                     const ParametresFacturation& parametres, const Operateur& operateur,
                     const FabriqueClient& fabrique) {
  Envoi e;
  e.lignes = lignes_de_facture(c, p, facture.id);
  std::optional<Facture> origine;
  if (facture.facture_origine_id) origine = db::charger<Facture>(c, p, *facture.facture_origine_id);
  valider_facture_avant_emission(facture, e.lignes, origine);
  e.client = client_pour(parametres, fabrique);
  auto items = construire_items(e.lignes, [&](int64_t id) { return db::charger<GroupeFiscal>(c, p, id); });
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
  e.corps = build_invoice_payload(parametres.emecef_identifiant_contribuable.value_or(""), type, items,
                                  operateur.nom_complet, destinataire, paiements, facture.emecef_aib_code, reference,
                                  operateur.id ? std::to_string(*operateur.id) : "");
  e.total_local = calculer_total_local(facture, e.lignes);
  return e;
}

// Phase 2: the confirmation of a uid committed, recorded as sent before it leaves.
void confirmer(db::Connexion& c, const db::Portee& p, Facture& facture, EMCeFClient& client, bool rouvrir,
               const Comptabilisation& comptabiliser) {
  facture.emecef_confirmation_envoyee_le = maintenant_utc();
  if (!facture.emecef_premiere_confirmation_le)
    facture.emecef_premiere_confirmation_le = facture.emecef_confirmation_envoyee_le;
  enregistrer(c, p, facture, false);
  nlohmann::json securite;
  try {
    securite = client.confirm_invoice(*facture.emecef_uid);
  } catch (const EMCeFNetworkError&) {
    if (rouvrir) c.commencer();
    throw;  // stays en_attente with its uid, committed
  } catch (const EMCeFError& e) {
    facture.emecef_statut = "refusee";
    facture.emecef_erreur_message = refus_a_enregistrer(e);
    enregistrer(c, p, facture, rouvrir);
    throw;
  }
  recopier_confirmation(facture, securite);
  enregistrer_confirmation(c, p, facture, rouvrir, comptabiliser);
}

// The request the service stores for a pending uid is the document's when everything that
// identifies the sale is the same: type, taxpayer, articles, client, payment, AIB and origin
// reference. The operator is left out: another user may be the one asking now.
bool meme_demande(const nlohmann::json& stockee, const JsonOrdonne& notre) {
  if (!stockee.is_object()) return false;
  const auto nous = nlohmann::json::parse(notre.dump());
  for (const char* cle : {"ifu", "type", "items", "client", "payment", "aib", "reference"}) {
    const bool chez_eux = stockee.contains(cle) && !stockee[cle].is_null();
    const bool chez_nous = nous.contains(cle) && !nous[cle].is_null();
    if (chez_eux != chez_nous) return false;
    if (chez_nous && stockee[cle] != nous[cle]) return false;
  }
  return true;
}

// A time of the service ("AAAA-MM-JJThh:mm:ss", its own clock and zone): only differences of
// two of them are used.
std::optional<std::chrono::sys_seconds> instant_du_service(const nlohmann::json& o, const char* cle) {
  const auto t = texte(o, cle);
  int a = 0, mo = 0, j = 0, h = 0, mi = 0, se = 0;
  if (!t || std::sscanf(t->c_str(), "%d-%d-%dT%d:%d:%d", &a, &mo, &j, &h, &mi, &se) != 6) return std::nullopt;
  const std::chrono::year_month_day jour{std::chrono::year{a}, std::chrono::month(static_cast<unsigned>(mo)),
                                         std::chrono::day(static_cast<unsigned>(j))};
  if (!jour.ok()) return std::nullopt;
  return std::chrono::sys_days(jour) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se);
}

// The uid of the service's pending invoice made from this document's request by the creation
// sent at `envoyee`, if any; `avant_appel` runs before each call. Two sales alike (the same article to the same walk-in client)
// may both wait there: the one received when this document's creation went out is chosen, its
// age read on the service's own clock. Throws EMCeFNetworkError when the service cannot be
// read: nothing may be created meanwhile.
std::optional<std::string> creation_deja_recue(EMCeFClient& client, const JsonOrdonne& corps, db::Horodatage envoyee,
                                               std::chrono::seconds delai, const std::function<void()>& avant_appel) {
  avant_appel();
  const auto etat = client.status();
  const auto anciennete = std::chrono::duration_cast<std::chrono::seconds>(maintenant_utc() - envoyee);
  if (!etat.is_object() || !etat.contains("pendingRequestsList") || !etat["pendingRequestsList"].is_array())
    throw EMCeFNetworkError("la liste des factures en attente à la DGI est illisible");
  const auto heure_service = instant_du_service(etat, "serverDateTime");
  constexpr auto jeu = std::chrono::seconds(2);  // seconds rounded on both sides, the call's latency
  std::optional<std::string> retenue;
  std::optional<std::chrono::seconds> ecart_retenu;
  // The service keeps about ten pending invoices at most: the list is short, each is read once.
  for (const auto& attente : etat["pendingRequestsList"]) {
    auto uid = texte(attente, "uid");
    if (!uid || !uid_valide(*uid)) continue;
    std::optional<std::chrono::seconds> ecart;
    if (auto recue = instant_du_service(attente, "date"); recue && heure_service) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(*heure_service - *recue);
      // Received after the claim was made and before its call ended.
      if (age > anciennete + jeu || age < anciennete - delai - jeu) continue;
      ecart = std::chrono::abs(anciennete - age);
    }
    nlohmann::json demande;
    try {
      avant_appel();
      demande = client.get_pending_invoice(*uid);
    } catch (const EMCeFError&) {
      continue;  // finalised or expired since the list was read: not waiting any more
    }
    if (!meme_demande(demande, corps)) continue;
    if (!retenue || (ecart && (!ecart_retenu || *ecart < *ecart_retenu))) {
      retenue = uid;
      ecart_retenu = ecart;
    }
  }
  return retenue;
}

// Longer than any normalisation holds its claim: the client bounds its call by `delai`, and the
// margin covers writing the outcome, a busy database included.
std::chrono::seconds duree_de_reclamation(std::chrono::seconds delai) { return delai + std::chrono::seconds(10); }

std::chrono::seconds delai_du_client() {
  return std::chrono::seconds(ConfigurationEmecef::depuis_environnement(false).timeout);
}

// The document is committed waiting without an identifier, with the time of the call about to
// leave: that claims it, so that a normalisation asked meanwhile is refused instead of creating
// the invoice a second time at the service. Made again before each call, so that a claim in use
// never looks abandoned.
void reclamer(db::Connexion& c, const db::Portee& p, Facture& facture) {
  facture.emecef_statut = "en_attente";
  facture.emecef_uid.reset();
  facture.emecef_envoyee_le = maintenant_utc();
  if (!c.en_transaction()) c.commencer();
  db::mettre_a_jour(c, p, facture);
  valider_avant_appel(c);
}

// The NIM of the e-MCF in a status answer, or none (absent, or not letters and digits).
std::optional<std::string> nim_du_statut(const nlohmann::json& statut) {
  auto nim = texte(statut, "nim");
  if (!nim || nim->empty() || nim->size() > 20 ||
      !std::all_of(nim->begin(), nim->end(), [](unsigned char ch) { return std::isalnum(ch); }))
    return std::nullopt;
  return nim;
}

// At the first normalisation of a société, the NIM of its e-MCF is read from the service's
// status and kept in the settings: the security elements typed from the DGI's portal are checked
// against it. A status that cannot be read leaves it to the next normalisation; the sale does
// not wait for it. Called with no transaction open; the write joins the next commit.
void apprendre_nim(db::Connexion& c, const db::Portee& p, const ParametresFacturation& parametres, EMCeFClient& client) {
  std::optional<std::string> nim;
  try {
    nim = nim_du_statut(client.info_status());
  } catch (const EMCeFError&) {
  } catch (const EMCeFNetworkError&) {
  } catch (const std::exception& e) {
    journal::warning("emecef", std::string("Statut du service illisible, NIM non relevé — ") + e.what());
  }
  if (!nim) return;
  auto copie = parametres;
  c.commencer();
  retenir_nim_emecef(c, p, copie, *nim);
}

// Cancels the pending creation of `facture` at the service: none when it is cancelled or no
// longer waits there ("20": finalised or expired; never confirmed by us, so not normalised),
// else why not, in French, logged. Called with no transaction open.
std::optional<std::string> annuler_a_la_dgi(EMCeFClient& client, const Facture& facture) {
  try {
    client.cancel_invoice(*facture.emecef_uid);
    return std::nullopt;
  } catch (const EMCeFError& e) {
    if (e.code == "20") return std::nullopt;
    journal::error("emecef", "Annulation de la facture " + std::to_string(facture.id) + " refusée par la DGI — " + e.what());
    return "la DGI a refusé l'annulation (« " + raisons_du_refus(e) + " »)";
  } catch (const EMCeFNetworkError& e) {
    journal::error("emecef", "Annulation de la facture " + std::to_string(facture.id) + " sans réponse de la DGI — " +
                                 e.what());
    return std::string("la DGI n'a pas répondu à la demande d'annulation");
  }
}

// Phase 1, the creation, on a document claimed; `statut_avant_envoi`: its state before the claim.
void creer_puis_confirmer(db::Connexion& c, const db::Portee& p, Facture& facture,
                          const ParametresFacturation& parametres, Envoi& envoi, bool rouvrir,
                          std::string statut_avant_envoi, const Comptabilisation& comptabiliser) {
  reclamer(c, p, facture);
  if (!parametres.emecef_nim || parametres.emecef_nim->empty()) {
    apprendre_nim(c, p, parametres, *envoi.client);
    // Claimed again, the NIM with it: the status call took time, and a claim in use never looks
    // abandoned.
    reclamer(c, p, facture);
  }
  nlohmann::json creation;
  try {
    creation = envoi.client->create_invoice(envoi.corps);
  } catch (const EMCeFNetworkError&) {
    facture.emecef_statut = "echec_reseau";
    facture.emecef_uid.reset();
    facture.emecef_mode_utilise = parametres.emecef_mode;
    // No answer this time: the service's earlier reason no longer stands.
    if (facture.emecef_erreur_message && facture.emecef_erreur_message->rfind(PREFIXE_TROP_EN_ATTENTE, 0) == 0)
      facture.emecef_erreur_message.reset();
    enregistrer(c, p, facture, rouvrir);
    return;
  } catch (const EMCeFError& e) {
    if (e.code == "1") {
      // The service is full of pending invoices: a passing state of the service, not a refusal of
      // this sale, which stays issued and waits to be normalised once the pending ones are finished.
      facture.emecef_statut = "echec_reseau";
      facture.emecef_uid.reset();
      facture.emecef_envoyee_le.reset();
      facture.emecef_mode_utilise = parametres.emecef_mode;
      facture.emecef_erreur_message = std::string(PREFIXE_TROP_EN_ATTENTE) + raisons_du_refus(e);
      enregistrer(c, p, facture, rouvrir);
      return;
    }
    // A refusal is no outage: the same request would be refused again.
    facture.emecef_statut = "refusee";
    facture.emecef_erreur_message = refus_a_enregistrer(e);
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
  facture.emecef_confirmation_envoyee_le.reset();
  facture.emecef_premiere_confirmation_le.reset();
  enregistrer(c, p, facture, false);

  // Control: no tolerance, one franc is a mismatch.
  std::optional<std::string> total_dgi;
  bool egal = false;
  if (creation.contains("total") && creation["total"].is_number()) {
    total_dgi = creation["total"].dump();
    egal = std::fabs(creation["total"].get<double>() - static_cast<double>(envoi.total_local)) == 0.0;
  } else if (creation.contains("total") && !creation["total"].is_null()) {
    total_dgi = texte(creation, "total");
  }
  if (!egal) {
    const auto ventilation = ventilations_du_total(
        facture, envoi.lignes, [&](int64_t id) { return db::charger<GroupeFiscal>(c, p, id); }, creation);
    journal::error("emecef", "Écart de calcul e-MECeF — Facture " + std::to_string(facture.id) + " : local=" +
                                  std::to_string(envoi.total_local) + " DGI=" + total_dgi.value_or("None") + " — " +
                                  ventilation);
    const auto echec = annuler_a_la_dgi(*envoi.client, facture);
    facture.emecef_statut = echec ? "a_verifier" : "annulee";
    facture.emecef_erreur_message =
        (echec ? std::string(PREFIXE_ANNULATION_ECHOUEE) + *echec + " — " : std::string()) +
        "Écart de calcul avec la DGI — " + ventilation;
    enregistrer(c, p, facture, rouvrir);
    throw EmcefTotalMismatchError(std::to_string(envoi.total_local), total_dgi, ventilation, echec);
  }
  confirmer(c, p, facture, *envoi.client, rouvrir, comptabiliser);
}

}  // namespace

void emettre_facture_normalisee(db::Connexion& c, const db::Portee& p, Facture& facture,
                                const ParametresFacturation& parametres, const Operateur& operateur,
                                const FabriqueClient& fabrique, const Comptabilisation& comptabiliser) {
  auto envoi = preparer_envoi(c, p, facture, parametres, operateur, fabrique);
  creer_puis_confirmer(c, p, facture, parametres, envoi, c.en_transaction(), facture.emecef_statut, comptabiliser);
}

void retenter_confirmation(db::Connexion& c, const db::Portee& p, Facture& facture,
                           const ParametresFacturation& parametres, const FabriqueClient& fabrique,
                           const Comptabilisation& comptabiliser) {
  if (facture.emecef_statut != "en_attente" || !facture.emecef_uid || facture.emecef_uid->empty())
    throw EmcefValidationError("Cette facture n'est pas en attente de confirmation e-MECeF.");
  auto client = client_pour(parametres, fabrique);
  const bool rouvrir = c.en_transaction();
  const auto premiere_envoyee = facture.emecef_confirmation_envoyee_le;
  facture.emecef_confirmation_envoyee_le = maintenant_utc();
  if (!facture.emecef_premiere_confirmation_le)
    facture.emecef_premiere_confirmation_le = premiere_envoyee ? premiere_envoyee : facture.emecef_confirmation_envoyee_le;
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
  enregistrer_confirmation(c, p, facture, rouvrir, comptabiliser);
}

void retenter_normalisation(db::Connexion& c, const db::Portee& p, Facture& facture,
                            const ParametresFacturation& parametres, const Operateur& operateur,
                            const FabriqueClient& fabrique, const Comptabilisation& comptabiliser) {
  if (facture.emecef_statut != "echec_reseau" || (facture.emecef_uid && !facture.emecef_uid->empty()))
    throw EmcefValidationError(
        "Cette facture n'est pas en attente de normalisation (elle a déjà un uid en cours, ou n'est pas dans un état "
        "d'échec réseau).");
  auto envoi = preparer_envoi(c, p, facture, parametres, operateur, fabrique);
  const bool rouvrir = c.en_transaction();
  const auto statut_avant_envoi = facture.emecef_statut;
  const auto precedente = facture.emecef_envoyee_le;
  if (precedente) {
    // An earlier creation went out and its answer was never read: the service may hold it. The
    // document is claimed while the service is read, and keeps the time of that creation when
    // it is given back.
    const auto rendre = [&] {
      facture.emecef_statut = statut_avant_envoi;
      facture.emecef_envoyee_le = precedente;
      enregistrer(c, p, facture, rouvrir);
    };
    std::optional<std::string> recue;
    try {
      recue = creation_deja_recue(*envoi.client, envoi.corps, *precedente, delai_du_client(),
                                  [&] { reclamer(c, p, facture); });
    } catch (const EMCeFNetworkError&) {
      rendre();
      return;  // still `echec_reseau`: the next click asks again
    } catch (...) {
      rendre();
      throw;
    }
    if (recue) {
      // Its answer, with the service's total, was lost: the request it stores is ours, so
      // confirming it finishes the normalisation begun then.
      facture.emecef_uid = recue;
      facture.emecef_statut = "en_attente";
      facture.emecef_mode_utilise = parametres.emecef_mode;
      facture.emecef_envoyee_le = precedente;
      facture.emecef_confirmation_envoyee_le.reset();
      facture.emecef_premiere_confirmation_le.reset();
      enregistrer(c, p, facture, false);
      confirmer(c, p, facture, *envoi.client, rouvrir, comptabiliser);
      return;
    }
  }
  creer_puis_confirmer(c, p, facture, parametres, envoi, rouvrir, statut_avant_envoi, comptabiliser);
}

bool bloquee_par_les_attentes(const Facture& facture) {
  return facture.emecef_statut == "echec_reseau" && (!facture.emecef_uid || facture.emecef_uid->empty()) &&
         facture.emecef_erreur_message && facture.emecef_erreur_message->rfind(PREFIXE_TROP_EN_ATTENTE, 0) == 0;
}

std::vector<AttenteDgi> attentes_dgi(const ParametresFacturation& parametres, const FabriqueClient& fabrique) {
  const auto etat = client_pour(parametres, fabrique)->status();
  if (!etat.is_object() || !etat.contains("pendingRequestsList") || !etat["pendingRequestsList"].is_array())
    throw EMCeFNetworkError("la liste des factures en attente à la DGI est illisible");
  std::vector<AttenteDgi> r;
  for (const auto& a : etat["pendingRequestsList"]) {
    auto uid = texte(a, "uid");
    if (!uid || !uid_valide(*uid)) continue;
    r.push_back({*uid, texte(a, "date").value_or("")});
  }
  return r;
}

bool attente_a_confirmer(const Facture& facture) {
  return facture.statut == "validee" && facture.emecef_statut == "en_attente" && facture.emecef_uid &&
         !facture.emecef_uid->empty();
}

void annuler_attente_dgi(db::Connexion& c, const db::Portee& p, Facture& facture, const ParametresFacturation& parametres,
                         const FabriqueClient& fabrique) {
  if (!facture.emecef_uid || facture.emecef_uid->empty() || attente_a_confirmer(facture))
    throw EmcefValidationError("Cette demande en attente à la DGI n'est pas à annuler.");
  auto client = client_pour(parametres, fabrique);
  const bool rouvrir = c.en_transaction();
  valider_avant_appel(c);
  try {
    client->cancel_invoice(*facture.emecef_uid);
  } catch (const EMCeFError& e) {
    // "20": finalised or expired meanwhile, nothing waits any more.
    if (e.code != "20") {
      if (rouvrir) c.commencer();
      throw;
    }
  } catch (...) {
    if (rouvrir) c.commencer();
    throw;
  }
  if (facture.emecef_statut == "en_attente" || annulation_a_reessayer(facture)) facture.emecef_statut = "annulee";
  enregistrer(c, p, facture, rouvrir);
}

bool annulation_a_reessayer(const Facture& facture) {
  return facture.emecef_statut == "a_verifier" && facture.emecef_uid && !facture.emecef_uid->empty() &&
         !facture.emecef_confirmation_envoyee_le && facture.emecef_erreur_message &&
         facture.emecef_erreur_message->rfind(PREFIXE_ANNULATION_ECHOUEE, 0) == 0;
}

void retenter_annulation(db::Connexion& c, const db::Portee& p, Facture& facture, const ParametresFacturation& parametres,
                         const FabriqueClient& fabrique) {
  if (!annulation_a_reessayer(facture))
    throw EmcefValidationError("Cette facture n'a pas d'annulation à réessayer auprès de la DGI.");
  auto client = client_pour(parametres, fabrique);
  const bool rouvrir = c.en_transaction();
  valider_avant_appel(c);
  const auto echec = annuler_a_la_dgi(*client, facture);
  // The two breakdowns of the mismatch, kept after the reason of the failure.
  const auto ecart = facture.emecef_erreur_message->find("Écart de calcul");
  const auto ventilation = ecart == std::string::npos ? std::string() : facture.emecef_erreur_message->substr(ecart);
  if (echec) {
    facture.emecef_erreur_message =
        std::string(PREFIXE_ANNULATION_ECHOUEE) + *echec + (ventilation.empty() ? "" : " — " + ventilation);
    enregistrer(c, p, facture, rouvrir);
    throw EmcefValidationError("L'annulation à la DGI a de nouveau échoué : " + *echec +
                               ". La facture reste à vérifier ; réessayez plus tard.");
  }
  facture.emecef_statut = "annulee";
  facture.emecef_erreur_message = ventilation.empty() ? std::string("Annulée à la DGI.") : ventilation;
  // Issued and never posted: the document goes with its cancellation, as after a mismatch.
  if (facture.statut == "validee" && !facture.ecriture_id) facture.statut = "annulee";
  enregistrer(c, p, facture, rouvrir);
}

bool reclamation_abandonnee(const Facture& facture, db::Horodatage maintenant) {
  if (facture.emecef_statut != "en_attente" || (facture.emecef_uid && !facture.emecef_uid->empty())) return false;
  if (!facture.emecef_envoyee_le) return true;
  return maintenant - *facture.emecef_envoyee_le > duree_de_reclamation(delai_du_client());
}

bool liberer_reclamation_abandonnee(db::Connexion& c, const db::Portee& p, Facture& facture) {
  if (!reclamation_abandonnee(facture, maintenant_utc())) return false;
  facture.emecef_statut = "echec_reseau";
  facture.emecef_uid.reset();
  enregistrer(c, p, facture, false);
  return true;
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
                         const ParametresFacturation& parametres, const ElementsLusDgi& e,
                         const Comptabilisation& comptabiliser) {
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
  if (!e.total) throw EmcefValidationError("Total TTC : le total de la ligne du portail de la DGI est obligatoire.");
  if (!e.tva) throw EmcefValidationError("TVA : la TVA de la ligne du portail de la DGI est obligatoire.");
  const auto ifu = parametres.emecef_identifiant_contribuable.value_or("");
  if (ifu.empty())
    throw EmcefValidationError("IFU et/ou jeton e-MECeF non configurés dans les Paramètres de facturation.");
  // Under the société's lock, so that two invoices completed at once cannot both take one code or
  // one counter; the unique index of the codes stands behind it.
  verrous::verrouiller_jusqu_au_commit(c, "elements_dgi", {facture.societe_id});
  if (auto controle = verifier_elements_dgi(c, p, facture, parametres, e); !controle.ok)
    throw EmcefValidationError(controle.message);
  const Facture avant = facture;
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
  facture.emecef_total_dgi = e.total;
  facture.emecef_tva_dgi = e.tva;
  facture.emecef_aib_dgi = e.aib.value_or(Montant{});
  facture.emecef_statut = "confirmee";
  facture.emecef_erreur_message = "Éléments de sécurité saisis d'après le portail de la DGI.";
  try {
    enregistrer_confirmation(c, p, facture, false, comptabiliser);
  } catch (const db::ErreurBase& erreur) {
    if (!erreur.violation_unicite()) throw;
    if (c.en_transaction()) c.annuler();
    facture = avant;
    throw EmcefValidationError("Code MECeF/DGI : ce code vient d'être enregistré pour une autre facture de cette société ; "
                               "la DGI en donne un à chaque facture normalisée.");
  }
}

void declarer_absente_dgi(db::Connexion& c, const db::Portee& p, Facture& facture) {
  exiger_a_verifier(facture);
  facture.emecef_statut = "echec_reseau";
  facture.emecef_uid.reset();
  facture.emecef_confirmation_envoyee_le.reset();
  facture.emecef_premiere_confirmation_le.reset();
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
  // A creation accepted by the service waits for its confirmation, or for a cancellation that
  // failed: never undone here.
  if ((facture.emecef_statut == "en_attente" || facture.emecef_statut == "a_verifier") && facture.emecef_uid &&
      !facture.emecef_uid->empty())
    return;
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
  return {parametres.emecef_token(), parametres.emecef_identifiant_contribuable.value_or(""), parametres.emecef_mode,
          parametres.emecef_url(parametres.emecef_mode == "production")};
}

ConfigurationEmecef configuration_de(const AccesEmecef& acces) {
  auto c = ConfigurationEmecef::pour(acces.mode == "production", acces.adresse);
  if (!c.variable.empty()) return c;  // the operator's: checked, and said, by the client
  if (!c.renseignee()) throw EmcefValidationError(ADRESSE_NON_RENSEIGNEE);
  if (!lire_adresse_emecef(*c.adresse, "adresse").erreur.empty()) throw EmcefValidationError(ADRESSE_INCORRECTE);
  return c;
}

EssaiConnexion tester_connexion_emecef(const ParametresFacturation& parametres, const FabriqueClient& fabrique) {
  return tester_connexion_emecef(acces_enregistre(parametres), fabrique);
}

namespace {

// « HTTP 200 ; e-MCF TS01000001 ; jeton valide jusqu'au 2027-12-31T10:00:00 »: what the status said.
std::string compte_rendu_du_statut(int statut_http, const nlohmann::json& statut, const std::optional<std::string>& nim) {
  std::string r = "HTTP " + std::to_string(statut_http);
  if (nim) r += " ; e-MCF " + *nim;
  if (auto valide = texte(statut, "tokenValid"); valide && !valide->empty()) r += " ; jeton valide jusqu'au " + *valide;
  return r;
}

}  // namespace

EssaiConnexion tester_connexion_emecef(const AccesEmecef& acces, const FabriqueClient& fabrique,
                                       std::optional<std::string>* nim) {
  EssaiConnexion r;
  try {
    auto client = client_pour(acces, fabrique);
    r.adresse = client->base_url();
    const auto statut = client->info_status();
    const auto lu = nim_du_statut(statut);
    if (nim) *nim = lu;
    r.ok = true;
    r.compte_rendu = compte_rendu_du_statut(client->dernier_statut(), statut, lu);
  } catch (const EmcefValidationError& e) {
    r.compte_rendu = e.what();
  } catch (const EMCeFError& e) {
    r.compte_rendu = "refus du service : " + raisons_du_refus(e);
  } catch (const EMCeFNetworkError& e) {
    r.compte_rendu = e.what();
  }
  return r;
}

}  // namespace sorvane::facturation
