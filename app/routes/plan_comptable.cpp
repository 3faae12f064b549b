#include "app/routes/plan_comptable.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "app/securite/comptes.hpp"
#include "app/socle/constants.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/cadre/idempotence.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/revision/recherche.hpp"
#include "app/comptabilite/soldes.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;

constexpr std::size_t LIBELLE_MAX = 300, IFU_MAX = 20;
// The entry module, whose users create the third parties they post to.
constexpr const char* MODULE_SAISIE_COMPTES = "tenue.saisie";

// The chart page; back on the page and search the posted form came from (fields `page` and `q`)
// when it names them.
web::Reponse vers_plan(web::Contexte& ctx, int64_t societe_id) {
  std::map<std::string, std::string> args{{"societe_id", std::to_string(societe_id)}};
  const auto q = sans_blancs(ctx.req.form.valeur("q"));
  const auto page = ctx.req.form.valeur("page");
  if (!q.empty()) args["q"] = q;
  if (!page.empty() && page.size() < 10 && page.find_first_not_of("0123456789") == std::string::npos && page != "1")
    args["page"] = page;
  return web::rediriger(ctx, "plan_comptable.plan_comptable", args);
}

// The société of the URL in the company file, or the not-found answer.
Societe societe_ou_404(web::Contexte& ctx, int64_t societe_id) {
  auto s = charger_une_fois<Societe>(ctx, ctx.societe(), db::Portee::societe(societe_id), societe_id);
  if (!s) web::abort(404);
  return *s;
}

bool du_cabinet(web::Contexte& ctx, const Societe& s) { return s.cabinet_id == ctx.current_user->cabinet_id; }

