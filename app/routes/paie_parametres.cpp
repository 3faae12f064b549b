// The payroll settings of a société, for who establishes its payslips (MODULE_PARAMETRES_PAIE)
// and its administrators: the dated versions of each scale
// (ITS, CNSS, VPS and its reliefs, SMIG, ceiling, overtime surcharges) and the form of a new one,
// the CNSS/IFU compliance setting and the colour of the payslip.
#include "app/db/mapper.hpp"
#include "app/cadre/pages.hpp"
#include "app/paie/baremes.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/stockage.hpp"
#include "app/routes/paie_vues.hpp"

namespace sorvane::routes::paie_pages {

using namespace std::chrono;
using namespace sorvane::paie;
using nlohmann::json;

namespace {

const year_month_day DATE_REGLAGE_CONFORMITE = 2000y / 1 / 1;
const std::string LIBELLE_TAUX_ACCIDENTS = "Taux des risques professionnels";

// ------------------------------------------------------------------ settings

// Rows of a list form (ITS brackets, VPS reliefs) as posted, position by position: each row has
// one text per field, "" where a list is shorter; at least `minimum` rows, so that the form
// always offers empty ones.
json lignes_saisies(web::Contexte& ctx, const std::vector<std::string>& champs, std::size_t minimum) {
  std::vector<std::vector<std::string>> listes;
  std::size_t n = minimum;
  for (const auto& c : champs) {
    listes.push_back(ctx.req.form.toutes(c));
    n = std::max(n, listes.back().size());
  }
  json lignes = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    json l = json::object();
    for (std::size_t k = 0; k < champs.size(); ++k) l[champs[k]] = i < listes[k].size() ? listes[k][i] : "";
    lignes.push_back(l);
  }
  return lignes;
}

const std::vector<std::string> CHAMPS_TRANCHE{"tranche_largeur", "tranche_taux"};
const std::vector<std::string> CHAMPS_ALLEGEMENT{"allegement_code", "allegement_libelle", "allegement_taux"};
// Rows the scale form offers before the user adds any.
constexpr std::size_t TRANCHES_OFFERTES = 4;
constexpr std::size_t ALLEGEMENTS_OFFERTS = 2;

// The texts of a refused scale post, to show them again as typed: every single field, the
// selected type, and the rows of the brackets and reliefs.
json bareme_saisi(web::Contexte& ctx) {
  auto& f = ctx.req.form;
  json saisie = json::object();
  for (const char* k : {"type_parametre", "date_effet", "note", "taux_salarial", "taux_patronal",
                        "taux_prestations_familiales", "taux_vieillesse_patronale", "taux", "montant", "exoneration_base"})
    saisie[k] = f.valeur(k, "");
  for (const auto& c : categories_majoration()) saisie["maj_" + c.cle] = f.valeur("maj_" + c.cle, "");
  saisie["tranches"] = lignes_saisies(ctx, CHAMPS_TRANCHE, TRANCHES_OFFERTES);
  saisie["allegements"] = lignes_saisies(ctx, CHAMPS_ALLEGEMENT, ALLEGEMENTS_OFFERTS);
  return saisie;
}

json tableau_json(const TableauBareme& t) {
  json valeurs = json::array();
  for (const auto& [libelle, valeur] : t.valeurs) valeurs.push_back({{"libelle", libelle}, {"valeur", valeur}});
  json lignes = json::array();
  for (const auto& l : t.lignes) {
    json cellules = json::array();
    for (const auto& c : l) cellules.push_back({{"texte", c}});
    lignes.push_back({{"cellules", cellules}});
  }
  return {{"valeurs", valeurs}, {"colonnes", t.colonnes}, {"a_lignes", !t.lignes.empty()}, {"lignes", lignes}};
}

// ------------------------------------------------------------------ proposed scales

// The proposed scales the société has no version of: those still to be confirmed.
std::vector<BaremePropose> proposes_en_attente(db::Connexion& c, const db::Portee& p) {
  std::vector<BaremePropose> r;
  for (const auto& b : baremes_proposes())
    if (!db::premier<ParametrePaie>(c, p, "type_parametre = ?", {b.type})) r.push_back(b);
  return r;
}

std::string prefixe_propose(const std::string& type) { return type + "-"; }

// A proposed number as the form shows it; "" for none.
std::string valeur_proposee(const nlohmann::ordered_json& v, int decimales) {
  if (!v.is_number()) return "";
  return nombres::fmt_nombre(d(v), decimales);
}

// One proposed scale for the page: its fields with the proposed values, or with the texts posted
// when the confirmation was refused. Brackets of the ITS show the bounds they stand for.
json propose_json(web::Contexte& ctx, const BaremePropose& b) {
  auto& f = ctx.req.form;
  const std::string pre = prefixe_propose(b.type);
  const bool poste = f.contient(pre + "date_effet");
  auto texte = [&](const std::string& nom, const std::string& propose) {
    return poste ? f.valeur(pre + nom, "") : propose;
  };
  json champs = json::array();
  auto champ = [&](const std::string& nom, const std::string& libelle, const std::string& propose, bool a_completer,
                   const std::string& aide = "") {
    champs.push_back({{"nom", pre + nom},
                      {"libelle", libelle},
                      {"valeur", texte(nom, propose)},
                      {"a_completer", a_completer},
                      {"aide", aide.empty() ? json(nullptr) : json(aide)}});
  };
  const auto& v = b.donnees;
  json tranches = json::array();
  if (b.type == "taux_cnss") {
    champ("taux_salarial", "Part salariale (%)", valeur_proposee(v["salarial"], 4), false);
    champ("taux_patronal", "Part patronale (%)", valeur_proposee(v["patronal"], 4), false,
          "Prestations familiales 9 % et assurance vieillesse 6,4 % ; les risques professionnels à part.");
    champ("taux_prestations_familiales", "dont prestations familiales (%)",
          valeur_proposee(v.value("prestations_familiales", nlohmann::ordered_json(nullptr)), 4), false);
    champ("taux_vieillesse_patronale", "dont assurance vieillesse (%)",
          valeur_proposee(v.value("vieillesse_patronale", nlohmann::ordered_json(nullptr)), 4), false);
  } else if (b.type == "accidents_travail") {
    champ("taux", LIBELLE_TAUX_ACCIDENTS + " (%)", valeur_proposee(v["taux"], 4), true,
          "Taux de la catégorie de risque de la société, fixé par la CNSS selon son activité (de 1 à 4 %).");
  } else if (b.type == "risques_pro") {
    champ("taux", "Taux VPS (%)", valeur_proposee(v["taux"], 4), false);
  } else if (b.type == "smig") {
    champ("montant", "Montant mensuel (FCFA)", valeur_proposee(v["montant"], 2), false);
  } else if (b.type == "bareme_its") {
    champ("exoneration_base", "Exonération de base (FCFA)", valeur_proposee(v["exoneration_base"], 2), false);
    auto largeurs = f.toutes(pre + "tranche_largeur"), taux = f.toutes(pre + "tranche_taux");
    std::optional<Decimal> borne = nombres::lire(texte("exoneration_base", valeur_proposee(v["exoneration_base"], 2)),
                                                 nombres::montant(), "").valeur;
    const auto& proposees = v["tranches"];
    for (std::size_t i = 0; i < proposees.size(); ++i) {
      std::string l = poste ? (i < largeurs.size() ? largeurs[i] : "") : valeur_proposee(proposees[i]["largeur"], 2);
      std::string t = poste ? (i < taux.size() ? taux[i] : "") : valeur_proposee(proposees[i]["taux"], 4);
      std::string bornes;
      if (borne) {
        auto largeur = nombres::lire(l, nombres::montant(), "").valeur;
        if (largeur) {
          bornes = "de " + nombres::fmt_nombre(*borne, 2) + " à " + nombres::fmt_nombre(*borne + *largeur, 2);
          borne = *borne + *largeur;
        } else if (sans_blancs(l).empty()) {
          bornes = "au-delà de " + nombres::fmt_nombre(*borne, 2);
          borne.reset();
        } else {
          borne.reset();
        }
      }
      tranches.push_back({{"largeur", l}, {"taux", t}, {"bornes", bornes}});
    }
  }
  return {{"type", b.type},
          {"libelle", libelle_bareme(b.type)},
          {"prefixe", pre},
          {"date_effet", poste ? f.valeur(pre + "date_effet", "") : db::date_vers_texte(b.date_effet)},
          {"champs", champs},
          {"a_tranches", !tranches.empty()},
          {"tranches", tranches}};
}

// The settings page; `saisie` (bareme_saisi) fills the scale form again after a refusal or to
// confirm it; `confirmation`, when set, is the warning the form asks to confirm.
web::Reponse page_parametres(web::Contexte& ctx, const json& saisie, const json& confirmation = nullptr) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  const std::string id = std::to_string(societe.id);
  const auto& types_versionnes = ParametrePaie::TYPES_VERSIONNES();
  std::string type_saisi = saisie.value("type_parametre", "");
  if (std::find(types_versionnes.begin(), types_versionnes.end(), type_saisi) == types_versionnes.end())
    type_saisi = types_versionnes.front();
  json types = json::array(), choix = json::object(), libelles = json::object();
  for (const auto& t : types_versionnes) {
    choix[t] = t == type_saisi;
    libelles[t] = libelle_bareme(t);
    json versions = json::array();
    for (const auto& v : ParametrePaie::historique(ctx.societe(), portee(societe.id), t))
      versions.push_back({{"date_effet", paie::date_fr(v.date_effet)},
                          {"tableau", tableau_json(tableau_bareme(t, v.donnees_json))},
                          // An empty text would still open the template's section.
                          {"note", v.note.value_or("").empty() ? json(nullptr) : json(*v.note)}});
    types.push_back({{"type", t},
                     {"libelle", libelle_bareme(t)},
                     {"versions", versions},
                     {"aucune", versions.empty()},
                     {"choisi", t == type_saisi}});
  }
  json proposes = json::array();
  for (const auto& b : proposes_en_attente(ctx.societe(), portee(societe.id))) proposes.push_back(propose_json(ctx, b));
  json majorations = json::array();
  for (const auto& c : categories_majoration())
    majorations.push_back({{"champ", "maj_" + c.cle}, {"libelle", c.libelle}, {"valeur", saisie.value("maj_" + c.cle, "")}});
  json v = {{"saisie", saisie},
            {"confirmation", confirmation},
            {"tranches_saisies", saisie.contains("tranches") ? saisie["tranches"] : lignes_saisies(ctx, {}, TRANCHES_OFFERTES)},
            {"allegements_saisis",
             saisie.contains("allegements") ? saisie["allegements"] : lignes_saisies(ctx, {}, ALLEGEMENTS_OFFERTS)},
            {"majorations", majorations},
            {"choix", choix},
            {"libelles", libelles},
            {"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale},
                         {"couleur_bulletin", societe.couleur_bulletin.value_or("#0d9488")}}},
            {"historique", types},
            {"proposes", proposes},
            {"a_proposes", !proposes.empty()},
            {"url_confirmer", ctx.app.url_for("paie.confirmer_baremes_proposes", {{"societe_id", id}})},
            {"cnss_ifu_obligatoires", cnss_ifu_obligatoires(ctx.societe(), portee(societe.id))},
            {"url_bareme", ctx.app.url_for("paie.enregistrer_bareme", {{"societe_id", id}})},
            {"url_conformite", ctx.app.url_for("paie.enregistrer_conformite", {{"societe_id", id}})},
            {"url_apparence", ctx.app.url_for("paie.enregistrer_apparence", {{"societe_id", id}})}};
  return page(ctx, "user/paie_parametres.html", v, "Paramètres de paie");
}

