#include "app/saisie/depot.hpp"

#include "app/db/mapper.hpp"

namespace sorvane::saisie {

std::string label_type_document(const std::string& type) {
  if (type == "achat") return "Facture d'achat";
  if (type == "vente") return "Facture de vente";
  if (type == "autre") return "Autre document";
  return type;
}

std::string label_type_journal(const std::optional<std::string>& type) {
  if (!type || type->empty()) return "sans type";
  for (const auto& [code, label] : TYPE_JOURNAL_LABELS())
    if (code == *type) return label;
  return *type;
}

Coherence statut_coherence(db::Connexion& c, const db::Portee& p, const Document& d) {
  if (d.statut.value_or("") != "saisi") return {"en_attente", std::nullopt, "En attente de saisie"};
  auto e = ecriture_liee(c, p, d);
  std::optional<Journal> j;
  if (e) j = db::charger<Journal>(c, p, e->journal_id);
  if (!j) return {"saisi_introuvable", std::nullopt, "Marqué saisi mais écriture introuvable"};
  std::string attendu = d.type_document == "achat" ? "achats" : d.type_document == "vente" ? "ventes" : "";
  if (attendu.empty() || j->type_journal.value_or("") == attendu)
    return {"ok", j, "Saisi dans " + j->code + " — " + j->libelle};
  return {"avertissement", j,
          "Déposé en \"" + label_type_document(d.type_document) + "\" mais saisi dans le journal \"" + j->code + " — " +
              j->libelle + "\" (" + label_type_journal(j->type_journal) + ")"};
}

std::vector<Document> documents_historique(db::Connexion& c, const db::Portee& p, const FiltresHistorique& f) {
  std::string where = "1 = 1";
  db::Params params;
  if (f.debut) {
    where += " AND created_at >= ?";
    params.emplace_back(Horodatage(std::chrono::sys_days(*f.debut)));
  }
  if (f.fin) {
    // Up to the last microsecond of the day.
    where += " AND created_at < ?";
    params.emplace_back(Horodatage(std::chrono::sys_days(*f.fin) + std::chrono::days(1)));
  }
  if (f.type_document == "achat" || f.type_document == "vente" || f.type_document == "autre") {
    where += " AND type_document = ?";
    params.emplace_back(f.type_document);
  }
  if (f.statut == "en_attente" || f.statut == "saisi") {
    where += " AND statut = ?";
    params.emplace_back(f.statut);
  }
  if (!f.q.empty()) {
    std::string motif = "%";
    for (char ch : f.q) {
      if (ch == '%' || ch == '_' || ch == '\\') motif += '\\';
      motif += ch;
    }
    motif += "%";
    where += " AND LOWER(filename) LIKE LOWER(?) ESCAPE '\\'";
    params.emplace_back(motif);
  }
  return db::lister<Document>(c, p, where, params, "created_at DESC, id DESC");
}

}  // namespace sorvane::saisie
