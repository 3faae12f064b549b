/*
 * Serves the page that lists a société's fiscal years with their drafts, and the download that
 * exports one year's entries as a zip. The export checks the form first, then streams the rows
 * once into a temporary folder, either as a workbook or as text deflated on a second thread. The
 * archive step then joins that data file, a generated notice and the optional attachments. Order
 * matters: the walk over the rows also collects the attachments, the compressor must finish before
 * its sizes are read, and the finished zip must be opened before the temporary folder is
 * destroyed.
 */
#include "app/routes/export_fec.hpp"

#include <map>

#include <stdlib.h>
#include <zip.h>

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/securite/comptes.hpp"
#include "app/db/mapper.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/socle/file_bornee.hpp"
#include "app/imports/fec.hpp"
#include "app/imports/valeurs.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/models_societe/societe.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/societes/storage.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using imports::Date;

// The same key guards the blueprint's views and registers the module's link, so both must change
// together.
constexpr const char* MODULE_FEC = "edition.export_fec";

// A private folder under the system's temporary directory, removed with its content.
class DossierTemporaire {
 public:
  DossierTemporaire() {
    std::string modele = (std::filesystem::temp_directory_path() / "fec_export_XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
    // `modele` holds the real folder name only after the call.
    if (!mkdtemp(modele.data())) throw std::runtime_error("dossier temporaire impossible");
    chemin_ = modele;
  }
  ~DossierTemporaire() {
    // The error_code overload keeps the destructor from throwing, which would end the program if
    // it ran while another exception unwinds.
    std::error_code e;
    std::filesystem::remove_all(chemin_, e);
  }
  std::string operator/(const std::string& nom) const { return (chemin_ / nom).string(); }

 private:
  std::filesystem::path chemin_;
};

web::Reponse vers_page(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "export_fec.export_fec", {{"societe_id", std::to_string(societe_id)}});
}

// Relies on web::abort not returning: the optional is dereferenced right after it.
Societe societe_ou_404(web::Contexte& ctx, int64_t societe_id) {
  auto s = db::charger<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  if (!s) web::abort(404);
  return *s;
}

web::Reponse page_export(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, societe_id);
  // The drafts each year's file would hold: exported without a validation date.
  std::map<int64_t, int64_t> brouillons;
  // Years without drafts give no row here, so the loop below takes a missing key as 0.
  for (const auto& l : ctx.societe().lignes("SELECT exercice_id, COUNT(*) FROM ecritures WHERE societe_id = ? AND "
                                            "numero_validation IS NULL GROUP BY exercice_id",
                                            {societe_id}))
    brouillons[l.get<int64_t>(0)] = l.get<int64_t>(1);
  json exercices = json::array(), avec_brouillons = json::array();
  for (const auto& e : db::lister<Exercice>(ctx.societe(), db::Portee::societe(societe_id), {}, {}, "date_debut DESC")) {
    const int64_t n = brouillons.count(e.id) ? brouillons[e.id] : 0;
    exercices.push_back({{"id", e.id},
                         {"code", e.code},
                         {"debut", db::date_vers_texte(e.date_debut)},
                         {"fin", db::date_vers_texte(e.date_fin)},
                         {"cloture", e.est_cloture.value_or(false)},
                         {"brouillons", n},
                         {"en_brouillard", n > 0}});
    if (n > 0) avec_brouillons.push_back({{"code", e.code}, {"brouillons", n}});
  }
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}, {"ifu", societe.ifu.value_or("")}}},
            {"exercices", exercices},
            {"avec_brouillons", avec_brouillons},
            {"a_des_brouillons", !avec_brouillons.empty()},
            {"url_validation", ctx.app.url_for("validation.validation", {{"societe_id", std::to_string(societe_id)}})},
            {"url_generer", ctx.app.url_for("export_fec.generer", {{"societe_id", std::to_string(societe_id)}})}};
  return page(ctx, "user/export_fec.html", v, "Export FEC");
}

