/*
 * Turns the cycle data into deliverables: a PDF for one cycle, a PDF for the whole review, a
 * workbook for one cycle, and a ZIP holding a PDF and the attachments. One list of columns, made
 * of a label and a key, drives the tables and the workbook; each key is resolved to an amount of
 * the item by a single function. The detailed PDF and the archive read the comment and attachment
 * lists of the items, so these must be filled beforehand. The results are returned in memory as
 * byte strings.
 */
#include "app/revision/exports_revision.hpp"

#include <glib.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "app/securite/comptes.hpp"
#include "app/excel/classeur.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/models/journal_audit.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/societes/storage.hpp"
#include "app/comptabilite/soldes.hpp"

namespace sorvane::revision {

namespace {

const pdf::StyleParagraphe TITRE_2{"Heading2", "Helvetica-Bold", 14, 18, pdf::NOIR, pdf::Alignement::gauche, 12, 6};
const pdf::StyleParagraphe TITRE_4{"Heading4", "Helvetica-BoldOblique", 10, 12, pdf::NOIR, pdf::Alignement::gauche, 10, 4};

std::shared_ptr<pdf::Espaceur> espace_mm(double mm) { return std::make_shared<pdf::Espaceur>(1, mm * pdf::MM); }
// Paragraphs interpret markup, so free text has to be escaped before it becomes one.
std::shared_ptr<pdf::Paragraphe> titre(const std::string& texte, const pdf::StyleParagraphe& style) {
  return std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(texte), style);
}

// "Bilan" and "Résultat" of a cycle, each with its heading, a 4 mm space after the first.
void sections(pdf::Story& story, const DonneesCycle& cd, const ColonnesSoldes& cols, bool avec_details,
              const edition::CabinetEdition* cabinet) {
  // An empty half gets neither heading nor table.
  if (!cd.bilan.empty()) {
    story.push_back(titre("Bilan", TITRE_4));
    story.push_back(table_cycle_pdf(cd.bilan, cols, avec_details, cabinet));
    story.push_back(espace_mm(4));
  }
  if (!cd.resultat.empty()) {
    story.push_back(titre("Résultat", TITRE_4));
    story.push_back(table_cycle_pdf(cd.resultat, cols, avec_details, cabinet));
  }
}

// Upper case of a cycle label, accented letters included ("État" → "ÉTAT").
std::string majuscules(std::string_view texte) {
  // GLib allocates the new string, which must be released with g_free once it has been copied.
  gchar* m = g_utf8_strup(texte.data(), static_cast<gssize>(texte.size()));
  std::string r = m ? m : "";
  g_free(m);
  return r;
}

std::string date_jj_mm_aaaa(const std::optional<Horodatage>& h) {
  if (!h) return "";
  return comptes::date_fr(*h);
}

// The name of an archive entry not yet used: "a.pdf", then "a (2).pdf", "a (3).pdf"…
std::string nom_libre(std::set<std::string>& pris, const std::string& nom) {
  // The insertion both tests the name and reserves it, so a name once returned is not given again.
  if (pris.insert(nom).second) return nom;
  const auto barre = nom.rfind('/');
  const auto point = nom.rfind('.');
  // A dot counts as an extension only inside the last segment, and not as its first character. A
  // second "PJ/a.b/note" thus becomes "PJ/a.b/note (2)", the dot of the folder being ignored.
  const bool a_extension = point != std::string::npos && (barre == std::string::npos || point > barre + 1);
  const std::string base = a_extension ? nom.substr(0, point) : nom;
  const std::string ext = a_extension ? nom.substr(point) : "";
  for (int n = 2;; ++n) {
    std::string essai = base + " (" + std::to_string(n) + ")" + ext;
    if (pris.insert(essai).second) return essai;
  }
}

struct ErreurArchive : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// ------------------------------------------------------------------ columns and names

ColonnesSoldes colonnes_soldes(const ExercicesRevision& ex, const std::map<int64_t, std::string>& labels) {
  // The default serves both for an absent year and for a year missing from the labels.
  auto label = [&](const std::optional<Exercice>& e, const std::string& defaut) {
    if (!e) return defaut;
    auto it = labels.find(e->id);
    return it == labels.end() ? defaut : it->second;
  };
  ColonnesSoldes cols;
  // A column exists only if its year does, except N, which is always present. N-2 is only looked
  // up when N-1 was found, so its presence is enough for the second variation.
  if (ex.n1_future) cols.emplace_back(label(ex.n1_future, "N+1"), "solde_n1_future");
  cols.emplace_back(label(ex.n, "N"), "solde_n");
  if (ex.n1) cols.emplace_back(label(ex.n1, "N-1"), "solde_n1");
  if (ex.n2) cols.emplace_back(label(ex.n2, "N-2"), "solde_n2");
  if (ex.n1) cols.emplace_back("Var N/N-1", "var_n_n1");
  if (ex.n2) cols.emplace_back("Var N-1/N-2", "var_n1_n2");
  return cols;
}

std::optional<Montant> valeur_colonne(const ItemCompte& it, std::string_view cle) {
  // These keys must match those of colonnes_soldes: a key unknown here gives an empty cell without
  // any error.
  if (cle == "solde_n1_future") return it.solde_n1_future;
  if (cle == "solde_n") return it.solde_n;
  if (cle == "solde_n1") return it.solde_n1;
  if (cle == "solde_n2") return it.solde_n2;
  if (cle == "var_n_n1") return it.var_n_n1;
  if (cle == "var_n1_n2") return it.var_n1_n2;
  return std::nullopt;
}

std::string slug_dossier(std::string_view texte) {
  std::string s;
  // strchr also finds the terminator of its string, so a null character has to be excluded
  // explicitly or it would become a dash. "Dettes / Tiers" gives "Dettes - Tiers".
  for (char ch : texte) s += std::strchr("\\/:*?\"<>|", ch) && ch != '\0' ? '-' : ch;
  // Runs of blanks become one space; blanks at both ends go.
  std::string r;
  bool blanc = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f') {
      blanc = true;
      continue;
    }
    // A blank is written only once a visible character follows it, which drops those at both ends:
    // "  a \t b " gives "a b".
    if (blanc && !r.empty()) r += ' ';
    blanc = false;
    r += ch;
  }
  r = couper_caracteres(r, 60);
  // The fallback keeps an archive path from having an empty segment.
  return r.empty() ? "sans_nom" : r;
}

