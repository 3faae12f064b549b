#include "app/models_societe/documents.hpp"

#include "app/db/mapper.hpp"
#include "app/db/societe_courante.hpp"
#include "app/db/sql.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/periodes.hpp"

#include <set>

namespace sorvane {

const db::Table<Document>& Document::table() {
  using D = Document;
  static const db::Table<D> t{"documents", db::Tenant::societe("societe_id"), {
      db::cle("id", &D::id),
      db::colonne("societe_id", &D::societe_id).non_nul().reference("societes"),
      db::colonne("type_document", &D::type_document).texte(20).non_nul(),
      db::colonne("filename", &D::filename).texte(300).non_nul(),
      db::colonne("filepath", &D::filepath).texte(500).non_nul(),
      db::colonne("description", &D::description).texte(500),
      db::colonne("statut", &D::statut).texte(20).defaut("en_attente"),
      db::colonne("created_at", &D::created_at),
      db::colonne("depose_par_id", &D::depose_par_id),
  }};
  return t;
}

const db::Table<EcritureDocument>& EcritureDocument::table() {
  using L = EcritureDocument;
  static const db::Table<L> t = [] {
    db::Table<L> t{"ecriture_documents", db::Tenant::societe("societe_id"), {
        db::cle("id", &L::id),
        db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
        db::colonne("ecriture_id", &L::ecriture_id).non_nul().reference("ecritures"),
        db::colonne("document_id", &L::document_id).non_nul().reference("documents"),
        db::colonne("ordre", &L::ordre).defaut(0),
        db::colonne("created_at", &L::created_at),
    }, {{"ix_ecriture_documents_document", {"document_id"}}},
       {{"uq_ecriture_document", {"ecriture_id", "document_id"}}}};
    t.definir_ddl_apres_creation([](db::Dialecte d) {
      if (d != db::Dialecte::PostgreSQL) return std::vector<std::string>{};
      auto ddl = fonction_enregistrement_postgresql();
      for (auto& l : fonction_enregistrement_lot_postgresql()) ddl.push_back(std::move(l));
      return ddl;
    });
    return t;
  }();
  return t;
}

namespace {

// The columns the save functions take in arrays of their own, of the entries and of their lines:
// those they check, number or read before the rows are written.
const std::set<std::string>& colonnes_a_part_ecritures() {
  static const std::set<std::string> c{"id", "societe_id", "date_ecriture", "numero"};
  return c;
}

const std::set<std::string>& colonnes_a_part_lignes() {
  static const std::set<std::string> c{"societe_id", "ecriture_id", "date_ecriture"};
  return c;
}

// `ecriture_enregistrer` (one entry a call) or, `lot`, `ecritures_enregistrer` (the entries of one
// société saved together, numbered one after the other in the order given).
std::vector<std::string> fonction_enregistrement(bool lot, bool en_ligne) {
  const std::string nom = lot ? "ecritures_enregistrer" : "ecriture_enregistrer";
  // Its parameters follow the tables' columns: one array per column, as inserer_lot binds them,
  // for the entry (its key included), its lines and its document links, then the summaries' sums.
  std::string parametres, corps;
  // The parameters that name a row's société, each checked against the request's.
  std::vector<std::string> societes{"j_societe", "m_societe", "e_societe", "s_societe"};
  // The rows are read by subscript: unnest of one array per column would run and store a set
  // function per column at every save. With `a_part`, the other columns come as one array of rows
  // of a type of the function's own, read by one scan, each of its rows giving the subscript of the
  // columns apart: a subscript compiled and run per column and per statement cost more than the
  // row it reads.
  std::vector<std::string> types;
  auto colonnes = [&](const db::TableBase& t, const char* prefixe, bool avec_cles, const std::set<std::string>* a_part) {
    std::string noms, valeurs, premier, champs, alias;
    for (const auto* d : db::detail::colonnes_lot(t, avec_cles)) {
      noms += std::string(noms.empty() ? "" : ", ") + db::guillemets(d->nom);
      if (a_part && !a_part->count(d->nom)) {
        champs += std::string(champs.empty() ? "" : ", ") + db::guillemets(d->nom) + " " + db::type_tableau(*d);
        alias += std::string(alias.empty() ? "" : ", ") + db::guillemets(d->nom);
        valeurs += std::string(valeurs.empty() ? "" : ", ") + "r." + db::guillemets(d->nom);
        continue;
      }
      parametres += std::string(parametres.empty() ? "" : ", ") + prefixe + d->nom + " " + db::type_tableau(*d) + "[]";
      // The lines carry their entry's date, one entry per call: given here, the trigger that
      // would read it back for each line has nothing to do (the grouped save gives each line's).
      const bool date_ligne = !lot && std::string_view(prefixe) == "l_" && d->nom == "date_ecriture";
      valeurs += std::string(valeurs.empty() ? "" : ", ") +
                 (date_ligne ? "COALESCE(l_date_ecriture[i], e_date_ecriture[1])" : prefixe + d->nom + "[i]");
      if (premier.empty()) premier = prefixe + d->nom;
      if (d->nom == "societe_id") societes.push_back(prefixe + d->nom);
    }
    if (!a_part)
      return "INSERT INTO " + db::guillemets(t.nom()) + " (" + noms + ") SELECT " + valeurs + " FROM generate_subscripts(" +
             premier + ", 1) AS i";
    const std::string type = db::guillemets(nom + "_" + t.nom());
    types.push_back("DROP TYPE IF EXISTS " + type);
    types.push_back("CREATE TYPE " + type + " AS (" + champs + ")");
    parametres += std::string(", ") + prefixe + "rangees " + type + "[]";
    return "INSERT INTO " + db::guillemets(t.nom()) + " (" + noms + ") SELECT " + valeurs + " FROM unnest(" + prefixe +
           "rangees) WITH ORDINALITY AS r(" + alias + ", i)";
  };
  // One statement writes the entries, their lines, one history row for each entry with its lines
  // and the days' movements, and one statement each of the other summaries, where row triggers
  // would be called for every row and every field. Its WITH queries are not named after the
  // function's variables. Each table's columns add its parameters, in this order. The creation
  // rows come as texts the caller makes (creations_en_texte), in which the server puts the lines'
  // keys: the JSON made here of the rows inserted cost about as much as one more table's insert.
  const std::string ecritures = colonnes(Ecriture::table(), "e_", true, &colonnes_a_part_ecritures());
  const std::string lignes = colonnes(EcritureLigne::table(), "l_", false, &colonnes_a_part_lignes());
  // The entries of a group may come from several users: each history row names its entry's.
  std::string rangees = "WITH ecr AS (" + ecritures + "), lig AS (" + lignes + " RETURNING id, ecriture_id), hist AS (" +
                        historique_creations_plpgsql("e_id", "e_societe_id", "h_apres", "lig",
                                                     lot ? "(e_rangees[i]).\"utilisateur_id\"" : "") +
                        ")";
  // The summaries are written in the order a deletion's triggers write them (the days' and the
  // months' movements of its lines, then the entries of the day, then the simple entries' sums):
  // a save beside a deletion then never holds a summary row the other waits for while waiting for
  // one it holds. One statement each, since a WITH's parts run in no promised order. The simple
  // entries' sums have rows only for entries without lines: behind a test, a save of lines does
  // not set their insert up for nothing.
  const auto sommes = sommes_enregistrement_postgresql();
  rangees += " " + sommes[0] + ";";
  for (std::size_t i = 1; i + 1 < sommes.size(); ++i) rangees += " " + sommes[i] + ";";
  rangees += " IF cardinality(s_societe) > 0 THEN " + sommes.back() + "; END IF;";
  const std::string liens = colonnes(EcritureDocument::table(), "d_", false, nullptr) + ";";
  parametres += ", " + parametres_sommes_postgresql(true) + ", h_apres text[]";
  // The number goes into the entry's row as it is inserted: the société's numbering lock comes
  // first, and the row is written once (a number given afterwards would write it again, with
  // every index of the entries and the checks of its references). The société's next save waits
  // from here until this transaction's commit is on disk, or only written when a writer was
  // already waiting for the lock (numeroter_plpgsql_liberable). The entries of a group take the
  // numbers that follow, in their order.
  const std::string numeros =
      numeroter_plpgsql_liberable("e_societe_id[1]", "n") +
      // A lone entry's number is an expression, not a query.
      (lot ? " IF cardinality(e_id) = 1 THEN e_numero := ARRAY[n]; ELSE "
             "e_numero := ARRAY(SELECT n + i - 1 FROM generate_subscripts(e_id, 1) AS i ORDER BY i); END IF; "
           : " e_numero := ARRAY[n]; ");
  // The months are checked here once, not for each entry and again for each line; after the
  // numbering lock, as the triggers would. One société's entries and lines of those entries only.
  const std::string periodes =
      lot ? verifier_periodes_plpgsql("l_ecriture_id <@ e_id AND e_societe_id <@ ARRAY[e_societe_id[1]]", "e_societe_id[1]",
                                      "e_date_ecriture")
          : verifier_periode_plpgsql("cardinality(e_id) = 1 AND l_ecriture_id <@ e_id", "e_societe_id[1]",
                                     "e_date_ecriture[1]");
  // Nor any day of a fiscal year's validated part, which a validation committed while the
  // entries were checked may have closed.
  const std::string validees = verifier_validees_plpgsql("e_societe_id[1]", "e_date_ecriture");
  // On-line the function runs as its owner, whom the tables' row security leaves out: its statements
  // would otherwise each check the tenant again (a sub-query per statement and per trigger's
  // statement). The request's société, checked against its cabinet by societe_courante, is
  // checked once here instead: every row written names it, as the policies would demand, and
  // the summaries' upserts and the documents' update only reach rows of that société. A call
  // naming another société is refused before the numbering lock and writes nothing.
  // The tenant already checked in the transaction (the request's reads checked it) is read here
  // as societe_courante reads it: a call of that function cost the save a nested function's
  // set-up at every call.
  std::string portee = "IF " + db::societe_courante_deja_verifiee_sql() + " THEN v_societe := " +
                       db::societe_courante_verifiee_sql() +
                       "; ELSE v_societe := verifier_societe_courante(); END IF; "
                       "IF v_societe IS NULL OR e_societe_id[1] IS DISTINCT FROM v_societe";
  for (const auto& p : societes) portee += " OR NOT (" + p + " <@ ARRAY[v_societe])";
  portee += " THEN RAISE EXCEPTION 'Écritures refusées : elles ne sont pas de la société de la requête.' "
            "USING ERRCODE = '42501'; END IF; ";
  // Elsewhere (a société's own schema, without tenants) it runs as its caller, as before.
  if (!en_ligne) portee.clear();
  std::vector<std::string> r{
      // A changed table gives it another signature: the older one goes first, so that a call
      // never has two to choose from.
      "DO $d$ DECLARE f regprocedure; BEGIN FOR f IN SELECT p.oid::regprocedure FROM pg_proc p "
      "WHERE p.proname = '" + nom + "' AND p.pronamespace = (SELECT oid FROM pg_namespace "
      "WHERE nspname = current_schema()) "
      "LOOP EXECUTE 'DROP FUNCTION ' || f; END LOOP; END $d$",
      "CREATE FUNCTION " + nom + "(" + parametres + ") RETURNS BIGINT AS $enr$ DECLARE n BIGINT; v_societe BIGINT; "
          "v_historique BOOLEAN; v_reglage TEXT; BEGIN " + portee +
          suspendre_en_masse_plpgsql() + " " + numeros + periodes + " " + validees + " " + suspendre_historique_plpgsql() + " " + rangees +
          " " + reprendre_historique_plpgsql() + " " + reprendre_periodes_plpgsql() +
          " IF cardinality(d_ecriture_id) > 0 THEN " + liens +
          " UPDATE documents SET statut = 'saisi' WHERE id = ANY(d_document_id) AND societe_id = e_societe_id[1]; END IF; " +
          reprendre_en_masse_plpgsql() + " RETURN n; END $enr$ LANGUAGE plpgsql " + (en_ligne ? "SECURITY DEFINER " : "") +
          // Its statements' plans made once per connection: the arrays' sizes, unknown to a plan
          // made for all calls, once led the server to plan the creation rows' statement again at
          // each call, at more than a third of the call's cost.
          "SET search_path FROM CURRENT SET plan_cache_mode = force_generic_plan"};
  // The rows' types, once the functions that took their former forms are gone.
  r.insert(r.begin() + 1, types.begin(), types.end());
  // Run as its owner, it is called by none but the roles the shared database's preparation names.
  if (en_ligne)
    r.push_back(
      "DO $d$ DECLARE f regprocedure; BEGIN FOR f IN SELECT p.oid::regprocedure FROM pg_proc p "
      "WHERE p.proname = '" + nom + "' AND p.pronamespace = (SELECT oid FROM pg_namespace "
      "WHERE nspname = current_schema()) "
      "LOOP EXECUTE 'REVOKE ALL ON FUNCTION ' || f || ' FROM PUBLIC'; END LOOP; END $d$");
  return r;
}

}  // namespace

std::vector<std::string> fonction_enregistrement_postgresql(bool en_ligne) { return fonction_enregistrement(false, en_ligne); }

std::vector<std::string> fonction_enregistrement_lot_postgresql(bool en_ligne) {
  return fonction_enregistrement(true, en_ligne);
}

db::detail::Requete appel_enregistrement_postgresql(db::Connexion& c, const db::Portee& p, bool lot,
                                                    std::vector<Ecriture>& ecritures, std::vector<EcritureLigne>& lignes,
                                                    std::vector<EcritureDocument>& liens, InsertionsEnMasse& sommes) {
  db::detail::Requete r;
  r.params = db::tableaux_insertion(c, p, ecritures, true, &colonnes_a_part_ecritures());
  for (auto&& colonne : db::tableaux_insertion(c, p, lignes, false, &colonnes_a_part_lignes())) r.params.push_back(std::move(colonne));
  for (auto&& colonne : db::tableaux_insertion(c, p, liens, false)) r.params.push_back(std::move(colonne));
  for (auto&& colonne : sommes.colonnes()) r.params.push_back(std::move(colonne));
  std::string apres = "{";
  for (const auto& texte : creations_en_texte(ecritures, lignes)) db::ajouter_element(apres, db::Valeur(texte));
  r.params.emplace_back(apres += '}');
  r.sql = lot ? "SELECT ecritures_enregistrer(" : "SELECT ecriture_enregistrer(";
  for (std::size_t i = 0; i < r.params.size(); ++i) r.sql += i ? ", ?" : "?";
  r.sql += ")";
  return r;
}

std::vector<Document> documents_associes(db::Connexion& c, const db::Portee& p, const Ecriture& e) {
  std::vector<Document> r;
  std::set<int64_t> vus;
  if (e.document_id) {
    if (auto d = db::charger<Document>(c, p, *e.document_id)) {
      vus.insert(d->id);
      r.push_back(std::move(*d));
    }
  }
  for (const auto& lien : db::lister<EcritureDocument>(c, p, "ecriture_id = ?", {e.id}, "ordre, id")) {
    if (vus.count(lien.document_id)) continue;
    if (auto d = db::charger<Document>(c, p, lien.document_id)) {
      vus.insert(d->id);
      r.push_back(std::move(*d));
    }
  }
  return r;
}

std::optional<Ecriture> ecriture_liee(db::Connexion& c, const db::Portee& p, const Document& d) {
  if (auto e = db::premier<Ecriture>(c, p, "document_id = ?", {d.id}, "id")) return e;
  if (auto lien = db::premier<EcritureDocument>(c, p, "document_id = ?", {d.id}, "id"))
    return db::charger<Ecriture>(c, p, lien->ecriture_id);
  return std::nullopt;
}

std::optional<std::string> retirer_document(db::Connexion& c, const db::Portee& p, int64_t document_id) {
  auto d = db::charger<Document>(c, p, document_id);
  if (!d) return std::nullopt;
  auto ecritures = db::lister<Ecriture>(c, p, "document_id = ?", {document_id});
  c.executer("DELETE FROM ecriture_documents WHERE document_id = ? AND societe_id = ?", {document_id, d->societe_id});
  for (auto& e : ecritures) {
    auto suivant = db::premier<EcritureDocument>(c, p, "ecriture_id = ?", {e.id}, "ordre, id");
    e.document_id = suivant ? std::optional<int64_t>(suivant->document_id) : std::nullopt;
    mettre_a_jour_horodate(c, p, e);
  }
  db::supprimer<Document>(c, p, document_id);
  return d->filepath;
}

// ------------------------------------------------------------------------------- attachments, comments

const db::Table<LignePieceJointe>& LignePieceJointe::table() {
  using L = LignePieceJointe;
  static const db::Table<L> t{"ligne_pieces_jointes", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
      db::colonne("ligne_id", &L::ligne_id).reference("ecriture_lignes"),
      db::colonne("ecriture_id", &L::ecriture_id).reference("ecritures"),
      db::colonne("filename", &L::filename).texte(300).non_nul(),
      db::colonne("filepath", &L::filepath).texte(500).non_nul(),
      db::colonne("description", &L::description).texte(500),
      db::colonne("created_at", &L::created_at),
  }, {{"ix_ligne_pieces_jointes_ligne", {"ligne_id"}}, {"ix_ligne_pieces_jointes_ecriture", {"ecriture_id"}}}};
  return t;
}