// The refusal of a page or a link on a société of another cabinet.
web::Reponse refus_cabinet(web::Contexte& ctx) {
  web::flash(ctx, "Acces non autorise", "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

// The account of the URL, read within the société of the URL (which the route guard has matched
// with the session's), or the not-found answer; `cabinet_ok` tells whether that société belongs
// to the user's cabinet.
struct CompteVise {
  Compte compte;
  bool cabinet_ok;
};
CompteVise compte_ou_404(web::Contexte& ctx, int64_t societe_id, int64_t compte_id) {
  auto c = db::charger<Compte>(ctx.societe(), db::Portee::societe(societe_id), compte_id);
  if (!c) web::abort(404);
  return {*c, du_cabinet(ctx, societe_ou_404(ctx, societe_id))};
}

// A whole number written in digits only; none otherwise (empty text, sign, letters, overflow).
std::optional<int64_t> entier_positif(std::string_view texte) {
  int64_t v = 0;
  if (texte.empty() || texte.front() == '-' || texte.front() == '+') return std::nullopt;
  auto [fin, err] = std::from_chars(texte.data(), texte.data() + texte.size(), v);
  if (err != std::errc() || fin != texte.data() + texte.size()) return std::nullopt;
  return v;
}

// ------------------------------------------------------------------ creating an account

enum class Refus { aucun, existe, parent_invalide };

struct Creation {
  Refus refus = Refus::aucun;
  Compte compte;
};

// What both creating views do once the number and the label are known to be present: the
// number made eight characters long, type and cycle derived from it, the IFU kept only for a
// supplier or customer account, and the link to a valid parent when the box is on and a parent
// given (`parent` as posted; not a whole number counts as invalid). Writes the account only when
// nothing is refused.
Creation creer_compte_saisi(db::Connexion& c, int64_t societe_id, std::string_view numero_saisi, const std::string& libelle,
                            const std::string& ifu, bool auxiliaire, const std::string& parent) {
  const auto p = db::Portee::societe(societe_id);
  Creation r;
  r.compte.societe_id = societe_id;
  r.compte.numero = normaliser_numero_compte(numero_saisi);
  r.compte.libelle = libelle;
  if (db::compter<Compte>(c, p, "numero = ?", {r.compte.numero}) > 0) {
    r.refus = Refus::existe;
    return r;
  }
  r.compte.type_compte = deduire_type_compte(r.compte.numero);
  r.compte.cycle = deduire_cycle(r.compte.numero);
  if (porte_ifu(r.compte.numero) && !ifu.empty()) r.compte.ifu = ifu;
  if (auxiliaire && !parent.empty()) {
    auto id = entier_positif(parent);
    auto trouve = id ? parent_auxiliarisable(c, p, *id) : std::nullopt;
    if (!trouve) {
      r.refus = Refus::parent_invalide;
      return r;
    }
    r.compte.is_auxiliary = true;
    r.compte.parent_id = trouve->id;
  }
  db::inserer(c, p, r.compte);
  return r;
}

// The refusal of an over-long label or IFU, which the table could not hold; none when they fit.
std::optional<std::string> trop_long(const std::string& libelle, const std::string& ifu) {
  if (comptes::nombre_caracteres(libelle) > LIBELLE_MAX) return "Le libellé ne doit pas dépasser 300 caractères.";
  if (comptes::nombre_caracteres(ifu) > IFU_MAX) return "L'IFU ne doit pas dépasser 20 caractères.";
  return std::nullopt;
}

// ------------------------------------------------------------------ the chart page

json compte_json(const Compte& c) {
  return {{"id", c.id}, {"numero", c.numero}, {"libelle", c.libelle}};
}

// A société's chart may hold thousands of third-party accounts: the page shows them a page at a
// time, and a search (number prefix or part of the label) reaches any of them.
constexpr int64_t COMPTES_PAR_PAGE = 50;
// The auxiliary numbers named beside a collective account; an ellipsis tells of the others.
constexpr std::size_t AUXILIAIRES_NOMMES = 10;

// "(?, ?, …)" for `n` values.
std::string marques(std::size_t n) {
  std::string r = "(";
  for (std::size_t i = 0; i < n; ++i) r += i ? ", ?" : "?";
  return r + ")";
}

// The first auxiliaries' numbers of each account of `ids`, one more than named to know whether
// others follow: a collective account may hold thousands of third parties.
std::map<int64_t, std::vector<std::string>> premiers_auxiliaires(db::Connexion& c, const db::Portee& portee,
                                                                 const db::Params& ids) {
  std::map<int64_t, std::vector<std::string>> auxiliaires;
  if (ids.empty()) return auxiliaires;
  const std::string tri = db::tri_octets("numero", c.dialecte()) + ", id";
  const std::string dans = "parent_id IN " + marques(ids.size());
  db::Params p = ids;
  p.insert(p.end(), ids.begin(), ids.end());
  for (const auto& a : db::lister<Compte>(
           c, portee,
           dans + " AND id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY parent_id ORDER BY " + tri +
               ") AS rang FROM comptes WHERE " + dans + ") premiers WHERE rang <= " +
               std::to_string(AUXILIAIRES_NOMMES + 1) + ")",
           p, tri))
    auxiliaires[*a.parent_id].push_back(a.numero);
  return auxiliaires;
}

// The options of the parents offered to account `k`, appended to `lignes`: the collective
// accounts of its own prefix, and its current parent wherever it lies.
void ajouter_parents_offerts(std::string& lignes, const Compte& k, const Compte* parent,
                             const std::map<std::string, std::vector<const Compte*>>& parents_par_prefixe) {
  auto e = [](const std::string& t) { return web::echapper_comme_gabarit(t); };
  auto option = [&](const Compte& pc, bool choisi) {
    lignes += "<option value=\"" + std::to_string(pc.id) + "\"" + (choisi ? " selected" : "") + ">" + e(pc.numero) +
              " — " + e(pc.libelle) + "</option>";
  };
  bool courant_offert = false;
  if (auto it = parents_par_prefixe.find(k.numero.substr(0, 3)); it != parents_par_prefixe.end())
    for (const auto* pc : it->second) {
      if (pc->id == k.id) continue;
      bool choisi = k.parent_id == pc->id;
      courant_offert = courant_offert || choisi;
      option(*pc, choisi);
    }
  if (parent && !courant_offert) option(*parent, true);
}

web::Reponse plan_comptable(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, societe_id);
  if (!du_cabinet(ctx, societe)) return refus_cabinet(ctx);
  const std::string sid = std::to_string(societe_id);
  const auto portee = db::Portee::societe(societe_id);
  auto& c = ctx.societe();

  const std::string recherche = sans_blancs(ctx.req.args.valeur("q"));
  std::string filtre;
  db::Params params;
  if (!recherche.empty()) {
    filtre = "(numero LIKE ? ESCAPE '\\' OR LOWER(libelle) LIKE LOWER(?) ESCAPE '\\')";
    params = {revision::echapper_like(recherche) + "%", "%" + revision::echapper_like(recherche) + "%"};
  }
  const int64_t total = db::compter<Compte>(c, portee, filtre, params);
  const int64_t nb_comptes = recherche.empty() ? total : db::compter<Compte>(c, portee);
  auto pag = pagination(ctx, "plan_comptable.plan_comptable", societe_id, page_demandee(ctx), total, COMPTES_PAR_PAGE);
  const int64_t debut = (pag["page"].get<int64_t>() - 1) * COMPTES_PAR_PAGE;
  auto comptes = db::lister<Compte>(c, portee, filtre, params,
                                    db::tri_octets("numero", c.dialecte()) + ", id LIMIT " +
                                        std::to_string(COMPTES_PAR_PAGE) + " OFFSET " + std::to_string(debut));

  // The collective accounts, offered as parents by the forms: few, read once for the page.
  auto collectifs = db::lister<Compte>(c, portee, "allow_auxiliary = ? AND (is_auxiliary IS NULL OR is_auxiliary = ?)",
                                       {true, false}, db::tri_octets("numero", c.dialecte()) + ", id");
  std::map<std::string, std::vector<const Compte*>> parents_par_prefixe;
  std::map<int64_t, const Compte*> par_id;
  for (const auto& k : collectifs) {
    parents_par_prefixe[k.numero.substr(0, 3)].push_back(&k);
    par_id[k.id] = &k;
  }
  // The parents of the shown accounts that are not collective any more, and the auxiliaries of
  // the shown accounts: one query each, for this page only.
  std::vector<Compte> autres_parents;
  db::Params manquants, ids;
  for (const auto& k : comptes) {
    ids.emplace_back(k.id);
    if (k.parent_id && !par_id.count(*k.parent_id)) manquants.emplace_back(*k.parent_id);
  }
  if (!manquants.empty()) autres_parents = db::lister<Compte>(c, portee, "id IN " + marques(manquants.size()), manquants);
  for (const auto& k : autres_parents) par_id[k.id] = &k;
  auto auxiliaires = premiers_auxiliaires(c, portee, ids);

  json groupes = json::array();
  for (const auto& [prefixe, liste] : parents_par_prefixe) {
    json g = {{"prefixe", prefixe}, {"comptes", json::array()}};
    for (const auto* k : liste) g["comptes"].push_back(compte_json(*k));
    groupes.push_back(g);
  }

  // Fifty rows, each with its edit form and the parents it may choose: written here rather than
  // through the template engine, which spent most of the page on them. Texts are escaped as
  // the template escapes them; the form carries the page's token, search and page number.
  const std::string jeton = web::echapper_comme_gabarit(web::jeton_csrf(ctx));
  const std::string recherche_html = web::echapper_comme_gabarit(recherche);
  const std::string page_html = std::to_string(pag["page"].get<int64_t>());
  auto e = [](const std::string& t) { return web::echapper_comme_gabarit(t); };
  std::string lignes;
  for (const auto& k : comptes) {
    const std::string id = std::to_string(k.id);
    std::string cycle;
    if (k.cycle)
      if (const auto* cy = cycle_revision(*k.cycle)) cycle = std::string(cy->libelle);
    const Compte* parent = nullptr;
    if (k.parent_id)
      if (auto it = par_id.find(*k.parent_id); it != par_id.end()) parent = it->second;
    const auto& aux = auxiliaires[k.id];
    const bool auxiliaire = k.is_auxiliary.value_or(false);
    const bool collectif = k.allow_auxiliary.value_or(false) && !auxiliaire;
    const bool ifu_porte = porte_ifu(k.numero);
    const std::string ifu = ifu_porte ? k.ifu.value_or("") : "";
    lignes += "    <tr";
    if (!k.est_actif.value_or(true)) lignes += " class=\"text-muted\"";
    lignes += " id=\"compte-" + id + "\">\n      <td class=\"font-monospace\">" + e(k.numero) + "</td>\n      <td>" + e(k.libelle);
    if (auxiliaire) {
      lignes += " <span class=\"badge text-bg-light border\">auxiliaire</span>";
      if (parent) lignes += " <span class=\"small text-muted\">↳ " + e(parent->numero) + "</span>";
    }
    if (collectif) lignes += " <span class=\"badge text-bg-light border\">collectif</span>";
    if (!aux.empty()) {
      lignes += " <span class=\"small text-muted\">(";
      for (std::size_t i = 0; i < aux.size() && i < AUXILIAIRES_NOMMES; ++i) lignes += e(aux[i]) + " ";
      if (aux.size() > AUXILIAIRES_NOMMES) lignes += "…";
      lignes += ")</span>";
    }
    lignes += "</td>\n      <td>" + e(k.type_compte.value_or("")) + "</td>\n      <td>" +
              e(cycle.empty() ? k.cycle.value_or("") : cycle) + "</td>\n      <td>" + e(ifu) +
              "</td>\n      <td class=\"text-end text-nowrap\">\n"
              "        <details class=\"d-inline-block text-start\">\n"
              "          <summary class=\"btn btn-sm btn-outline-secondary\"><i class=\"bi bi-pencil\"></i> Modifier</summary>\n"
              "          <form class=\"mt-2 sv-modifier-compte\" method=\"post\" action=\"" +
              e(ctx.app.url_for("plan_comptable.modifier_compte", {{"societe_id", sid}, {"compte_id", id}})) +
              "\">\n            <input type=\"hidden\" name=\"csrf_token\" value=\"" + jeton + "\">" +
              idempotence::champ() + "\n            <input type=\"hidden\" name=\"q\" value=\"" + recherche_html +
              "\"><input type=\"hidden\" name=\"page\" value=\"" + page_html +
              "\">\n            <label class=\"form-label small\" for=\"libelle_" + id +
              "\">Libellé</label>\n            <input class=\"form-control form-control-sm mb-1\" id=\"libelle_" + id +
              "\" name=\"libelle\" value=\"" + e(k.libelle) + "\" maxlength=\"300\">\n";
    // Without an IFU field the line stays, blank, as the template left it.
    if (ifu_porte)
      lignes += "            <label class=\"form-label small\" for=\"ifu_" + id +
                "\">IFU</label>\n            <input class=\"form-control form-control-sm mb-1\" id=\"ifu_" + id +
                "\" name=\"ifu\" value=\"" + e(ifu) + "\" maxlength=\"20\">\n";
    else
      lignes += "            \n";
    lignes += "            <div class=\"form-check\">\n"
              "              <input class=\"form-check-input\" type=\"checkbox\" name=\"is_auxiliary\" value=\"on\" id=\"aux_" +
              id + "\"" + (auxiliaire ? " checked" : "") +
              ">\n              <label class=\"form-check-label small\" for=\"aux_" + id +
              "\">Compte auxiliaire de</label>\n            </div>\n"
              "            <select class=\"form-select form-select-sm mb-2\" name=\"parent_account_id\" aria-label=\"Compte collectif\">\n"
              "              <option value=\"\">— inchangé —</option>\n";
    lignes += "              ";
    ajouter_parents_offerts(lignes, k, parent, parents_par_prefixe);
    lignes += "\n            </select>\n"
              "            <button class=\"btn btn-sm btn-primary\" type=\"submit\">Enregistrer</button>\n"
              "          </form>\n        </details>\n"
              "        <a class=\"btn btn-sm btn-outline-danger\" href=\"" +
              e(ctx.app.url_for("plan_comptable.supprimer_compte", {{"societe_id", sid}, {"compte_id", id}})) +
              "\" title=\"Supprimer\"><i class=\"bi bi-trash\"></i></a>\n      </td>\n    </tr>\n";
  }
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}}},
            {"aucun_compte", nb_comptes == 0},
            {"aucun_trouve", nb_comptes > 0 && total == 0},
            {"nb_comptes", nb_comptes},
            {"recherche", recherche},
            {"en_recherche", !recherche.empty()},
            {"nb_trouves", recherche.empty() ? json(nullptr) : json(total)},
            {"pagination", pag},
            {"url_plan", ctx.app.url_for("plan_comptable.plan_comptable", {{"societe_id", sid}})},
            {"parents_par_prefixe", groupes},
            {"url_ajouter", ctx.app.url_for("plan_comptable.ajouter_compte", {{"societe_id", sid}})},
            {"url_export_pdf", ctx.app.url_for("plan_comptable.exporter_plan_comptable", {{"societe_id", sid}})},
            {"url_export_excel", ctx.app.url_for("plan_comptable.exporter_plan_comptable",
                                                 {{"societe_id", sid}, {"format", "excel"}})}};
  return page(ctx, "user/plan_comptable.html", v, "Plan comptable", 200, {{"lignes_html", std::move(lignes)}});
}