web::Reponse parametres(web::Contexte& ctx) { return page_parametres(ctx, json::object()); }

// A number of the settings form as the stored JSON has it: a float (60000 gives 60000.0), 0.0
// when empty.
nlohmann::ordered_json nombre_bareme(const std::string& texte, const nombres::Format& format, const std::string& libelle) {
  auto n = nombre_saisi(json(texte), format, libelle);
  return n ? n->en_double() : 0.0;
}

// Surcharges of overtime are percentages of the hourly rate that may pass 100 (night work on a
// Sunday is commonly paid double).
const int MAJORATION_MAX = 1000;

// The scale object of `type` from the posted form, members in their stored order. The fields are
// named `prefixe` + their name: the form of a new version has none, the proposed scales one each.
nlohmann::ordered_json donnees_bareme(web::Contexte& ctx, const std::string& type, const std::string& prefixe = "") {
  using OJ = nlohmann::ordered_json;
  auto& f = ctx.req.form;
  auto champ = [&](const std::string& k, const nombres::Format& format, const std::string& libelle) {
    return nombre_bareme(f.valeur(prefixe + k, ""), format, libelle);
  };
  if (type == "bareme_its") {
    auto largeurs = f.toutes(prefixe + "tranche_largeur"), taux = f.toutes(prefixe + "tranche_taux");
    OJ tranches = OJ::array();
    for (std::size_t i = 0; i < std::min(largeurs.size(), taux.size()); ++i) {
      const std::string n = std::to_string(i + 1);
      auto l = nombre_saisi(json(largeurs[i]), nombres::montant(), "Tranche ITS " + n + " (largeur)");
      auto t = nombre_saisi(json(taux[i]), nombres::taux(), "Tranche ITS " + n + " (taux)");
      tranches.push_back({{"largeur", l ? OJ(l->en_double()) : OJ(nullptr)}, {"taux", t ? OJ(t->en_double()) : OJ(0)}});
    }
    OJ r = OJ::object();
    r["exoneration_base"] = champ("exoneration_base", nombres::montant(), "Exonération ITS");
    r["tranches"] = tranches;
    return r;
  }
  if (type == "taux_cnss") {
    OJ r = OJ::object();
    r["salarial"] = champ("taux_salarial", nombres::taux(), "Taux CNSS salarial");
    r["patronal"] = champ("taux_patronal", nombres::taux(), "Taux CNSS patronal");
    // The employer part by branch, as the CNSS annex declares it: each branch is rounded on its
    // own, on the payslip as in the annex. Both or neither; together they make the employer part.
    const auto pf = sans_blancs(f.valeur(prefixe + "taux_prestations_familiales", "")),
               vp = sans_blancs(f.valeur(prefixe + "taux_vieillesse_patronale", ""));
    if (!pf.empty() || !vp.empty()) {
      auto a = nombre_saisi(json(pf), nombres::taux(), "Prestations familiales");
      auto b = nombre_saisi(json(vp), nombres::taux(), "Assurance vieillesse (part patronale)");
      if (!a || !b)
        throw SaisieInvalide("Taux CNSS : indiquez les deux branches de la part patronale (prestations familiales et "
                             "assurance vieillesse), ou aucune.");
      auto patronal = nombre_saisi(json(f.valeur(prefixe + "taux_patronal", "")), nombres::taux(), "Taux CNSS patronal");
      if (!patronal || !(*a + *b == *patronal))
        throw SaisieInvalide("Taux CNSS : les branches (" + nombres::fmt_taux(*a) + " + " + nombres::fmt_taux(*b) +
                             ") doivent faire la part patronale.");
      r["prestations_familiales"] = a->en_double();
      r["vieillesse_patronale"] = b->en_double();
    }
    return r;
  }
  if (type == "risques_pro") return {{"taux", champ("taux", nombres::taux(), "Taux VPS")}};
  if (type == "accidents_travail") return {{"taux", champ("taux", nombres::taux(), LIBELLE_TAUX_ACCIDENTS)}};
  if (type == "smig") return {{"montant", champ("montant", nombres::montant(), "Montant (SMIG)")}};
  if (type == "plafond_ss") return {{"montant", champ("montant", nombres::montant(), "Montant (plafond)")}};
  if (type == "allegements_vps") {
    auto codes = f.toutes(prefixe + "allegement_code"), libelles = f.toutes(prefixe + "allegement_libelle"),
         taux = f.toutes(prefixe + "allegement_taux");
    OJ options = OJ::array();
    for (std::size_t i = 0; i < std::min({codes.size(), libelles.size(), taux.size()}); ++i) {
      if (sans_blancs(codes[i]).empty()) continue;
      OJ o = OJ::object();
      o["code"] = sans_blancs(codes[i]);
      o["libelle"] = sans_blancs(libelles[i]);
      o["taux"] = nombre_bareme(taux[i], nombres::taux(), "Allègement VPS « " + sans_blancs(codes[i]) + " » (taux)");
      options.push_back(o);
    }
    OJ r = OJ::object();
    r["options"] = options;
    return r;
  }
  if (type == "heures_supplementaires") {
    OJ m = OJ::object();
    for (const auto& c : categories_majoration())
      m[c.cle] = champ("maj_" + c.cle, nombres::taux(MAJORATION_MAX), "Majoration heures supplémentaires (" + c.court + ")");
    OJ r = OJ::object();
    r["majorations"] = m;
    return r;
  }
  web::abort(400);
}