const db::Table<LigneCommentaire>& LigneCommentaire::table() {
  using L = LigneCommentaire;
  static const db::Table<L> t{"ligne_commentaires", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
      db::colonne("ligne_id", &L::ligne_id).reference("ecriture_lignes"),
      db::colonne("ecriture_id", &L::ecriture_id).reference("ecritures"),
      db::colonne("utilisateur_id", &L::utilisateur_id),
      db::colonne("auteur", &L::auteur).texte(200),
      db::colonne("commentaire", &L::commentaire).non_nul(),
      db::colonne("created_at", &L::created_at),
  }, {{"ix_ligne_commentaires_ligne", {"ligne_id"}}, {"ix_ligne_commentaires_ecriture", {"ecriture_id"}}}};
  return t;
}

ResultatModele ajouter_commentaire_ligne(db::Connexion& c, const db::Portee& p, LigneCommentaire& commentaire) {
  commentaire.commentaire = sans_blancs(commentaire.commentaire);
  if (commentaire.commentaire.empty()) return ResultatModele::refus("Commentaire vide");
  if (commentaire.ligne_id.has_value() == commentaire.ecriture_id.has_value())
    return ResultatModele::refus("Un commentaire porte sur une ligne ou sur une écriture simple.");
  db::inserer(c, p, commentaire);
  return ResultatModele::reussi();
}

ResultatModele supprimer_commentaire_ligne(db::Connexion& c, const db::Portee& p, int64_t commentaire_id,
                                           int64_t utilisateur_id, bool est_admin) {
  auto com = db::charger<LigneCommentaire>(c, p, commentaire_id);
  if (!com) return ResultatModele::refus("Commentaire introuvable.");
  if (!est_admin && com->utilisateur_id != utilisateur_id)
    return ResultatModele::refus("Vous ne pouvez supprimer que vos propres commentaires.");
  db::supprimer<LigneCommentaire>(c, p, commentaire_id);
  return ResultatModele::reussi();
}

}  // namespace sorvane
