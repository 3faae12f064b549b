// The entry of a draft payslip through its page's script (the JSON editing interface: lines,
// additional lines, ceiling, reliefs, overtime, leave, footer) and its validation into journal PAI.
#include <cmath>
#include <cstdio>

#include "app/db/verrous.hpp"
#include "app/paie/bulletins.hpp"
#include "app/paie/exports.hpp"
#include "app/paie/stockage.hpp"
#include "app/routes/paie_vues.hpp"

namespace sorvane::routes::paie_pages {

using namespace std::chrono;
using namespace sorvane::paie;
using nlohmann::json;

namespace {

// ------------------------------------------------------------------ editing API

web::Reponse refus_api(const std::string& message) { return web::Reponse::json({{"erreur", message}}, 400); }

// The body of an API call: a JSON object (an empty body counts as {}).
json corps_api(web::Contexte& ctx) {
  if (sans_blancs(ctx.req.corps).empty()) return json::object();
  auto j = json::parse(ctx.req.corps, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw SaisieInvalide("Le corps de la requête doit être un objet JSON.");
  return j;
}

json ligne_api(const LignePaie& l) {
  auto j = ligne_en_json(l);
  return {{"id", j["id"]}, {"libelle", j["libelle"]}, {"quantite", j["quantite"]}, {"taux_horaire", j["taux_horaire"]},
          {"montant", j["montant"]}, {"sens", j["sens"]}, {"est_conge", j["est_conge"]}, {"jours_conge", j["jours_conge"]}};
}
json allegement_api(const LignePaie& l) {
  return {{"id", l.id}, {"libelle", l.libelle}, {"montant", Decimal::depuis_montant(l.montant).en_double()}};
}
json complementaire_api(const LignePaie& l) {
  return {{"id", l.id}, {"libelle", l.libelle}, {"montant", Decimal::depuis_montant(l.montant).en_double()}, {"sens", l.sens},
          {"montant_patronal", l.montant_patronal ? json(Decimal::depuis_montant(*l.montant_patronal).en_double()) : json(nullptr)}};
}

json conges_api(const CompteurConges& k) {
  auto j = k.en_json();
  return {{"jours_reportes", j["jours_reportes"]}, {"acquis", j["jours_acquis"]}, {"pris", j["jours_pris"]}, {"solde", j["solde"]}};
}

// `sens` of a body: "gain" when absent or empty; only "gain" and "retenue" are accepted.
std::string sens_saisi(const json& corps) {
  auto v = corps.value("sens", json(nullptr));
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return "gain";
  if (v == "gain" || v == "retenue") return v.get<std::string>();
  throw SaisieInvalide("Le sens de la ligne doit être « gain » ou « retenue ».");
}

std::optional<int64_t> identifiant_ligne(const json& corps) {
  auto v = corps.value("id", json(nullptr));
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return std::nullopt;
  const std::string message = "L'identifiant de ligne est invalide.";
  std::optional<int64_t> n;
  if (v.is_number_integer()) n = v.get<int64_t>();
  else if (v.is_number_float()) {
    double x = v.get<double>();
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9e15) n = static_cast<int64_t>(x);
  } else if (v.is_string()) {
    n = entier_texte(sans_blancs(v.get<std::string>()));
  }
  if (!n || *n <= 0) throw SaisieInvalide(message);
  return n;
}

LignePaie ligne_du_bulletin_ou_404(db::Connexion& c, const db::Portee& p, const BulletinPaie& b, int64_t id) {
  auto l = db::charger<LignePaie>(c, p, id);
  if (!l || l->bulletin_id != b.id) web::abort(404);
  return *l;
}

int prochain_ordre(db::Connexion& c, const db::Portee& p, const BulletinPaie& b) {
  return static_cast<int>(lignes_du_bulletin(c, p, b.id).size()) + 1;
}

// Recomputes the payslip and stores its totals: {totaux, erreur} where a missing setting gives
// totaux null. Commits in both cases (the caller's writes stay).
json recalculer_et_valider(db::Connexion& c, const db::Portee& p, BulletinPaie& b) {
  json r;
  try {
    r["totaux"] = recalculer_bulletin(c, p, b);
    r["erreur"] = nullptr;
  } catch (const ParametragePaieIncomplet& e) {
    r["totaux"] = nullptr;
    r["erreur"] = e.what();
  }
  c.valider();
  return r;
}

// Runs a writing API view on a draft: lookup, draft guard, transaction; bad input is a 400
// refusal with nothing written.
template <class F>
web::Reponse api_brouillon(web::Contexte& ctx, F&& travail) {
  auto b = bulletin_ou_404(ctx);
  if (!b.est_modifiable()) return refus_api("Ce bulletin est validé, il n'est plus modifiable.");
  auto& c = ctx.societe();
  const auto p = portee(b.societe_id);
  try {
    auto corps = corps_api(ctx);
    c.commencer();
    auto relu = db::charger<BulletinPaie>(c, p, b.id);
    if (!relu || !relu->est_modifiable()) {
      c.annuler();
      return refus_api("Ce bulletin est validé, il n'est plus modifiable.");
    }
    return travail(c, p, *relu, corps);
  } catch (const SaisieInvalide& e) {
    c.annuler();
    return refus_api(e.what());
  } catch (const ErreurConge& e) {
    c.annuler();
    return refus_api(e.what());
  }
}

web::Reponse api_etat_bulletin(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto& c = ctx.societe();
  const auto p = portee(b.societe_id);
  auto lignes = lignes_du_bulletin(c, p, b.id);
  json libres = json::array(), allegements = json::array(), complementaires = json::array();
  for (const auto& l : lignes) {
    if (l.est_allegement.value_or(false)) allegements.push_back(allegement_api(l));
    if (l.est_complementaire.value_or(false)) complementaires.push_back(complementaire_api(l));
    if (!l.est_allegement.value_or(false) && !l.est_complementaire.value_or(false)) libres.push_back(ligne_api(l));
  }
  json totaux = nullptr, erreur = nullptr;
  try {
    if (b.est_modifiable()) {
      c.commencer();
      totaux = recalculer_bulletin(c, p, b);
      c.valider();
    } else {
      // A validated payslip is shown with the figures it was validated with, never rewritten.
      auto copie = b;
      totaux = figures_bulletin(c, p, copie, lignes, resolveur(c, p));
    }
  } catch (const ParametragePaieIncomplet& e) {
    c.annuler();
    erreur = e.what();
  }
  auto conges = compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin);
  json r = {{"lignes", libres},
            {"allegements", allegements},
            {"complementaires", complementaires},
            {"totaux", totaux},
            {"erreur", erreur},
            {"modifiable", b.est_modifiable()},
            {"applique_plafond_ss", b.applique_plafond_ss.value_or(false)},
            {"abattement_irpp", Decimal::depuis_montant(b.abattement_irpp.value_or(Montant{})).en_double()},
            {"divers_a_payer", Decimal::depuis_montant(b.divers_a_payer.value_or(Montant{})).en_double()},
            {"divers_libelle", b.divers_libelle.value_or("")},
            {"mode_paiement", b.mode_paiement.value_or("")},
            {"date_paiement", b.date_paiement ? db::date_vers_texte(*b.date_paiement) : ""},
            {"recap_mensuel", totaux.is_null() ? json(nullptr) : totaux["recap"]},
            {"conges", conges_api(conges)}};
  auto rep = web::Reponse::json(r);
  rep.entetes.fixer("Cache-Control", "no-store");
  return rep;
}

std::string texte_2(const Decimal& v) { return v.arrondi(2, Arrondi::demi_haut).texte(); }

web::Reponse api_upsert_ligne(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto id = identifiant_ligne(corps);
    auto q = nombre_saisi(corps.value("quantite", json(nullptr)), quantite_signee(), "Quantité");
    auto t = nombre_saisi(corps.value("taux_horaire", json(nullptr)), nombres::montant(), "Taux");
    auto m = nombre_saisi(corps.value("montant", json(nullptr)), nombres::montant(true), "Montant");
    auto sens = sens_saisi(corps);
    auto libelle_v = corps.value("libelle", json(""));
    if (!libelle_v.is_string()) throw SaisieInvalide("Le libellé de la ligne doit être un texte.");
    if (q && t && !q->est_zero() && !t->est_zero())
      m = montant_calcule(*q * *t, "Montant");
    else if (q && !q->est_zero() && m && !m->est_zero() && (!t || t->est_zero()))
      t = montant_calcule(*m / *q, "Taux");
    LignePaie l;
    if (id) l = ligne_du_bulletin_ou_404(c, p, b, *id);
    else {
      l.bulletin_id = b.id;
      l.ordre = prochain_ordre(c, p, b);
    }
    auto libelle = sans_blancs(libelle_v.get<std::string>());
    l.libelle = libelle.empty() ? "Ligne" : libelle.substr(0, 300);
    l.quantite = q ? std::optional(texte_2(*q)) : std::nullopt;
    l.taux_horaire = t ? std::optional(t->en_montant()) : std::nullopt;
    l.montant = m ? m->en_montant() : Montant{};
    l.sens = sens;
    if (id) db::mettre_a_jour(c, p, l);
    else db::inserer(c, p, l);
    auto r = recalculer_et_valider(c, p, b);
    auto echo = ligne_en_json(l);
    r["id"] = l.id;
    r["ligne"] = {{"quantite", echo["quantite"]}, {"taux_horaire", echo["taux_horaire"]}, {"montant", echo["montant"]}};
    return web::Reponse::json(r);
  });
}