web::Reponse enregistrer_bareme(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto& f = ctx.req.form;
  if (!f.contient("type_parametre") || !f.contient("date_effet")) web::abort(400);
  ParametrePaie v;
  v.type_parametre = f.valeur("type_parametre", "");
  try {
    auto effet = date_saisie(f.valeur("date_effet", ""), "Date d'effet");
    if (!effet) throw SaisieInvalide("La date « Date d'effet » est obligatoire.");
    v.date_effet = *effet;
    v.donnees_json = texte_bareme(donnees_bareme(ctx, v.type_parametre));
  } catch (const SaisieInvalide& e) {
    web::flash(ctx, e.what(), "danger");
    return page_parametres(ctx, bareme_saisi(ctx));
  }
  v.note = sans_blancs(f.valeur("note", ""));
  auto& c = ctx.societe();
  try {
    c.commencer();
    // A version dated inside validated pay periods changes none of their payslips: saved once the
    // user has confirmed it, knowing how many keep their figures, for the count he saw.
    auto touches = bulletins_sous_version(c, portee(societe_id), v.type_parametre, v.date_effet);
    if (touches.valides > 0 && f.valeur("bulletins_valides_confirmes", "") != std::to_string(touches.valides)) {
      c.annuler();
      auto pluriel = [](int64_t n, const std::string& un, const std::string& plusieurs) {
        return std::to_string(n) + " " + (n > 1 ? plusieurs : un);
      };
      std::string message =
          "Cette version prend effet le " + paie::date_fr(v.date_effet) + ", dans des périodes déjà validées : " +
          pluriel(touches.valides, "bulletin validé ne change pas", "bulletins validés ne changent pas") +
          " (ils gardent les montants de leur validation)" +
          (touches.brouillons > 0
               ? " ; elle s'appliquera à " + pluriel(touches.brouillons, "bulletin en brouillon", "bulletins en brouillon")
               : std::string(" ; aucun bulletin en brouillon n'est concerné")) +
          ". Confirmez l'enregistrement.";
      return page_parametres(ctx, bareme_saisi(ctx), {{"message", message}, {"nombre", touches.valides}});
    }
    db::inserer(c, portee(societe_id), v);
    c.valider();
    web::flash(ctx, "Barème enregistré.", "success");
  } catch (const db::ErreurBase&) {
    c.annuler();
    web::flash(ctx, "Une version de ce barème existe déjà à cette date d'effet.", "danger");
  }
  return vers(ctx, "parametres");
}