// The workbook variant: one sheet "FEC" streamed to the file, its columns those of the flat file,
// but the entry numbers and amounts as numbers and the dates as date cells, so that a spreadsheet sorts, filters and
// sums them; the texts are those of the flat file's row.
void ecrire_classeur(const std::string& chemin,
                     const std::function<void(const std::function<void(const imports::SourceLigneFec&)>&)>& rows) {
  excel::FeuilleEnFlux ws(chemin, "FEC", excel::_format_montant(2));
  // One vector serves the header and then every row, so each row must set every column or it would
  // show the value of the row before.
  std::vector<excel::Valeur> cellules(imports::LigneFec{}.size());
  for (std::size_t i = 0; i < cellules.size(); ++i) cellules[i] = imports::FEC_CHAMPS_DESCRIPTION()[i].first;
  ws.ecrire_ligne(cellules);
  rows([&](const imports::SourceLigneFec& s) {
    const imports::LigneFec l = imports::ligne_fec(s);
    // First pass: all columns as text, an empty text becoming an empty cell. The typed columns are
    // overwritten afterwards, so this loop has to come first.
    for (std::size_t i = 0; i < l.size(); ++i)
      cellules[i] = l[i].empty() ? excel::Valeur() : excel::Valeur(l[i]);
    // Indexes count from 0 in the order of FEC_CHAMPS_DESCRIPTION: 2 is the third column.
    // Inserting a field in that list shifts every index used here.
    cellules[2] = static_cast<long long>(s.ecriture_id);
    cellules[3] = cellules[9] = excel::valeur_date(s.date_ecriture);
    cellules[15] = excel::valeur_date(s.date_validation);
    cellules[11] = excel::valeur_montant(s.debit);
    cellules[12] = excel::valeur_montant(s.credit);
    ws.ecrire_ligne(cellules);
  });
  ws.fermer();
}

// Deflates on a thread of its own the buffers the rows fill, into a file of raw deflate data with
// its CRC and sizes: the compression of a year runs while its next rows are read, and the archive
// then takes the data as it stands. At most two buffers wait, so memory stays bounded.
class CompresseurFec {
 public:
  // `crc` and `taille` describe the text before compression, `taille_compressee` the bytes written
  // to the file; a zip entry needs all three.
  struct Resultat {
    uint32_t crc = 0;
    uint64_t taille = 0, taille_compressee = 0;
  };

