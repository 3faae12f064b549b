#include "app/en_ligne/essais_partages.hpp"

#include "app/en_ligne/base_centrale.hpp"

namespace sorvane::essais_partages {

namespace {

const std::string S = base_centrale::SCHEMA;

std::string ddl() {
  const std::string role = base_centrale::ROLE_APP;
  const std::string nouveau = "CASE WHEN p_enregistrer THEN ARRAY[p_maintenant] ELSE '{}'::double precision[] END";
  return "CREATE TABLE IF NOT EXISTS " + S +
         ".essais_limites (espace TEXT NOT NULL, cle TEXT NOT NULL, instants DOUBLE PRECISION[] NOT NULL, "
         "expire_le DOUBLE PRECISION NOT NULL, PRIMARY KEY (espace, cle));\n"
         "CREATE INDEX IF NOT EXISTS ix_essais_limites_expire_le ON " + S + ".essais_limites (expire_le);\n"
         // No policy: were the table ever granted, the requests' role would still see no row.
         "ALTER TABLE " + S + ".essais_limites ENABLE ROW LEVEL SECURITY;\n"
         "REVOKE ALL ON " + S + ".essais_limites FROM PUBLIC;\n"
         "CREATE OR REPLACE FUNCTION " + S +
         ".essai_compter(p_espace text, p_cle text, p_fenetre double precision, p_maintenant double precision, "
         "p_enregistrer boolean) RETURNS TABLE(nombre integer, dernier double precision) LANGUAGE sql VOLATILE "
         "SECURITY DEFINER SET search_path = " + S + " AS $f$ "
         // Expired rows go a few at a time, never waiting for one that another call holds.
         "DELETE FROM essais_limites WHERE (espace, cle) IN (SELECT espace, cle FROM essais_limites "
         "WHERE expire_le <= p_maintenant LIMIT 100 FOR UPDATE SKIP LOCKED); "
         // The row is locked by the insert or the update, so two attempts of one key are both kept.
         "INSERT INTO essais_limites AS e (espace, cle, instants, expire_le) VALUES (p_espace, p_cle, " + nouveau +
         ", p_maintenant + p_fenetre) ON CONFLICT (espace, cle) DO UPDATE SET instants = "
         "ARRAY(SELECT t FROM unnest(e.instants) WITH ORDINALITY AS x(t, n) WHERE t > p_maintenant - p_fenetre ORDER BY n) || " +
         nouveau + ", expire_le = GREATEST(e.expire_le, p_maintenant + p_fenetre) "
         "RETURNING cardinality(e.instants)::integer, (SELECT max(t) FROM unnest(e.instants) AS t) $f$;\n"
         "REVOKE ALL ON FUNCTION " + S + ".essai_compter(text, text, double precision, double precision, boolean) FROM PUBLIC;\n"
         "GRANT EXECUTE ON FUNCTION " + S + ".essai_compter(text, text, double precision, double precision, boolean) TO " +
         role + ";\n"
         "CREATE OR REPLACE FUNCTION " + S +
         ".essai_retirer(p_espace text, p_cle text, p_instant double precision) RETURNS void LANGUAGE sql VOLATILE "
         "SECURITY DEFINER SET search_path = " + S + " AS $f$ "
         "UPDATE essais_limites SET instants = instants[:array_position(instants, p_instant) - 1] || "
         "instants[array_position(instants, p_instant) + 1:] "
         "WHERE espace = p_espace AND cle = p_cle AND array_position(instants, p_instant) IS NOT NULL $f$;\n"
         "REVOKE ALL ON FUNCTION " + S + ".essai_retirer(text, text, double precision) FROM PUBLIC;\n"
         "GRANT EXECUTE ON FUNCTION " + S + ".essai_retirer(text, text, double precision) TO " + role + ";";
}

}  // namespace

void preparer(db::Connexion& c) {
  // A database already prepared is left alone: its running processes call these functions.
  auto present = c.premiere(
      "SELECT to_regclass(?) IS NOT NULL AND to_regprocedure(?) IS NOT NULL AND to_regprocedure(?) IS NOT NULL",
      {S + ".essais_limites", S + ".essai_compter(text, text, double precision, double precision, boolean)",
       S + ".essai_retirer(text, text, double precision)"});
  if (present && present->get<bool>(0)) return;
  c.executer(ddl());
}

Compte compter(db::Connexion& c, const std::string& espace, const std::string& cle, double fenetre_s,
               double maintenant, bool enregistrer) {
  auto l = c.premiere("SELECT nombre, dernier FROM " + S + ".essai_compter(?, ?, ?, ?, ?)",
                      {espace, cle, fenetre_s, maintenant, enregistrer});
  Compte r;
  if (!l) return r;
  r.nombre = static_cast<int>(l->get<int64_t>(0));
  if (!l->est_nul(1)) r.dernier = l->get<double>(1);
  return r;
}

void effacer(db::Connexion& c, const std::string& espace, const std::string& cle, double maintenant) {
  // A window of nothing keeps only the times after `maintenant`.
  compter(c, espace, cle, 0, maintenant, false);
}

void retirer(db::Connexion& c, const std::string& espace, const std::string& cle, double instant) {
  c.executer("SELECT " + S + ".essai_retirer(?, ?, ?)", {espace, cle, instant});
}

}  // namespace sorvane::essais_partages