std::string montant_groupe(Montant m, char separateur) {
  std::string t = m.texte();  // "-1234567.89"
  // The sign is set aside so that it does not count as a digit in the grouping.
  const bool negatif = t.front() == '-';
  if (negatif) t.erase(0, 1);
  const auto point = t.find('.');
  std::string entier = t.substr(0, point), groupe;
  for (std::size_t i = 0; i < entier.size(); ++i) {
    // A separator goes before each digit that leaves a multiple of three to write. In "1234567"
    // that is at index 1, with six left, and at index 4, with three left, hence "1 234 567".
    if (i > 0 && (entier.size() - i) % 3 == 0) groupe += separateur;
    groupe += entier[i];
  }
  return (negatif ? "-" : "") + groupe + t.substr(point);
}

// ------------------------------------------------------------------ PDF

std::shared_ptr<pdf::Tableau> table_cycle_pdf(const std::vector<ItemCompte>& items, const ColonnesSoldes& cols,
                                              bool avec_details, const edition::CabinetEdition* cabinet) {
  std::vector<std::vector<pdf::Cellule>> lignes;
  std::vector<pdf::Cellule> entete{"Compte", "Libellé"};
  // Widths in millimetres, extended in step with the headings; each block that adds a heading must
  // add its width. Six balance columns without details make 174 mm.
  std::vector<double> mm{20, 46};
  for (const auto& [label, cle] : cols) {
    entete.emplace_back(label);
    mm.push_back(18);
  }
  if (avec_details) {
    for (const char* t : {"Statut", "Commentaires", "Pièces jointes"}) entete.emplace_back(t);
    mm.insert(mm.end(), {24, 50, 46});
  }
  lignes.push_back(std::move(entete));
  for (const auto& it : items) {
    std::vector<pdf::Cellule> l{it.compte.numero, pdf::make_label_cell(it.compte.libelle)};
    for (const auto& [label, cle] : cols) {
      auto v = valeur_colonne(it, cle);
      // A missing variation leaves the cell empty, while a zero amount is printed.
      l.emplace_back(v ? montant_groupe(*v, ' ') : std::string());
    }
    if (avec_details) {
      l.emplace_back(it.validation.empty() ? std::string() : libelle_statut(it.validation));
      // The thread is folded into one cell, as in "Anonyme (date) : text | ...", an absent or
      // empty author being replaced by "Anonyme".
      std::string comm;
      for (const auto& m : it.commentaires_liste) {
        if (!comm.empty()) comm += " | ";
        comm += (m.auteur && !m.auteur->empty() ? *m.auteur : "Anonyme") + " (" + date_jj_mm_aaaa(m.created_at) +
                ") : " + m.commentaire;
      }
      std::string pj;
      for (const auto& p : it.pj_liste) pj += (pj.empty() ? "" : ", ") + p.filename;
      l.emplace_back(comm.empty() ? pdf::Cellule(std::string()) : pdf::Cellule(pdf::make_label_cell(comm)));
      l.emplace_back(pj.empty() ? pdf::Cellule(std::string()) : pdf::Cellule(pdf::make_label_cell(pj)));
    }
    lignes.push_back(std::move(l));
  }
  std::vector<pdf::LargeurColonne> largeurs;
  for (double x : mm) largeurs.emplace_back(x * pdf::MM);
  auto table = std::make_shared<pdf::Tableau>(std::move(lignes), std::move(largeurs), 1);
  // One empty type per account: the heading row is not counted in this list.
  table->definir_style(pdf::build_table_style_by_row_type(std::vector<std::string>(items.size()), {}, cabinet));
  return table;
}