// Stores the proposed scales still unconfirmed as the société's versions, with the values and
// dates of effect posted: all of them or, on a refusal, none.
web::Reponse confirmer_baremes_proposes(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  auto en_attente = proposes_en_attente(c, p);
  if (en_attente.empty()) {
    web::flash(ctx, "Aucun barème proposé n'est à confirmer : chaque barème a déjà une version enregistrée.", "info");
    return vers(ctx, "parametres");
  }
  std::vector<ParametrePaie> versions;
  std::string confirmes;
  try {
    for (const auto& b : en_attente) {
      const std::string pre = prefixe_propose(b.type), libelle = libelle_bareme(b.type);
      ParametrePaie v;
      v.type_parametre = b.type;
      auto effet = date_saisie(ctx.req.form.valeur(pre + "date_effet", ""), "Date d'effet (" + libelle + ")");
      if (!effet) throw SaisieInvalide("La date « Date d'effet (" + libelle + ") » est obligatoire.");
      v.date_effet = *effet;
      if (b.a_completer && sans_blancs(ctx.req.form.valeur(pre + "taux", "")).empty())
        throw SaisieInvalide("Le champ « " + LIBELLE_TAUX_ACCIDENTS +
                             " » est obligatoire : indiquez le taux de la catégorie de risque de la société.");
      v.donnees_json = texte_bareme(donnees_bareme(ctx, b.type, pre));
      v.note = "Barème proposé, confirmé";
      confirmes += (confirmes.empty() ? "" : ", ") + libelle;
      versions.push_back(std::move(v));
    }
  } catch (const SaisieInvalide& e) {
    web::flash(ctx, e.what(), "danger");
    return page_parametres(ctx, json::object());
  }
  try {
    c.commencer();
    for (auto& v : versions) db::inserer(c, p, v);
    c.valider();
  } catch (const db::ErreurBase&) {
    c.annuler();
    web::flash(ctx, "Une version de ces barèmes a été enregistrée entre-temps : vérifiez les barèmes et confirmez à nouveau.",
               "danger");
    return vers(ctx, "parametres");
  }
  web::flash(ctx, "Barèmes confirmés : " + confirmes + ".", "success");
  return vers(ctx, "parametres");
}