web::Reponse api_upsert_complementaire(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto id = identifiant_ligne(corps);
    auto m = nombre_saisi(corps.value("montant", json(nullptr)), nombres::montant(true), "Montant");
    auto mp = nombre_saisi(corps.value("montant_patronal", json(nullptr)), nombres::montant(true), "Part patronale");
    auto sens = sens_saisi(corps);
    auto libelle_v = corps.value("libelle", json(""));
    if (!libelle_v.is_string()) throw SaisieInvalide("Le libellé de la ligne doit être un texte.");
    LignePaie l;
    if (id) {
      l = ligne_du_bulletin_ou_404(c, p, b, *id);
      if (!l.est_complementaire.value_or(false)) web::abort(404);
    } else {
      l.bulletin_id = b.id;
      l.est_complementaire = true;
      l.ordre = prochain_ordre(c, p, b);
    }
    auto libelle = sans_blancs(libelle_v.get<std::string>());
    l.libelle = libelle.empty() ? "Ligne complémentaire" : libelle.substr(0, 300);
    l.montant = m ? m->en_montant() : Montant{};
    l.sens = sens;
    l.montant_patronal = mp ? std::optional(mp->en_montant()) : std::nullopt;
    if (id) db::mettre_a_jour(c, p, l);
    else db::inserer(c, p, l);
    auto r = recalculer_et_valider(c, p, b);
    r["id"] = l.id;
    r["ligne"] = complementaire_api(l);
    return web::Reponse::json(r);
  });
}