  // The thread starts last, once the file and the zlib state are ready, because it uses both at
  // once. A constructor that throws earlier leaves no thread to join.
  explicit CompresseurFec(const std::string& chemin) : sortie_(chemin, std::ios::binary) {
    if (!sortie_) throw std::runtime_error("Écriture du FEC impossible");
    // Raw deflate (no zlib header) at the fastest level, as the archive stores its members.
    if (deflateInit2(&z_, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("Compression du FEC impossible");
    fil_ = std::thread([this] { travailler(); });
  }
  // Not copyable: the running thread holds `this`, and the zlib state belongs to this one object.
  CompresseurFec(const CompresseurFec&) = delete;
  CompresseurFec& operator=(const CompresseurFec&) = delete;
  ~CompresseurFec() {
    // Still joinable means `terminer` was not reached, for instance because reading the rows
    // threw. The queue is abandoned first so that a worker waiting for a buffer can end; joining
    // before that could block forever. deflateEnd comes after the join, when nothing uses the
    // stream.
    if (fil_.joinable()) {
      file_.abandonner();
      fil_.join();
    }
    deflateEnd(&z_);
  }

  // Hands a full buffer over; the caller goes on with an empty one.
  void ajouter(std::string& tampon) {
    // A refused buffer means the worker gave up after an error, which is then rethrown here, in
    // the thread that reads the rows.
    if (!file_.deposer(std::move(tampon))) verifier();
    // A moved-from string has unspecified content, so a new one replaces it. Its capacity is gone
    // too, hence the caller's new reserve.
    tampon = std::string();
  }

  // Call it once, after the last `ajouter`: closing lets the worker drain the queue and write the
  // end of the stream. `erreur_` and `resultat_` are read only after the join, which is what makes
  // the unlocked access correct.
  Resultat terminer() {
    file_.fermer();
    fil_.join();
    verifier();
    return resultat_;
  }

 private:
  void verifier() {
    if (erreur_) std::rethrow_exception(erreur_);
  }

  // Body of the thread. An exception leaving it would terminate the program, so it is kept in
  // `erreur_` for the other thread to rethrow.
  void travailler() {
    try {
      std::string sorti(1 << 18, '\0');
      auto deflater = [&](const std::string& entree, int mode) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entree.data()));
        z_.avail_in = static_cast<uInt>(entree.size());
        int r = Z_OK;
        // A full output buffer means zlib may hold more, so it is called again. With 600,000 bytes
        // to emit and a 262,144-byte buffer, the writes are 262,144, 262,144 and 75,712. With
        // Z_FINISH the loop also goes on until Z_STREAM_END.
        do {
          z_.next_out = reinterpret_cast<Bytef*>(sorti.data());
          z_.avail_out = static_cast<uInt>(sorti.size());
          r = deflate(&z_, mode);
          // Only Z_STREAM_ERROR is fatal. When the previous call filled the buffer exactly, the
          // next may return Z_BUF_ERROR with nothing to write, which just ends the loop.
          if (r == Z_STREAM_ERROR) throw std::runtime_error("Compression du FEC impossible");
          const auto n = sorti.size() - z_.avail_out;
          sortie_.write(sorti.data(), static_cast<std::streamsize>(n));
          resultat_.taille_compressee += n;
        } while (z_.avail_out == 0 || (mode == Z_FINISH && r != Z_STREAM_END));
      };
      while (auto t = file_.prendre()) {
        // The CRC is taken on the plain text, before compression, as the zip format requires, and
        // is carried from one buffer to the next.
        resultat_.crc = static_cast<uint32_t>(
            crc32(resultat_.crc, reinterpret_cast<const Bytef*>(t->data()), static_cast<uInt>(t->size())));
        resultat_.taille += t->size();
        deflater(*t, Z_NO_FLUSH);
      }
      // Z_NO_FLUSH lets zlib keep data back; this call with no input pushes out the rest and the
      // final block, without which the stream is incomplete.
      deflater(std::string(), Z_FINISH);
      // A failed write leaves the stream in error, so this one test also catches the failures of
      // the earlier writes, such as a full disk.
      if (!sortie_.flush()) throw std::runtime_error("Écriture du FEC impossible");
    } catch (...) {
      // Read by the other thread only after the queue let it go (abandoned) or after the join.
      erreur_ = std::current_exception();
      // Releases a producer blocked on a full queue. It follows the assignment of `erreur_`, so
      // that the producer finds the error when its deposit is refused.
      file_.abandonner();
    }
  }

  std::ofstream sortie_;
  z_stream z_{};
  // With buffers of about 1 MiB, two waiting, one being filled and one being deflated make roughly
  // 4 MiB at most.
  FileBornee<std::string> file_{2};
  std::thread fil_;
  std::exception_ptr erreur_;
  Resultat resultat_;
};

// A member whose data is already deflated: the archive copies it with the CRC and sizes given.
struct DejaCompresse {
  std::string chemin;
  CompresseurFec::Resultat infos;
  // Open only between the archive's OPEN and CLOSE commands, null otherwise.
  std::FILE* f = nullptr;
};