std::string pdf_cycle(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                      const std::string& raison_sociale, const DonneesCycle& cd, const ColonnesSoldes& cols) {
  pdf::Story story;
  sections(story, cd, cols, false, &cabinet);
  pdf::OptionsDocument o;
  o.title = "Révision — " + cd.libelle + " — " + raison_sociale;
  o.orientation = "landscape";
  o.societe = &societe;
  return pdf::build_pdf_document(&cabinet, std::move(story), o);
}

std::string pdf_dossier(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                        const std::string& raison_sociale, const std::vector<const DonneesCycle*>& cycles,
                        const ColonnesSoldes& cols) {
  pdf::Story story;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    if (i > 0) story.push_back(espace_mm(8));
    // The label is put in upper case before it is escaped; the other way round, "&amp;" would
    // become "&AMP;" and no longer be the entity.
    story.push_back(std::make_shared<pdf::Paragraphe>("<b>" + pdf::echapper_markup(majuscules(cycles[i]->libelle)) + "</b>",
                                                      TITRE_2));
    story.push_back(espace_mm(2));
    // The detail columns are requested here, so items that did not go through
    // enrichir_items_avec_details would show no comments or attachments.
    sections(story, *cycles[i], cols, true, &cabinet);
  }
  pdf::OptionsDocument o;
  o.title = "Dossier de révision — " + raison_sociale;
  o.orientation = "landscape";
  o.societe = &societe;
  return pdf::build_pdf_document(&cabinet, std::move(story), o);
}

// ------------------------------------------------------------------ workbook

std::string classeur_cycle(const DonneesCycle& cd, const ColonnesSoldes& cols) {
  excel::Classeur wb;
  const excel::Format entete = exports::format_entete_liste();
  excel::Format texte;
  texte.bordure = excel::StyleTrait::fin;
  texte.couleur_bordure = "CBD5E0";
  // Starts as a copy of the text format to share its borders, so the grid looks the same across
  // all the columns.
  excel::Format nombre = texte;
  nombre.format_nombre = "#,##0.00";
  nombre.align_h = excel::AlignH::droite;

  for (const auto& [nom, items] : {std::pair<const char*, const std::vector<ItemCompte>*>{"Bilan", &cd.bilan},
                                   {"Résultat", &cd.resultat}}) {
    if (items->empty()) continue;
    auto& ws = wb.ajouter_feuille(nom);
    int col = 1;
    ws.ecrire(1, col++, std::string("Compte"), entete);
    ws.ecrire(1, col++, std::string("Libellé"), entete);
    for (const auto& [label, cle] : cols) ws.ecrire(1, col++, label, entete);
    ws.largeurs[1] = 14;
    ws.largeurs[2] = 42;
    // After the headings `col` is one past the last column: with four balance columns it is 7, and
    // columns 3 to 6 get this width.
    for (int c = 3; c < col; ++c) ws.largeurs[c] = 16;
    ws.volet_fige = std::make_pair(2, 1);
    int ligne = 2;
    for (const auto& it : *items) {
      ws.ecrire(ligne, 1, it.compte.numero, texte);
      ws.ecrire(ligne, 2, it.compte.libelle, texte);
      int c = 3;
      for (const auto& [label, cle] : cols) {
        auto v = valeur_colonne(it, cle);
        // Amounts are written as numbers so that they can be summed in the sheet. A missing
        // variation is still written, as an empty cell, to keep its border.
        ws.ecrire(ligne, c++, v ? excel::Valeur(en_double(*v)) : excel::Valeur(), nombre);
      }
      ++ligne;
    }
  }
  return wb.enregistrer();
}

// ------------------------------------------------------------------ review file