bool vrai(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

web::Reponse api_toggle_plafond(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    b.applique_plafond_ss = vrai(corps.value("applique", json(nullptr)));
    try {
      auto totaux = recalculer_bulletin(c, p, b);
      c.valider();
      return web::Reponse::json({{"totaux", totaux}, {"erreur", nullptr}});
    } catch (const ParametragePaieIncomplet& e) {
      c.annuler();
      return web::Reponse::json({{"totaux", nullptr}, {"erreur", e.what()}});
    }
  });
}

web::Reponse api_supprimer_ligne(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json&) {
    auto l = ligne_du_bulletin_ou_404(c, p, b, *ctx.arg_entier("ligne_id"));
    if (l.est_conge.value_or(false)) {
      supprimer_groupe_conge(c, p, l);
    } else {
      // A withholding of an advance deleted: the instalment is withheld again by a later payslip.
      c.executer("DELETE FROM retenues_avances WHERE ligne_id = ? AND societe_id = ?", {l.id, b.societe_id});
      db::supprimer<LignePaie>(c, p, l.id);
    }
    auto r = recalculer_et_valider(c, p, b);
    return web::Reponse::json({{"totaux", r["totaux"]}});
  });
}

web::Reponse api_maj_pied(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto a = nombre_saisi(corps.value("abattement_irpp", json(nullptr)), nombres::montant(), "Abattement IRPP");
    b.abattement_irpp = a ? a->en_montant() : Montant{};
    auto mode = corps.value("mode_paiement", json(nullptr));
    if (!mode.is_null() && !mode.is_string()) throw SaisieInvalide("Le mode de paiement doit être un texte.");
    std::string m = mode.is_string() ? sans_blancs(mode.get<std::string>()) : "";
    // Cut to 50 characters, never inside a UTF-8 sequence.
    std::size_t n = 0, i = 0;
    for (; i < m.size() && n < 50; ++i)
      if ((static_cast<unsigned char>(m[i]) & 0xC0) != 0x80) ++n;
    while (i < m.size() && (static_cast<unsigned char>(m[i]) & 0xC0) == 0x80) ++i;
    if (n == 50) m = m.substr(0, i);
    b.mode_paiement = m.empty() ? std::nullopt : std::optional(m);
    auto dp = corps.value("date_paiement", json(nullptr));
    if (!dp.is_null() && !dp.is_string()) throw SaisieInvalide("La date « Date de paiement » est invalide (format attendu AAAA-MM-JJ).");
    b.date_paiement = dp.is_string() ? date_saisie(dp.get<std::string>(), "Date de paiement") : std::nullopt;
    db::mettre_a_jour(c, p, b);
    return web::Reponse::json(recalculer_et_valider(c, p, b));
  });
}