// ------------------------------------------------------------------ account maintenance

web::Reponse ajouter_compte(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, societe_id);
  if (!du_cabinet(ctx, societe)) return web::Reponse::json({{"error", "Acces non autorise"}}, 403);
  const auto& f = ctx.req.form;
  std::string numero = sans_blancs(f.valeur("numero"));
  std::string libelle = sans_blancs(f.valeur("libelle"));
  std::string ifu = sans_blancs(f.valeur("ifu"));
  bool auxiliaire = f.valeur("is_auxiliary") == "on";
  std::string parent = sans_blancs(f.valeur("parent_account_id"));
  if (numero.empty() || libelle.empty()) {
    web::flash(ctx, "Numero et libelle sont obligatoires", "warning");
    return vers_plan(ctx, societe_id);
  }
  if (auto refus = trop_long(libelle, ifu)) {
    web::flash(ctx, *refus, "warning");
    return vers_plan(ctx, societe_id);
  }
  auto r = creer_compte_saisi(ctx.societe(), societe_id, numero, libelle, ifu, auxiliaire, parent);
  if (r.refus == Refus::existe) {
    web::flash(ctx, "Le compte " + r.compte.numero + " existe deja", "warning");
  } else if (r.refus == Refus::parent_invalide) {
    web::flash(ctx, "Compte parent invalide ou non auxiliarisable", "warning");
  } else {
    web::flash(ctx, "Compte ajouté", "success");
  }
  return vers_plan(ctx, societe_id);
}

