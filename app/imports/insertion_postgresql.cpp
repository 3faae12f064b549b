#include "app/imports/insertion_postgresql.hpp"

#include <bit>
#include <chrono>

#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"

namespace sorvane::imports {

namespace {

// Lines per batch: a batch's rows are a few megabytes of text, and the temporary tables stay
// within the server's buffers for them.
constexpr std::size_t LIGNES_PAR_LOT = 50000;
// The first batch is smaller: the database waits for it from the start of the import.
constexpr std::size_t LIGNES_PREMIER_LOT = 5000;

// COPY's binary form: the server takes each value as its type's own binary input, with no text
// to parse (numbers, dates and timestamps were most of the text form's cost on the server) and
// nothing to escape.
template <class I>
void grand_boutiste(std::string& s, I v) {
  using U = std::make_unsigned_t<I>;
  const auto u = static_cast<U>(v);
  for (int i = static_cast<int>(sizeof(U)) - 1; i >= 0; --i) s += static_cast<char>((u >> (8 * i)) & 0xff);
}

template <class I>
void champ(std::string& s, I v) {
  grand_boutiste(s, static_cast<int32_t>(sizeof(I)));
  grand_boutiste(s, v);
}

// Days and microseconds are counted from 2000-01-01 on the server.
constexpr std::chrono::sys_days EPOQUE_PG{std::chrono::year{2000} / 1 / 1};

// One value, by the type of its column: NULL, or its length then its bytes.
void ajouter_valeur(std::string& s, db::TypeColonne type, const db::Valeur& v) {
  using T = db::TypeColonne;
  if (v.est_nul()) {
    grand_boutiste(s, int32_t{-1});
    return;
  }
  switch (type) {
    case T::Entier:
      champ(s, static_cast<int32_t>(v.comme<int64_t>()));
      return;
    case T::EntierLong:
    case T::Montant:
      champ(s, v.comme<int64_t>());
      return;
    case T::Booleen:
      grand_boutiste(s, int32_t{1});
      s += v.comme<bool>() ? '\1' : '\0';
      return;
    case T::Reel:
      champ(s, std::bit_cast<int64_t>(v.comme<double>()));
      return;
    case T::Date:
      champ(s, static_cast<int32_t>((std::chrono::sys_days(v.comme<std::chrono::year_month_day>()) - EPOQUE_PG).count()));
      return;
    case T::Horodatage:
      champ(s, static_cast<int64_t>((v.comme<db::Horodatage>() - EPOQUE_PG).count()));
      return;
    case T::Octets: {
      const auto o = v.comme<db::Octets>();
      grand_boutiste(s, static_cast<int32_t>(o.size()));
      s.append(reinterpret_cast<const char*>(o.data()), o.size());
      return;
    }
    case T::Texte: {
      const auto* t = std::get_if<std::string>(&v.variante());
      const std::string autre = t ? std::string() : v.comme<std::string>();
      const std::string& b = t ? *t : autre;
      grand_boutiste(s, static_cast<int32_t>(b.size()));
      s += b;
      return;
    }
  }
}

// The columns a batch writes, and their rows in COPY's binary form. The tenant column is filled
// and checked as every insert of the mapper does.
template <class T>
struct Copie {
  std::string colonnes, donnees;
  Copie(const db::ContexteLocataire* ctx, const db::Portee& p, std::vector<T>& rows) {
    const auto& t = T::table();
    std::vector<db::TypeColonne> types;
    for (const auto& d : t.definitions()) {
      colonnes += (colonnes.empty() ? "" : ", ") + db::guillemets(d.nom);
      types.push_back(d.type);
    }
    donnees.reserve(rows.size() * 160 + 32);
    // The signature, no flags, no extension.
    donnees.append("PGCOPY\n\377\r\n\0", 11);
    grand_boutiste(donnees, int32_t{0});
    grand_boutiste(donnees, int32_t{0});
    for (T& o : rows) {
      db::detail::remplir_tenant(p, ctx, o);
      grand_boutiste(donnees, static_cast<int16_t>(types.size()));
      std::size_t i = 0;
      for (const auto& v : t.valeurs(o)) ajouter_valeur(donnees, types.at(i++), v);
    }
    grand_boutiste(donnees, int16_t{-1});
  }
};

}  // namespace

LotPostgresql::LotPostgresql(const Cible& cible, InsertionsEnMasse& masse) : cible_(cible), masse_(masse) {
  if (const auto* ctx = cible.c.contexte_filtre()) filtre_ = *ctx;
}

void LotPostgresql::ajouter(Ecriture e, std::vector<EcritureLigne> lignes) {
  masse_.compter(e, lignes);
  // Numbers of the batch, from 1: the function gives the keys.
  e.id = static_cast<int64_t>(ecritures_.size()) + 1;
  for (auto& l : lignes) {
    l.id = static_cast<int64_t>(lignes_.size()) + 1;
    l.ecriture_id = e.id;
    l.date_ecriture = e.date_ecriture;
    lignes_.push_back(std::move(l));
  }
  ecritures_.push_back(std::move(e));
  if (lignes_.size() >= (tables_pretes_ ? LIGNES_PAR_LOT : LIGNES_PREMIER_LOT)) vider();
}

void LotPostgresql::vider() {
  if (ecritures_.empty()) return;
  const auto p = cible_.portee();
  const auto* ctx = filtre_ ? &*filtre_ : nullptr;
  Copie<Ecriture> e(ctx, p, ecritures_);
  Copie<EcritureLigne> l(ctx, p, lignes_);
  ecritures_.clear();
  lignes_.clear();
  const bool preparer = !std::exchange(tables_pretes_, true);
  envoi_.confier([&c = cible_.c, preparer, e = std::move(e), l = std::move(l)] {
    if (preparer) c.executer("SELECT preparer_import_ecritures()");
    c.copier("COPY pg_temp.import_ecritures (" + e.colonnes + ") FROM STDIN (FORMAT binary)", e.donnees);
    c.copier("COPY pg_temp.import_lignes (" + l.colonnes + ") FROM STDIN (FORMAT binary)", l.donnees);
    c.executer("SELECT inserer_import_ecritures()");
  });
}

}  // namespace sorvane::imports