// A surcharge written as "%g" writes it: 12, 12.5, 33.3333.
std::string pourcentage(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", v);
  return t;
}

web::Reponse api_ajouter_allegement(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto code = corps.value("code", json(nullptr));
    auto r = resolveur(c, p);
    auto catalogue = parametre(r, "allegements_vps", b.periode_fin, false);
    const json* option = nullptr;
    if (catalogue && catalogue->is_object() && catalogue->contains("options") && (*catalogue)["options"].is_array())
      for (const auto& o : (*catalogue)["options"])
        if (o.is_object() && o.contains("code") && o["code"] == code) {
          option = &o;
          break;
        }
    if (!option) {
      c.annuler();
      return refus_api("Allégement introuvable dans le catalogue configuré.");
    }
    double vps_brut = 0;
    try {
      auto copie = b;
      vps_brut = calculer_bulletin(copie, lignes_du_bulletin(c, p, b.id), r)["risques_pro_brut"].get<double>();
    } catch (const ParametragePaieIncomplet& e) {
      c.annuler();
      return refus_api(e.what());
    }
    double taux = option->contains("taux") && (*option)["taux"].is_number() ? (*option)["taux"].get<double>() : 0.0;
    // Priced on the levy before any relief, in double, ties to the even franc.
    double montant = std::nearbyint(vps_brut * taux / 100);
    if (!(montant > 0)) {
      c.annuler();
      return refus_api("Le VPS avant allégement est nul : rien à exonérer.");
    }
    LignePaie l;
    l.bulletin_id = b.id;
    l.libelle = "Allégement VPS — " + option->value("libelle", std::string());
    l.montant = Montant::depuis_centimes(static_cast<int64_t>(montant) * 100);
    l.sens = "retenue";
    l.est_allegement = true;
    l.ordre = prochain_ordre(c, p, b);
    db::inserer(c, p, l);
    auto rep = recalculer_et_valider(c, p, b);
    if (!rep["totaux"].is_null()) rep["ligne_ajoutee"] = allegement_api(l);
    return web::Reponse::json(rep);
  });
}

const std::vector<std::pair<std::string, std::string>>& CATEGORIES_HS() {
  static const std::vector<std::pair<std::string, std::string>> c{
      {"jour_1", "HS jour — 1ère tranche (41e à 48e heure hebdomadaire)"},
      {"jour_2", "HS jour — au-delà de la 48e heure hebdomadaire"},
      {"dimanche_ferie", "HS dimanche / jour férié"},
      {"nuit", "HS nuit"},
      {"nuit_dimanche_ferie", "HS nuit dimanche / jour férié"}};
  return c;
}