web::Reponse modifier_compte(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [compte, cabinet_ok] = compte_ou_404(ctx, societe_id, *ctx.arg_entier("compte_id"));
  if (!cabinet_ok) return web::Reponse::json({{"error", "Acces non autorise"}}, 403);
  const auto& f = ctx.req.form;
  std::string libelle = sans_blancs(f.valeur("libelle"));
  std::string ifu = sans_blancs(f.valeur("ifu"));
  if (auto refus = trop_long(libelle, porte_ifu(compte.numero) ? ifu : "")) {
    web::flash(ctx, *refus, "warning");
    return vers_plan(ctx, societe_id);
  }
  if (!libelle.empty()) compte.libelle = libelle;
  if (porte_ifu(compte.numero)) compte.ifu = ifu.empty() ? std::nullopt : std::optional(ifu);

  std::string parent = sans_blancs(f.valeur("parent_account_id"));
  if (f.valeur("is_auxiliary") == "on") {
    if (!parent.empty()) {
      auto id = entier_positif(parent);
      auto trouve = id ? parent_auxiliarisable(ctx.societe(), db::Portee::societe(societe_id), *id) : std::nullopt;
      // An account never becomes its own parent.
      if (trouve && trouve->id != compte.id) {
        compte.is_auxiliary = true;
        compte.parent_id = trouve->id;
      } else {
        web::flash(ctx, "Compte parent invalide", "warning");
      }
    }
  } else if (compte.is_auxiliary.value_or(false)) {
    compte.is_auxiliary = false;
    compte.parent_id.reset();
  }
  db::mettre_a_jour(ctx.societe(), db::Portee::societe(societe_id), compte);
  web::flash(ctx, "Compte modifié", "success");
  return vers_plan(ctx, societe_id);
}