std::string zip_dossier(web::Contexte& ctx, const std::string& nom_pdf, const std::string& pdf,
                        const std::vector<const DonneesCycle*>& cycles) {
  // Temporary folders of the attachments. They have to survive until the archive is closed,
  // because libzip reads the files at that moment and not when they are added.
  std::vector<std::string> a_nettoyer;
  auto nettoyer = [&] {
    for (const auto& d : a_nettoyer) {
      // The overload with an error code does not throw, so a failed removal cannot replace the
      // error being passed on by the handler below.
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  };
  try {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src) throw ErreurArchive(zip_error_strerror(&err));
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!z) {
      // A failed opening leaves the source in our hands, so it is released here.
      zip_source_free(src);
      throw ErreurArchive(zip_error_strerror(&err));
    }
    // Closing or discarding the archive drops one reference to the source. This extra one keeps
    // the finished bytes readable afterwards.
    zip_source_keep(src);
    // Guards are destroyed in reverse order: the archive is discarded first, then our reference to
    // the source is released.
    std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> garde_src(src, zip_source_free);
    std::unique_ptr<zip_t, void (*)(zip_t*)> garde_z(z, zip_discard);
    std::set<std::string> pris;
    auto ajouter = [&](const std::string& nom, zip_source_t* s, std::optional<time_t> mtime) {
      // Sources are created in the argument of the call, so a failed creation arrives here as null
      // and is reported in one place.
      if (!s) throw ErreurArchive(zip_error_strerror(zip_get_error(z)));
      auto idx = zip_file_add(z, nom_libre(pris, nom).c_str(), s, ZIP_FL_ENC_UTF_8);
      if (idx < 0) {
        // The archive takes over the source only when the addition succeeds; until then it is ours
        // to free.
        zip_source_free(s);
        throw ErreurArchive(zip_error_strerror(zip_get_error(z)));
      }
      zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
      zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), mtime.value_or(std::time(nullptr)), 0);
    };
    // The archive keeps the PDF's bytes until it is closed: hand it its own copy.
    void* copie = std::malloc(pdf.size() ? pdf.size() : 1);
    std::memcpy(copie, pdf.data(), pdf.size());
    zip_source_t* spdf = zip_source_buffer(z, copie, pdf.size(), 1);
    // The last argument above makes libzip free the copy, but only once the source exists. If its
    // creation failed the copy is freed here, and the next call throws on the null source.
    if (!spdf) std::free(copie);
    ajouter(nom_pdf, spdf, std::nullopt);

    for (const auto* cd : cycles) {
      const std::string dossier_cycle = slug_dossier(cd->libelle);
      for (const auto* items : {&cd->bilan, &cd->resultat})
        for (const auto& it : *items) {
          if (it.pj_liste.empty()) continue;
          const std::string dossier_compte = slug_dossier(it.compte.numero + "_" + it.compte.libelle);
          for (const auto& pj : it.pj_liste) {
            // An attachment that cannot be found is skipped, so one lost file does not prevent the
            // archive from being made.
            if (pj.filepath.empty() || !storage_app::existe(ctx, pj.filepath)) continue;
            auto local = storage_app::chemin_local_temporaire(ctx, pj.filepath);
            // Recorded before the file is checked, so the folder is removed even when the
            // attachment is then skipped.
            if (local.dossier_a_nettoyer) a_nettoyer.push_back(*local.dossier_a_nettoyer);
            std::error_code ec;
            if (!local.chemin_local || !std::filesystem::is_regular_file(*local.chemin_local, ec)) continue;
            std::string segment = pj.filename;
            // A separator in the name would create another folder level in the archive:
            // "03/facture.pdf" becomes "03-facture.pdf".
            for (auto& ch : segment)
              if (ch == '/' || ch == '\\') ch = '-';
            auto mtime = std::filesystem::last_write_time(*local.chemin_local, ec);
            std::optional<time_t> t;
            // When the file's time cannot be read, `t` stays empty and the entry takes the current
            // time.
            if (!ec)
              t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(mtime));
            ajouter("PJ/" + dossier_cycle + "/" + dossier_compte + "/" + segment,
                    zip_source_file(z, local.chemin_local->c_str(), 0, -1), t);
          }
        }
    }
    // A successful close frees the archive, so the guard must let go first or it would be
    // discarded a second time. A failed close leaves it allocated, hence the explicit discard,
    // made after its message has been copied.
    garde_z.release();
    if (zip_close(z) < 0) {
      std::string m = zip_error_strerror(zip_get_error(z));
      zip_discard(z);
      throw ErreurArchive(m);
    }
    // The source holds the complete archive only after the close, so it is reopened here to be
    // read from the start.
    if (zip_source_open(src) < 0) throw ErreurArchive("relecture de l'archive");
    std::string sortie;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0) sortie.append(buf, static_cast<size_t>(n));
    zip_source_close(src);
    // The loop stops on zero at the end of the data and on a negative value for an error; a
    // partial archive is thus not returned.
    if (n < 0) throw ErreurArchive("relecture de l'archive");
    nettoyer();
    return sortie;
  } catch (...) {
    // The guards belong to the try block and have already run here, so the archive is discarded
    // before the folders it refers to are removed.
    nettoyer();
    throw;
  }
}

}  // namespace sorvane::revision