web::Reponse api_ajouter_heures_supp(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto s = db::charger<Salarie>(c, p, b.salarie_id);
    if (!s || !s->taux_horaire || *s->taux_horaire == Montant{}) {
      c.annuler();
      return refus_api("Le taux horaire du salarié doit être renseigné avant de pouvoir chiffrer des heures supplémentaires.");
    }
    auto bareme = parametre(resolveur(c, p), "heures_supplementaires", b.periode_fin, false);
    if (!bareme) {
      c.annuler();
      return refus_api("Aucun barème d'heures supplémentaires configuré (Paie > Paramètres > Heures supplémentaires).");
    }
    json majorations = bareme->is_object() && bareme->contains("majorations") ? (*bareme)["majorations"] : json::object();
    double R = static_cast<double>(s->taux_horaire->centimes()) / 100.0;
    int n = prochain_ordre(c, p, b) - 1;
    json ajoutees = json::array();
    std::vector<LignePaie> lignes;
    for (const auto& [cle, libelle] : CATEGORIES_HS()) {
      auto v = corps.value(cle, json(nullptr));
      if (!vrai(v)) continue;
      // Hours of 0 or less are skipped, as an empty category.
      auto h = nombre_saisi(v, heures_signees(), libelle);
      if (!h || !(*h > Decimal())) continue;
      double H = h->en_double();
      double S = majorations.is_object() && majorations.contains(cle) && majorations[cle].is_number()
                     ? majorations[cle].get<double>()
                     : 0.0;
      double T = R * (1 + S / 100);
      double montant = std::nearbyint(H * T);
      montant_calcule(d(json(montant)), libelle);
      LignePaie l;
      l.bulletin_id = b.id;
      l.libelle = libelle + " (" + pourcentage(S) + "%)";
      l.quantite = texte_2(*h);
      l.taux_horaire = d(json(T)).en_montant();
      l.montant = Montant::depuis_centimes(static_cast<int64_t>(montant) * 100);
      l.sens = "gain";
      l.est_heure_supp = true;
      l.ordre = n + 1 + static_cast<int>(lignes.size());
      lignes.push_back(l);
    }
    if (lignes.empty()) {
      c.annuler();
      return refus_api("Aucune heure supplémentaire renseignée.");
    }
    for (auto& l : lignes) {
      db::inserer(c, p, l);
      ajoutees.push_back({{"id", l.id}, {"libelle", l.libelle}, {"quantite", d(l.quantite).en_double()},
                          {"taux_horaire", Decimal::depuis_montant(*l.taux_horaire).en_double()},
                          {"montant", Decimal::depuis_montant(l.montant).en_double()}, {"sens", "gain"}});
    }
    auto rep = recalculer_et_valider(c, p, b);
    if (!rep["totaux"].is_null()) rep["lignes_ajoutees"] = ajoutees;
    return web::Reponse::json(rep);
  });
}

web::Reponse api_ajouter_conge(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto jours = nombre_saisi(corps.value("jours", json(nullptr)), jours_format(false), "Jours de congé");
    if (!jours) throw SaisieInvalide("Jours de congé : indiquez un nombre de jours (exemple : 2,5).");
    auto [pris, indemnite] = ajouter_conge(c, p, b, json(jours->texte()));
    auto rep = recalculer_et_valider(c, p, b);
    rep["lignes_ajoutees"] = json::array({ligne_api(pris), ligne_api(indemnite)});
    rep["conges"] = conges_api(compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin));
    return web::Reponse::json(rep);
  });
}

web::Reponse api_solder_conges(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json&) {
    auto s = db::charger<Salarie>(c, p, b.salarie_id);
    if (!s || !s->date_sortie || *s->date_sortie != b.periode_fin) {
      c.annuler();
      return refus_api(
          "Le règlement du solde de congés n'est proposé que sur le bulletin dont la période se termine exactement à la "
          "date de sortie du salarié.");
    }
    auto l = solder_conges_sortie(c, p, b);
    if (!l) {
      c.annuler();
      return refus_api("Le solde de congés est déjà à zéro : rien à régler.");
    }
    auto rep = recalculer_et_valider(c, p, b);
    if (!rep["totaux"].is_null()) rep["ligne_ajoutee"] = ligne_api(*l);
    rep["conges"] = conges_api(compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin));
    return web::Reponse::json(rep);
  });
}

// ------------------------------------------------------------------ validation

// The validation of `b` into its entry in the view's transaction (its employee missing: 404).
std::optional<std::string> valider_dans_la_transaction(web::Contexte& ctx, db::Connexion& c, const db::Portee& p,
                                                       BulletinPaie& b) {
  auto s = db::charger<Salarie>(c, p, b.salarie_id);
  if (!s) web::abort(404);
  return paie::valider_brouillon(c, p, b, *s, ctx.current_user->id);
}