// GET asks for confirmation; only the POST of that page deletes.
web::Reponse supprimer_compte(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [compte, cabinet_ok] = compte_ou_404(ctx, societe_id, *ctx.arg_entier("compte_id"));
  if (!cabinet_ok) return refus_cabinet(ctx);
  auto url_plan = ctx.app.url_for("plan_comptable.plan_comptable", {{"societe_id", std::to_string(societe_id)}});
  if (ctx.req.methode != "POST") {
    json v = {{"titre", "Supprimer le compte " + compte.numero},
              {"question", "Supprimer le compte " + compte.numero + " — " + compte.libelle + " du plan comptable ?"},
              {"url_action", ctx.req.chemin},
              {"url_retour", url_plan}};
    return page(ctx, "user/confirmer_suppression.html", v, "Supprimer un compte");
  }
  const auto p = db::Portee::societe(societe_id);
  if (auto refus = refus_suppression_compte(ctx.societe(), p, compte)) {
    web::flash(ctx, *refus, "warning");
    return vers_plan(ctx, societe_id);
  }
  db::supprimer<Compte>(ctx.societe(), p, compte.id);
  web::flash(ctx, "Compte supprime", "success");
  return vers_plan(ctx, societe_id);
}

// ------------------------------------------------------------------ JSON for the entry screens