web::Reponse enregistrer_conformite(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  bool requis = ctx.req.form.valeur("cnss_ifu_obligatoires", "") == "1";
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  c.commencer();
  std::string donnees = json{{"cnss_ifu_obligatoires", requis}}.dump(-1, ' ', true);
  if (auto r = db::premier<ParametrePaie>(c, p, "type_parametre = ?", {"conformite"})) {
    r->donnees_json = donnees;
    db::mettre_a_jour(c, p, *r);
  } else {
    ParametrePaie v;
    v.type_parametre = "conformite";
    v.date_effet = DATE_REGLAGE_CONFORMITE;
    v.donnees_json = donnees;
    v.note = "Réglage de conformité (non versionné)";
    db::inserer(c, p, v);
  }
  c.valider();
  web::flash(ctx, std::string("Réglage enregistré : N° CNSS et N° IFU ") + (requis ? "obligatoires." : "non obligatoires."),
             "success");
  return vers(ctx, "parametres");
}

bool couleur_valide(const std::string& c) {
  if (c.size() != 7 || c[0] != '#') return false;
  return std::all_of(c.begin() + 1, c.end(), [](unsigned char ch) { return std::isxdigit(ch); });
}

web::Reponse enregistrer_apparence(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  auto societe = societe_ou_404(ctx, societe_id);
  auto couleur = sans_blancs(ctx.req.form.valeur("couleur_bulletin", ""));
  if (couleur.empty()) return vers(ctx, "parametres");
  // The documents draw with this colour: only "#" and six hexadecimal digits are kept.
  if (!couleur_valide(couleur)) {
    web::flash(ctx, "Couleur invalide : indiquez « # » suivi de six chiffres hexadécimaux (par exemple #0d9488).",
               "danger");
    return vers(ctx, "parametres");
  }
  auto& c = ctx.societe();
  c.commencer();
  c.executer("UPDATE societes SET couleur_bulletin = ? WHERE id = ?", {couleur, societe_id});
  c.valider();
  web::flash(ctx, "Couleur de la fiche de paie mise à jour.", "success");
  return vers(ctx, "parametres");
}

}  // namespace

void routes_parametres(web::Blueprint& bp) {
  // The blueprint's module guard keeps them to MODULE_PARAMETRES_PAIE.
  route(bp, "/parametres", "parametres", parametres, {"GET"});
  route(bp, "/parametres/conformite", "enregistrer_conformite", enregistrer_conformite, {"POST"});
  route(bp, "/parametres/apparence", "enregistrer_apparence", enregistrer_apparence, {"POST"});
  route(bp, "/parametres/bareme", "enregistrer_bareme", enregistrer_bareme, {"POST"});
  route(bp, "/parametres/baremes_proposes", "confirmer_baremes_proposes", confirmer_baremes_proposes, {"POST"});
}

}  // namespace sorvane::routes::paie_pages
