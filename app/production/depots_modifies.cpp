/*
 * Finds filed VAT months whose books have since changed, and converts that list to and from JSON
 * text. tva_modifiee takes the filings from the central connection, passes each through depot_tva
 * and lets the declarations code compare it with the books on the other connection. The two JSON
 * functions must agree on key names and on amounts as whole centimes.
 */
#include "app/production/depots_modifies.hpp"

#include <nlohmann/json.hpp>

#include "app/db/mapper.hpp"

namespace sorvane::production {

declarations::DepotTva depot_tva(const DepotProduction& d) {
  declarations::DepotTva r;
  r.mois = d.periode;
  r.depose_le = d.depose_le;
  // A filing without its time (none is written so) is read as made on its day's start.
  r.enregistre_le = d.cree_le.value_or(db::Horodatage{std::chrono::sys_days{d.depose_le}});
  // An amount that was not kept stays unset, which differs from a kept amount of 0, as a nil
  // return records.
  if (d.tva_due) r.due_deposee = Montant::depuis_centimes(*d.tva_due);
  return r;
}

int64_t tva_due_au_depot(db::Connexion& c, int64_t societe_id, Jour mois, const std::string& mode) {
  // A nil return declares nothing, so the books are not read; any entry that later brings VAT due
  // can then show as a difference from 0.
  if (mode == DEPOT_NEANT) return 0;
  return declarations::tva_due_du_mois(c, societe_id, static_cast<int>(mois.year()),
                                       static_cast<int>(static_cast<unsigned>(mois.month())))
      .centimes();
}

// The two connections are not interchangeable: `central` holds the filings, `c` the books. The
// result follows the filings' order by period.
std::vector<TvaModifiee> tva_modifiee(db::Connexion& central, int64_t cabinet_id, db::Connexion& c, int64_t societe_id) {
  std::vector<TvaModifiee> r;
  for (const auto& d : db::lister<DepotProduction>(central, db::Portee::cabinet(cabinet_id),
                                                   "societe_id = ? AND obligation = ?",
                                                   {societe_id, std::string(OBLIGATION_TVA)}, "periode")) {
    auto m = declarations::mois_modifie_depuis_depot(c, societe_id, depot_tva(d));
    if (!m) continue;
    r.push_back({d.periode, d.depose_le, m->depot.due_deposee, m->due, static_cast<int64_t>(m->ecritures.size())});
  }
  return r;
}

// An unknown earlier amount is written as null, not 0, so that lire_tva_modifiee can tell the two
// apart.
std::string tva_modifiee_json(const std::vector<TvaModifiee>& mois) {
  auto a = nlohmann::json::array();
  for (const auto& m : mois)
    a.push_back({{"mois", db::date_vers_texte(m.mois)},
                 {"depose_le", db::date_vers_texte(m.depose_le)},
                 {"avant", m.avant ? nlohmann::json(m.avant->centimes()) : nlohmann::json(nullptr)},
                 {"apres", m.apres.centimes()},
                 {"ecritures", m.ecritures}});
  return a.dump();
}

std::vector<TvaModifiee> lire_tva_modifiee(const std::string& texte) {
  std::vector<TvaModifiee> r;
  const auto a = nlohmann::json::parse(texte, nullptr, false);
  // Malformed text gives a discarded value, which is not an array either, so this one test covers
  // both cases.
  if (!a.is_array()) return r;
  for (const auto& o : a) {
    if (!o.is_object()) continue;
    const auto mois = db::texte_vers_date(o.value("mois", "")), depose = db::texte_vers_date(o.value("depose_le", ""));
    // An entry lacking a readable date or a whole-number `apres` is dropped alone; the others are
    // still returned.
    if (!mois || !depose || !o.contains("apres") || !o["apres"].is_number_integer()) continue;
    TvaModifiee m{*mois, *depose, std::nullopt, Montant::depuis_centimes(o["apres"].get<int64_t>()), o.value("ecritures", 0)};
    if (o.contains("avant") && o["avant"].is_number_integer()) m.avant = Montant::depuis_centimes(o["avant"].get<int64_t>());
    r.push_back(m);
  }
  return r;
}

}  // namespace sorvane::production