web::Reponse erreur_json(const std::string& message, int statut) {
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}

// Python's truth of a JSON value: false, 0, "", null and empty arrays or objects are off.
bool vrai(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

// A key that must hold text: absent or null reads as empty; any other kind is refused.
std::optional<std::string> texte_json(const json& corps, const char* cle) {
  if (!corps.contains(cle) || corps[cle].is_null()) return std::string();
  if (!corps[cle].is_string()) return std::nullopt;
  return sans_blancs(corps[cle].get<std::string>());
}

// An id sent as a whole number or as its digits; none when absent, null or empty; "?" marks a
// value that is not one.
std::optional<std::string> id_json(const json& corps, const char* cle) {
  if (!corps.contains(cle) || corps[cle].is_null()) return std::nullopt;
  const auto& v = corps[cle];
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) return std::to_string(v.get<int64_t>());
  if (v.is_string()) {
    auto t = sans_blancs(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::string("?");
}

// The société named by a script must be the one the company file is bound to: another one,
// even of the same cabinet, is not found here.
Societe societe_active_ou_404(web::Contexte& ctx, int64_t societe_id) {
  if (societe_active_bindee(ctx) != societe_id) web::abort(404);
  return societe_ou_404(ctx, societe_id);
}

// A number with letters (401SHANG) is a third party's: typed on the entry page, it is created as
// an auxiliary of the collective whose root begins it, or of the collective chosen when that
// root begins it. The collective's id as the API takes it, or the refusal naming the roots.
struct CollectifDuTiers {
  std::string parent;
  std::optional<std::string> refus;
};
CollectifDuTiers collectif_du_tiers(db::Connexion& c, const db::Portee& p, const std::string& numero,
                                    const std::optional<std::string>& parent) {
  auto collectifs = comptes_collectifs(c, p);
  std::optional<Compte> k;
  if (parent) {
    for (const auto& x : collectifs)
      if (std::to_string(x.id) == *parent) k = x;
    if (k && !numero.starts_with(racine_collectif(k->numero)))
      return {{}, "Le compte " + numero + " ne tient pas sous le collectif " + k->numero + " : son numéro doit commencer par " +
                      racine_collectif(k->numero) + "."};
  } else {
    k = collectif_du_numero(collectifs, numero);
  }
  if (!k)
    return {{}, "Aucun compte collectif ne prend le numéro " + numero +
                    " : le numéro d'un tiers commence par la racine d'un collectif (" + racines_des_collectifs(collectifs) +
                    ")."};
  return {std::to_string(k->id), std::nullopt};
}

bool numero_de_tiers(std::string_view numero) {
  return std::any_of(numero.begin(), numero.end(), [](unsigned char ch) { return !std::isdigit(ch); });
}

web::Reponse api_creer_compte(web::Contexte& ctx) {
  json corps = ctx.req.json();
  if (!corps.is_object() || corps.empty()) return erreur_json("Données manquantes", 400);
  auto numero = texte_json(corps, "numero");
  auto libelle = texte_json(corps, "libelle");
  auto ifu = texte_json(corps, "ifu");
  if (!numero || !libelle || !ifu) return erreur_json("Données invalides : numéro, libellé et IFU sont des textes.", 400);
  auto sid_texte = id_json(corps, "societe_id");
  auto societe_id = sid_texte ? entier_positif(*sid_texte) : std::nullopt;
  if (!societe_id || *societe_id == 0 || numero->empty() || libelle->empty())
    return erreur_json("societe_id, numéro et libellé sont obligatoires", 400);
  if (auto refus = trop_long(*libelle, *ifu)) return erreur_json(*refus, 400);
  auto societe = societe_active_ou_404(ctx, *societe_id);
  if (!du_cabinet(ctx, societe)) return erreur_json("Accès non autorisé", 403);
  auto parent = id_json(corps, "parent_account_id");
  bool auxiliaire = vrai(corps.value("is_auxiliary", json()));
  const auto p = db::Portee::societe(*societe_id);
  const std::string n = normaliser_numero_compte(*numero);
  // The entry right makes a third party under its collective; any other account is the chart's.
  if (!numero_de_tiers(n) && !peut_voir_module(ctx, MODULE_PLAN, *societe_id))
    return erreur_json("Accès non autorisé au module « Plan comptable ».", 403);
  if (numero_de_tiers(n) && db::compter<Compte>(ctx.societe(), p, "numero = ?", {n}) == 0) {
    auto tiers = collectif_du_tiers(ctx.societe(), p, n, parent);
    if (tiers.refus) return erreur_json(*tiers.refus, 400);
    parent = tiers.parent;
    auxiliaire = true;
  }
  auto r = creer_compte_saisi(ctx.societe(), *societe_id, *numero, *libelle, *ifu, auxiliaire, parent.value_or(""));
  if (r.refus == Refus::existe) return erreur_json("Le compte " + r.compte.numero + " existe déjà", 409);
  if (r.refus == Refus::parent_invalide) return erreur_json("Compte parent invalide ou non auxiliarisable", 400);
  const auto& c = r.compte;
  return web::Reponse::json({{"success", true},
                             {"compte",
                              {{"id", c.id},
                               {"numero", c.numero},
                               {"libelle", c.libelle},
                               {"is_auxiliary", c.is_auxiliary.value_or(false)},
                               {"parent_id", c.parent_id ? json(*c.parent_id) : json(nullptr)},
                               {"ifu", c.ifu ? json(*c.ifu) : json(nullptr)}}}});
}

web::Reponse api_parents_possibles(web::Contexte& ctx) {
  auto societe_id = entier_positif(ctx.req.args.valeur("societe_id"));
  std::string numero = sans_blancs(ctx.req.args.valeur("numero"));
  if (!societe_id || *societe_id == 0 || numero.empty())
    return web::Reponse::json({{"success", false}, {"error", "Parametres manquants"}}, 400);
  auto societe = societe_active_ou_404(ctx, *societe_id);
  if (!du_cabinet(ctx, societe)) return web::Reponse::json({{"success", false}, {"error", "Acces non autorise"}}, 403);
  if (!peut_etre_auxiliaire(numero))
    return web::Reponse::json({{"success", true}, {"parents", json::array()}, {"can_be_auxiliary", false}});
  json parents = json::array();
  for (const auto& c : trouver_parents_possibles(ctx.societe(), db::Portee::societe(*societe_id), numero))
    parents.push_back(compte_json(c));
  return web::Reponse::json({{"success", true}, {"can_be_auxiliary", true}, {"parents", parents}});
}

// ------------------------------------------------------------------ exports

constexpr const char* TIRET = "—";

web::Reponse exporter_plan_comptable(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, societe_id);
  if (!du_cabinet(ctx, societe)) return refus_cabinet(ctx);
  std::string format = ctx.req.args.valeur("format", "pdf");
  auto comptes = comptes_par_numero(ctx.societe(), db::Portee::societe(societe_id));
  if (comptes.empty()) {
    web::flash(ctx, "Aucun compte à exporter", "warning");
    return vers_plan(ctx, societe_id);
  }
  std::map<int64_t, const Compte*> par_id;
  for (const auto& c : comptes) par_id[c.id] = &c;
  auto parent_de = [&](const Compte& c) -> const Compte* {
    if (!c.is_auxiliary.value_or(false) || !c.parent_id) return nullptr;
    auto it = par_id.find(*c.parent_id);
    return it == par_id.end() ? nullptr : it->second;
  };
  auto ifu_de = [](const Compte& c) { return porte_ifu(c.numero) ? c.ifu.value_or("") : std::string(); };

  if (format == "excel") {
    exports::TableauListe t{{"N° Compte", "Libellé", "Type", "Cycle", "Auxiliaire de", "IFU"}, {}};
    for (const auto& c : comptes) {
      const Compte* parent = parent_de(c);
      t.lignes.push_back({c.numero, c.libelle, c.type_compte.value_or(""), c.cycle.value_or(""),
                          parent ? parent->numero + " — " + parent->libelle : "", ifu_de(c)});
    }
    return exports::telechargement(exports::classeur_liste("Plan comptable", t, {14, 46, 12, 26, 22, 16}),
                                   exports::nom_telechargement("plan_comptable_", societe.raison_sociale, ".xlsx"),
                                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  }
  exports::TableauListe t{{"N° Compte", "Libellé", "Type", "Cycle", "IFU"}, {}};
  for (const auto& c : comptes) {
    const Compte* parent = parent_de(c);
    std::string libelle = parent ? c.libelle + " (↳ rattaché à " + parent->numero + ")" : c.libelle;
    auto ou_tiret = [](const std::optional<std::string>& v) { return v && !v->empty() ? *v : std::string(TIRET); };
    t.lignes.push_back({c.numero, libelle, ou_tiret(c.type_compte), ou_tiret(c.cycle), ifu_de(c)});
  }
  auto cabinet = exports::cabinet_edition(ctx);
  auto pdf = exports::pdf_liste(cabinet, exports::societe_edition(societe), "Plan comptable — " + societe.raison_sociale,
                                t, {26, 78, 24, 40, 20}, 1);
  return exports::telechargement(std::move(pdf),
                                 exports::nom_telechargement("plan_comptable_", societe.raison_sociale, ".pdf"),
                                 "application/pdf");
}

}  // namespace

web::Blueprint bp_plan_comptable(SorvaneApp&) {
  web::Blueprint bp("plan_comptable");
  bp.avant([](web::Contexte& ctx) -> std::optional<web::Reponse> {
    // The entry page creates a new third party here: the entry right lets the request in, the
    // view keeps every other account to the chart's right.
    if (ctx.endpoint == "plan_comptable.api_creer_compte" && !verrouiller_module(ctx, MODULE_SAISIE_COMPTES))
      return std::nullopt;
    return verrouiller_module(ctx, MODULE_PLAN);
  });
  const std::string base = "/societes/<int:societe_id>/plan-comptable";
  bp.route(base, "plan_comptable", societe_active_required(plan_comptable));
  bp.route(base + "/ajouter", "ajouter_compte", societe_active_required(ajouter_compte), {"POST"});
  bp.route(base + "/modifier/<int:compte_id>", "modifier_compte", societe_active_required(modifier_compte), {"POST"});
  bp.route(base + "/supprimer/<int:compte_id>", "supprimer_compte", societe_active_required(supprimer_compte),
           {"GET", "POST"});
  bp.route("/api/plan-comptable/creer-compte", "api_creer_compte", societe_active_required(api_creer_compte), {"POST"});
  bp.route("/api/plan-comptable/parents-possibles", "api_parents_possibles",
           societe_active_required(api_parents_possibles));
  bp.route(base + "/exporter", "exporter_plan_comptable", societe_active_required(exporter_plan_comptable));
  enregistrer_lien_module(MODULE_PLAN, "plan_comptable.plan_comptable");
  return bp;
}

}  // namespace sorvane::routes
