// The module catalogue of a société's workspace (eight menu groups and their sub-modules, each
// under a stable module key) and the per-user module rights built on it: a user sees every
// module of a société unless a row of the société's `acces_modules_bloques` withdraws the
// module or its whole group from him; administrators are never blocked; a key outside the
// catalogue is visible to nobody.
//
// The catalogue is fixed data, read-only after start-up and shared by every thread (do not
// read it from another static initialiser). The visibility functions read the blocks through
// the request's company connection (`ctx.societe()`), lazily and at most once per call; a
// database error goes up to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane {

struct SousModule {
  std::string cle;
  std::string libelle;
};

struct GroupeModules {
  std::string cle;
  std::string libelle;
  std::string icone;  // Bootstrap Icons class of the menu heading
  std::vector<SousModule> sous_modules;
};

// The groups in menu order, each with its sub-modules in order.
extern const std::vector<GroupeModules> MODULES;

// The virtual key of the six financial statements, and its children in order. A stored block
// under it blocks the six.
inline constexpr std::string_view ETATS_FINANCIERS = "edition.etats_financiers";
inline constexpr std::array<std::string_view, 6> ETATS_ENFANTS{
    "edition.etat_gl", "edition.etat_balance", "edition.etat_journal",
    "edition.etat_sig", "edition.etat_bilan", "edition.etat_tft"};

// The group a user newly given access to a société starts with: « Tenue » (entry, entries,
// consultation, deposit, import). The others (« Paramètres », which changes the card and the
// fiscal years, included) are given one by one on the module page.
inline constexpr std::string_view GROUPE_PAR_DEFAUT = "tenue";
// The groups a user can start with when the creation wizard gives him a société: the default
// one, or « Paie » alone for who keeps only the payroll.
inline constexpr std::array<std::string_view, 2> GROUPES_DE_DEPART{GROUPE_PAR_DEFAUT, "paie"};
// The blocks that leave a user exactly the group `groupe`: every key the module page writes
// (each sub-module, and each group without sub-modules) outside it.
std::set<std::string> blocages_sauf(std::string_view groupe);
// blocages_sauf(GROUPE_PAR_DEFAUT).
std::set<std::string> blocages_par_defaut();
// The labels of the default group's modules, in menu order, for the pages that give access.
std::vector<std::string> libelles_par_defaut();
// A user just given access to the société of the company connection `c` (scope `p`) starts with
// the default group: when he has no block row there, those of blocages_par_defaut() are written
// by `par_id`; rows kept from an earlier access to it stand. Never commits. True when it wrote.
bool donner_modules_par_defaut(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id, int64_t par_id);
// The same with the group `groupe` (one of GROUPES_DE_DEPART) in place of the default one.
bool donner_modules_du_groupe(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id, std::string_view groupe,
                              int64_t par_id);

// Each virtual key with its children.
const std::map<std::string, std::vector<std::string>, std::less<>>& modules_virtuels();

// Every key declared in MODULES (groups and sub-modules) mapped to its group's key.
using IndexModules = std::map<std::string, std::string, std::less<>>;
// Builds the index from MODULES.
IndexModules index_modules();
// The index built once, at first use.
const IndexModules& index_catalogue();

// The keys given plus, for each virtual key among them, its children. A child never brings in
// its virtual key or its siblings; unknown keys are kept as they are.
std::set<std::string> etendre_blocages(const std::set<std::string>& bloques);

// The keys stored for the user in the company database bound to the request (filtered on the
// bound société); empty, without reading anything, when the société or the user is absent
// (none or 0).
std::set<std::string> modules_bloques(web::Contexte& ctx, std::optional<int64_t> societe_id,
                                      std::optional<int64_t> utilisateur_id);
// `modules_bloques` of the user, expanded by `etendre_blocages`.
std::set<std::string> bloques_effectifs(web::Contexte& ctx, std::optional<int64_t> societe_id,
                                        const Utilisateur& utilisateur);

// Whether the user sees one catalogue key (never a virtual one). `bloques` gives the blocked
// set; it is called only for a non-administrator and a key of the catalogue.
bool peut_voir_cle(std::string_view module_cle, const Utilisateur& utilisateur,
                   const std::function<const std::set<std::string>&()>& bloques);

// Whether the user (the logged-in one when none) sees the module (group, sub-module or virtual
// key) on the société (the session's `societe_id` when none). False for an anonymous user.
// A virtual key is visible when one of its children is; they share one reading of the blocks.
bool peut_voir_module(web::Contexte& ctx, std::string_view module_cle, std::optional<int64_t> societe_id = std::nullopt,
                      const Utilisateur* utilisateur = nullptr);

// Whether the heading of a menu group is shown: for a group without sub-modules, its own
// visibility; otherwise whether one of its sub-modules is visible. False for an unknown group.
bool groupe_visible(web::Contexte& ctx, std::string_view groupe_cle, std::optional<int64_t> societe_id = std::nullopt,
                    const Utilisateur* utilisateur = nullptr);

// Whether the user (the logged-in one when none) may change the société's card and add, change
// or delete its fiscal years: the « Paramètres » group is shown to him on it (`groupe_visible`),
// as it always is to an administrator. Closing and reopening a year are the administrators' and
// not decided here. Reads the blocks of the company database bound to the request.
bool peut_parametrer_societe(web::Contexte& ctx, int64_t societe_id, const Utilisateur* utilisateur = nullptr);

// The redirect to the entry page of société `societe_id`; a page asked for (GET, not a script's)
// rides along as `suite`, where the entry leads once the société is open.
web::Reponse rediriger_vers_entree(web::Contexte& ctx, int64_t societe_id);

// The module guard, for a blueprint's before-request hook:
//   bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, "cloture"); });
// None lets the request go on (anonymous users too: the view's login check deals with them).
// The société is the URL's `societe_id` when present and not 0, else the session's; when that
// société is not the one bound for the request, the answer is a redirect to its entry page
// (`societes.entrer_societe`), where the right to open it is checked and its file bound. A refused
// script request (X-Requested-With: XMLHttpRequest, or a JSON body) gets 403 with
// {"error": "Accès non autorisé au module « Révision »."} (the module's menu name; "à ce module"
// for a key outside the catalogue); a refused page gets a "danger" flash and a
// redirect to `societes.dashboard`.
std::optional<web::Reponse> verrouiller_module(web::Contexte& ctx, std::string_view module_cle);

}  // namespace sorvane