web::Reponse valider_bulletin(web::Contexte& ctx) {
  auto& c = ctx.societe();
  auto b = bulletin_sous_verrou(ctx);
  const auto p = portee(b.societe_id);
  auto refus = [&](const std::string& m, const std::string& cat) {
    c.annuler();
    web::flash(ctx, m, cat);
    return vers_bulletin(ctx, b.id);
  };
  if (!b.est_modifiable()) return refus("Ce bulletin est déjà validé.", "warning");
  if (auto erreur = valider_dans_la_transaction(ctx, c, p, b)) return refus(*erreur, "danger");
  c.valider();
  web::flash(ctx, "Bulletin validé : écriture comptable générée dans le journal PAI.", "success");
  if (virement_recommande(b.mode_paiement, b.net_paye))
    web::flash(ctx,
               "Attention : net à payer de " + fmt_paie(Decimal::depuis_montant(*b.net_paye).en_double()) +
                   " FCFA réglé en « " + b.mode_paiement.value_or("") +
                   " ». Le paiement par virement ou chèque est recommandé à partir de " +
                   fmt_paie(static_cast<double>(SEUIL_VIREMENT)) + " FCFA.",
               "warning");
  return vers_bulletin(ctx, b.id);
}

// « Valider le mois »: every draft of the month validated into its entry, all or none, once the user
// has seen their summary (the count he saw is posted back).
web::Reponse valider_mois(web::Contexte& ctx) {
  const auto poste = mois_poste(ctx, "Choisissez le mois (AAAA-MM) à valider.");
  if (!poste) return vers(ctx, "liste_bulletins");
  const auto& [societe_id, texte, mois] = *poste;
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  c.commencer();
  verrous::verrouiller_jusqu_au_commit(c, "paie_validation", {societe_id});
  auto refus = [&](const std::string& m) {
    c.annuler();
    web::flash(ctx, "Mois non validé, aucun bulletin ne l'est : " + m, "danger");
    return vers(ctx, "liste_bulletins", {{"mois", texte}});
  };
  auto brouillons = db::lister<BulletinPaie>(c, p, "statut = ? AND periode_fin >= ? AND periode_fin <= ?",
                                             {std::string("brouillon"), mois.first, mois.second}, "periode_debut, id");
  if (brouillons.empty()) return refus("aucun bulletin en brouillon pour " + paie::mois_fr(mois.first) + ".");
  if (ctx.req.form.valeur("nombre", "") != std::to_string(brouillons.size()))
    return refus("les brouillons du mois ont changé depuis le récapitulatif : vérifiez-le et validez à nouveau.");
  Montant brut, net, charges;
  for (auto& b : brouillons) {
    if (auto erreur = valider_dans_la_transaction(ctx, c, p, b)) {
      auto s = db::charger<Salarie>(c, p, b.salarie_id);
      return refus((s ? s->nom_complet() + " : " : std::string()) + *erreur);
    }
    brut += b.salaire_brut.value_or(Montant{});
    net += b.net_paye.value_or(Montant{});
    charges += b.total_cotisations_patronales.value_or(Montant{});
  }
  c.valider();
  web::flash(ctx, std::to_string(brouillons.size()) + " bulletin(s) validé(s) pour " + paie::mois_fr(mois.first) +
                      " : brut " + fmt_m(brut) + " FCFA, net à payer " + fmt_m(net) + " FCFA, charges patronales " +
                      fmt_m(charges) + " FCFA.",
             "success");
  return vers(ctx, "liste_bulletins", {{"mois", texte}});
}

}  // namespace

void routes_saisie(web::Blueprint& bp) {
  route(bp, "/bulletins/<int:bulletin_id>/api/etat", "api_etat_bulletin", api_etat_bulletin);
  route(bp, "/bulletins/<int:bulletin_id>/api/ligne", "api_upsert_ligne", api_upsert_ligne, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/api/complementaire", "api_upsert_complementaire",
        api_upsert_complementaire, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/api/plafond", "api_toggle_plafond", api_toggle_plafond, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/api/allegement", "api_ajouter_allegement", api_ajouter_allegement, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/api/heures_supplementaires", "api_ajouter_heures_supp",
        api_ajouter_heures_supp, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/api/solder_conges", "api_solder_conges", api_solder_conges, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/api/conge", "api_ajouter_conge", api_ajouter_conge, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/api/ligne/<int:ligne_id>", "api_supprimer_ligne", api_supprimer_ligne,
        {"DELETE"});
  route(bp, "/bulletins/<int:bulletin_id>/api/pied", "api_maj_pied", api_maj_pied, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/valider", "valider_bulletin", valider_bulletin, {"POST"});
  route(bp, "/bulletins/mois/valider", "valider_mois", valider_mois, {"POST"});
}

}  // namespace sorvane::routes::paie_pages