// Callback through which libzip reads a member; `etat` is the DejaCompresse given at registration.
// STAT announces deflated data with its sizes and CRC, so libzip copies the bytes READ returns
// instead of compressing them again.
zip_int64_t lire_deja_compresse(void* etat, void* donnees, zip_uint64_t longueur, zip_source_cmd_t cmd) {
  auto& d = *static_cast<DejaCompresse*>(etat);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      d.f = std::fopen(d.chemin.c_str(), "rb");
      return d.f ? 0 : -1;
    case ZIP_SOURCE_READ: {
      const auto n = std::fread(donnees, 1, longueur, d.f);
      // Zero bytes without a stream error is the normal end of file, which libzip expects as 0.
      return n == 0 && std::ferror(d.f) ? -1 : static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      // FREE may follow CLOSE; the pointer set to null keeps the file from being closed twice.
      if (d.f) std::fclose(d.f);
      d.f = nullptr;
      return 0;
    case ZIP_SOURCE_STAT: {
      if (longueur < sizeof(zip_stat_t)) return -1;
      auto* st = static_cast<zip_stat_t*>(donnees);
      zip_stat_init(st);
      st->size = d.infos.taille;
      st->comp_size = d.infos.taille_compressee;
      st->crc = d.infos.crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->mtime = std::time(nullptr);
      // libzip reads only the fields flagged here, so a field set above without its flag would be
      // ignored.
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                  ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

// A member of the archive: a file on disk, deflated by the archive unless `deflate` says it is
// already.
struct Membre {
  std::string nom, chemin;
  // Set for the text data file alone; the workbook and the attachments leave it empty.
  std::optional<CompresseurFec::Resultat> deflate = std::nullopt;
};

// The archive, written to `chemin`: members in the order given, the notice at `position_notice`.
void archive(const std::vector<Membre>& fichiers, const std::string& nom_notice, const std::string& notice,
             std::size_t position_notice, const std::string& chemin) {
  int erreur = 0;
  zip_t* z = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erreur);
  if (!z) throw std::runtime_error("archive impossible");
  std::deque<DejaCompresse> deja;  // alive until the archive is closed
  // On success the archive owns the source; when the add fails it still belongs to this code and
  // must be freed. ZIP_FL_OVERWRITE makes a second member of the same name replace the first
  // instead of failing.
  auto ajouter = [&](const std::string& nom, zip_source_t* s, bool compresser) {
    if (!s) throw std::runtime_error("archive impossible : " + nom);
    auto i = zip_file_add(z, nom.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (i < 0) {
      zip_source_free(s);
      throw std::runtime_error("archive impossible : " + nom);
    }
    // The fastest deflate: on a year of a million lines the compression is most of the export's
    // time, and the stronger levels gain little on these tabular texts.
    if (compresser) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
  };
  try {
    // Runs one step past the last file so that the notice can also come last. With one file and
    // position 1, k = 0 adds the file, k = 1 adds the notice, then the loop breaks. A position
    // beyond the number of files would add no notice.
    for (std::size_t k = 0; k <= fichiers.size(); ++k) {
      // The final 0 leaves the buffer with the caller: `notice` must stay unchanged until
      // zip_close has read it.
      if (k == position_notice) ajouter(nom_notice, zip_source_buffer(z, notice.data(), notice.size(), 0), true);
      if (k == fichiers.size()) break;
      const auto& m = fichiers[k];
      if (m.deflate) {
        // libzip keeps the address of `d`. A deque does not move its elements when it grows,
        // whereas a vector could leave that pointer dangling.
        auto& d = deja.emplace_back(DejaCompresse{m.chemin, *m.deflate});
        ajouter(m.nom, zip_source_function(z, lire_deja_compresse, &d), false);
      } else {
        ajouter(m.nom, zip_source_file(z, m.chemin.c_str(), 0, -1), true);
      }
    }
    // The sources are read and the zip written here, not when members are added, so every file
    // must still exist now. On failure the handle stays valid, which is why the catch discards it.
    if (zip_close(z) != 0) throw std::runtime_error(std::string("archive impossible : ") + zip_strerror(z));
  } catch (...) {
    zip_discard(z);
    throw;
  }
}

// A member name at the archive's root: its last component only.
std::string nom_membre(const std::string& nom) {
  // Both separators count: "2024/mars/facture.pdf" gives "facture.pdf" and "a\b.pdf" gives
  // "b.pdf". A name ending in a separator, such as "mars/", leaves nothing and becomes "piece".
  auto p = nom.find_last_of("/\\");
  std::string n = p == std::string::npos ? nom : nom.substr(p + 1);
  return n.empty() || n == "." || n == ".." ? "piece" : n;
}

web::Reponse generer(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, societe_id);
  const auto& f = ctx.req.form;
  int64_t exercice_id = 0;
  try {
    std::size_t fin = 0;
    const std::string t = f.valeur("exercice_id");
    exercice_id = std::stoll(t, &fin);
    // stoll stops at the first character that is not a digit: "12abc" gives 12 with `fin` at 2 of
    // 5, so it is refused. Empty or overflowing text throws. All these cases become 0, handled as
    // no selection.
    if (fin != t.size()) exercice_id = 0;
  } catch (const std::exception&) {
    exercice_id = 0;
  }
  const bool avec_pieces = f.valeur("avec_pieces") == "1";
  const bool xlsx = f.valeur("format_export") == "xlsx";
  if (exercice_id == 0) {
    web::flash(ctx, "Veuillez sélectionner un exercice", "warning");
    return vers_page(ctx, societe_id);
  }
  auto ex = db::charger<Exercice>(ctx.societe(), db::Portee::societe(societe_id), exercice_id);
  if (!ex || ex->societe_id != societe_id) {
    web::flash(ctx, "Exercice introuvable", "danger");
    return vers_page(ctx, societe_id);
  }
  Date debut = ex->date_debut, fin = ex->date_fin;
  // A date that is absent or unreadable falls back to the year's own bound instead of refusing the
  // export.
  if (auto t = f.valeur("date_debut"); !t.empty()) debut = imports::lire_date_iso(t).value_or(ex->date_debut);
  if (auto t = f.valeur("date_fin"); !t.empty()) fin = imports::lire_date_iso(t).value_or(ex->date_fin);
  // For a year from 2024-01-01 to 2024-12-31, asking for 2023-11-01 to 2024-03-31 gives 2024-01-01
  // to 2024-03-31, and `partiel` is then true.
  debut = std::max(debut, ex->date_debut);
  fin = std::min(fin, ex->date_fin);
  if (debut > fin) std::swap(debut, fin);
  const bool partiel = debut != ex->date_debut || fin != ex->date_fin;
  if (!societe.ifu || societe.ifu->empty()) {
    web::flash(ctx,
               "L'IFU de la société n'est pas renseigné : impossible de générer un nom de fichier FEC conforme (format "
               "FEC_IFU_AAAAMMJJ exigé par l'article 6 de l'arrêté). Renseignez l'IFU dans la fiche société.",
               "danger");
    return vers_page(ctx, societe_id);
  }
  // Looks for one entry with the same inclusive bounds as the export, so an empty period is
  // answered with a message before any file is created.
  if (!ctx.societe().premiere("SELECT 1 FROM ecritures WHERE societe_id = ? AND exercice_id = ? AND date_ecriture >= ? "
                              "AND date_ecriture <= ? LIMIT 1",
                              {societe_id, exercice_id, debut, fin})) {
    web::flash(ctx, "Aucune écriture à exporter pour cette période", "info");
    return vers_page(ctx, societe_id);
  }
  const std::string base = imports::base_nom_fec(*societe.ifu, ex->date_fin,
                                                 partiel ? std::optional(std::pair{debut, fin}) : std::nullopt);
  if (partiel)
    web::flash(ctx,
               "Période plus restreinte que l'exercice complet : le fichier généré est un extrait et n'est pas le FEC "
               "officiel au sens de l'arrêté (nom de fichier suffixé « PARTIEL »).",
               "warning");

  DossierTemporaire tmp;
  const std::string nom_donnees = base + (xlsx ? ".xlsx" : ".txt");
  const std::string chemin_donnees = tmp / "donnees";
  std::optional<CompresseurFec::Resultat> donnees_deflate;  // the text variant, deflated already
  imports::PiecesFec pieces;
  auto existe = [&](const std::string& chemin) { return storage_app::existe(ctx, chemin); };
  // The walk shared by both formats. It also fills `pieces` as it goes, so `pieces.ordre` is
  // complete only once the data file is written, and stays empty when attachments were not asked
  // for.
  auto parcourir = [&](const std::function<void(const imports::SourceLigneFec&)>& ecrire) {
    imports::parcourir_fec(ctx.societe(), societe_id, exercice_id, debut, fin, ecrire, avec_pieces ? &pieces : nullptr,
                           existe);
  };
  if (xlsx) {
    ecrire_classeur(chemin_donnees, parcourir);
  } else {
    imports::LigneFec entete;
    for (std::size_t i = 0; i < entete.size(); ++i) entete[i] = imports::FEC_CHAMPS_DESCRIPTION()[i].first;
    // Records gather in a buffer handed to the compression by the mebibyte.
    CompresseurFec compresseur(chemin_donnees);
    std::string tampon = imports::enregistrement_fec(entete);
    constexpr std::size_t TAILLE_TAMPON = 1 << 20;
    // The extra 4,096 bytes leave room for the record that crosses the threshold, which would
    // otherwise make the buffer grow and be copied.
    tampon.reserve(TAILLE_TAMPON + 4096);
    parcourir([&](const imports::SourceLigneFec& s) {
      imports::ajouter_enregistrement_fec(tampon, s);
      // Tested after a whole record is added, so a buffer goes out at 1,048,576 bytes or slightly
      // more.
      if (tampon.size() >= TAILLE_TAMPON) {
        compresseur.ajouter(tampon);
        tampon.reserve(TAILLE_TAMPON + 4096);
      }
    });
    // Hands over the last, partly filled buffer; it must precede `terminer`, which closes the
    // queue.
    compresseur.ajouter(tampon);
    donnees_deflate = compresseur.terminer();
  }
  const std::string notice = imports::generer_notice(
      {societe.raison_sociale, societe.ifu, ex->code, ex->date_fin, debut, fin, partiel, nom_donnees});

  std::vector<Membre> fichiers{{nom_donnees, chemin_donnees, donnees_deflate}};
  std::vector<std::string> a_nettoyer;
  const std::string chemin_archive = tmp / "archive.zip";
  try {
    for (const auto& [nom, chemin] : pieces.ordre) {
      auto local = storage_app::chemin_local_temporaire(ctx, chemin);
      // Noted before the file is tested, so that the folder is removed even when the attachment
      // turns out to be unusable. An attachment without a regular local file is left out and the
      // export goes on.
      if (local.dossier_a_nettoyer) a_nettoyer.push_back(*local.dossier_a_nettoyer);
      if (local.chemin_local && std::filesystem::is_regular_file(*local.chemin_local))
        fichiers.push_back({nom_membre(nom), *local.chemin_local});
    }
    // Position 1 puts the notice right after the data file and before the attachments. The
    // temporary copies may be deleted only after this call, which reads them.
    archive(fichiers, base + "_NOTICE.txt", notice, 1, chemin_archive);
  } catch (...) {
    for (const auto& d : a_nettoyer) std::filesystem::remove_all(d);
    throw;
  }
  for (const auto& d : a_nettoyer) {
    // A folder that cannot be removed is ignored here: the archive is already complete.
    std::error_code e;
    std::filesystem::remove_all(d, e);
  }
  // The archive is sent from its file, opened before its folder goes: never held in memory.
  auto flux = std::make_shared<std::ifstream>(chemin_archive, std::ios::binary);
  // Measured now because the path will be gone when the response is sent; the open stream still
  // reads the data.
  const auto taille = std::filesystem::file_size(chemin_archive);
  if (!*flux) throw std::runtime_error("archive illisible");
  journal_audit::journaliser(ctx, "export.fec", base, {{"societe_id", societe_id}});
  auto r = exports::telechargement({}, base + ".zip", "application/zip");
  r.flux = std::move(flux);
  r.taille_flux = static_cast<int64_t>(taille);
  return r;
}

}  // namespace

web::Blueprint bp_export_fec(SorvaneApp&) {
  web::Blueprint bp("export_fec");
  // Registered on the blueprint, so the module check covers the page and the generation alike.
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_FEC); });
  bp.route("/societes/<int:societe_id>/export-fec", "export_fec", societe_active_required(page_export));
  bp.route("/societes/<int:societe_id>/export-fec/generer", "generer", societe_active_required(generer), {"POST"});
  enregistrer_lien_module(MODULE_FEC, "export_fec.export_fec");
  return bp;
}

}  // namespace sorvane::routes
