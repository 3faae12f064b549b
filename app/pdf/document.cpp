#include "app/pdf/moteur.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>

#include "app/pdf/ecriture_directe.hpp"
#include "app/pdf/moteur_interne.hpp"

namespace sorvane::pdf {

// ---- Document -----------------------------------------------------------------------------------

namespace {
cairo_status_t ecrire_flux(void* ferme, const unsigned char* data, unsigned int longueur) {
  static_cast<std::string*>(ferme)->append(reinterpret_cast<const char*>(data), longueur);
  return CAIRO_STATUS_SUCCESS;
}
struct Place {
  std::shared_ptr<Flowable> f;
  double x, y, largeur;
};
}  // namespace

namespace {

// Pours flowables into the frame page after page; hands each full page to `page_pleine`.
class Pagination {
 public:
  Pagination(Canevas& cv, const MiseEnPage& mp, std::function<void(std::vector<Place>&)> page_pleine)
      : cv_(cv), page_pleine_(std::move(page_pleine)) {
    fx_ = mp.marge_gauche + mp.marge_cadre;
    fw_ = mp.largeur_page - mp.marge_gauche - mp.marge_droite - 2 * mp.marge_cadre;
    fhaut_ = mp.marge_haut + mp.marge_cadre;
    fbas_ = mp.hauteur_page - mp.marge_bas - mp.marge_cadre;
    y_ = fhaut_;
    cv_.hauteur_cadre = fbas_ - fhaut_;
  }

  void placer(std::shared_ptr<Flowable> f) {
    if (f && !f->dessin_direct()) cv_.direct_possible = false;
    while (f) {
      if (vide_) f->en_haut_de_page();
      double avant = vide_ ? 0 : f->espace_avant();
      double dispo = fbas_ - y_ - avant;
      Taille t = f->envelopper(cv_, fw_, dispo);
      if (t.hauteur <= dispo + FUZZ) {
        page_.push_back({f, fx_, y_ + avant, fw_});
        y_ += avant + t.hauteur + f->espace_apres();
        vide_ = false;
        f.reset();
        continue;
      }
      auto parties = f->scinder(cv_, fw_, dispo);
      if (parties.size() == 2) {
        parties[0]->envelopper(cv_, fw_, dispo);
        page_.push_back({parties[0], fx_, y_ + avant, fw_});
        nouvelle_page();
        f = parties[1];
        continue;
      }
      if (vide_) throw std::runtime_error("Un élément du document est trop grand pour tenir sur une page.");
      nouvelle_page();
    }
  }

  // Hands the last page over; returns the number of pages.
  int finir() {
    page_pleine_(page_);
    page_.clear();
    return ++pages_;
  }

 private:
  void nouvelle_page() {
    page_pleine_(page_);
    page_.clear();
    ++pages_;
    y_ = fhaut_;
    vide_ = true;
  }

  Canevas& cv_;
  std::function<void(std::vector<Place>&)> page_pleine_;
  double fx_, fw_, fhaut_, fbas_, y_;
  bool vide_ = true;
  std::vector<Place> page_;
  int pages_ = 0;
};

// Writes laid-out pages, each with its background and decoration.
class Ecriture {
 public:
  virtual ~Ecriture() = default;
  virtual void page(std::vector<Place>& places, int p, int total) = 0;
  virtual void finir() = 0;
};

// Writes pages to a cairo PDF surface.
class EcriturePdf : public Ecriture {
 public:
  EcriturePdf(Canevas& cv, const MiseEnPage& mp, cairo_write_func_t ecrire, void* ferme, const DecorPage& decor,
              const DecorPage& fond)
      : cv_(cv), decor_(decor), fond_(fond) {
    surface_ = cairo_pdf_surface_create_for_stream(ecrire, ferme, mp.largeur_page, mp.hauteur_page);
    if (!mp.titre.empty())
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, texte_dessinable(mp.titre).c_str());
    if (!mp.auteur.empty())
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, texte_dessinable(mp.auteur).c_str());
    cr_ = cairo_create(surface_);
    cv.definir_cr(cr_);
    cv.largeur_page = mp.largeur_page;
    cv.hauteur_page = mp.hauteur_page;
    cv.page_blanche = !fond;
  }
  ~EcriturePdf() {
    cv_.definir_cr(nullptr);
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }
  EcriturePdf(const EcriturePdf&) = delete;
  EcriturePdf& operator=(const EcriturePdf&) = delete;

  void page(std::vector<Place>& places, int p, int total) override {
    if (fond_) {
      cairo_save(cr_);
      fond_(cv_, p, total);
      cairo_restore(cr_);
    }
    for (auto& pl : places) pl.f->dessiner(cv_, pl.x, pl.y, pl.largeur);
    places.clear();
    if (decor_) {
      cairo_save(cr_);
      decor_(cv_, p, total);
      cairo_restore(cr_);
    }
    verifier(p);
    cairo_show_page(cr_);
    verifier(p);
  }

  void finir() override {
    cairo_destroy(cr_);
    cr_ = nullptr;
    cv_.definir_cr(nullptr);
    cairo_surface_finish(surface_);
    cairo_status_t statut = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (statut != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error(std::string("Écriture du PDF impossible : ") + cairo_status_to_string(statut));
  }

 private:
  // A context in error ignores every later call and still finishes a valid-looking file: each page
  // is checked, so that a document is whole or not given at all.
  void verifier(int p) {
    cairo_status_t st = cairo_status(cr_);
    if (st != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("Écriture du PDF impossible : la page " + std::to_string(p) +
                               " n'a pas pu être dessinée (cairo : " + cairo_status_to_string(st) + ").");
  }

  Canevas& cv_;
  const DecorPage& decor_;
  const DecorPage& fond_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// Writes pages with our own writer (what it draws was checked while laying out). With
// `total_differe`, the page count is not known while the pages are written: each page's
// decoration is drawn at the end (finir_avec_total), where the page names it.
class EcritureDirecte : public Ecriture {
 public:
  EcritureDirecte(Canevas& cv, const MiseEnPage& mp, EcrivainDirect::Ecrire ecrire, const DecorPage& decor,
                  bool total_differe = false)
      : cv_(cv), decor_(decor), differe_(total_differe),
        ecrivain_(std::move(ecrire), mp.largeur_page, mp.hauteur_page, texte_dessinable(mp.titre),
                  texte_dessinable(mp.auteur)) {
    cv.definir_direct(&ecrivain_);
    cv.largeur_page = mp.largeur_page;
    cv.hauteur_page = mp.hauteur_page;
    cv.page_blanche = true;
  }
  ~EcritureDirecte() override { cv_.definir_direct(nullptr); }

  void page(std::vector<Place>& places, int p, int total) override {
    ecrivain_.commencer_page();
    for (auto& pl : places) pl.f->dessiner(cv_, pl.x, pl.y, pl.largeur);
    places.clear();
    if (decor_ && differe_) {
      decors_.push_back(ecrivain_.differer());
    } else if (decor_) {
      cv_.sauver();
      decor_(cv_, p, total);
      cv_.restaurer();
    }
    ecrivain_.terminer_page();
  }

  void finir() override {
    ecrivain_.finir();
    cv_.definir_direct(nullptr);
  }

  void finir_avec_total(int total) {
    for (size_t i = 0; i < decors_.size(); ++i) {
      ecrivain_.commencer_differe(decors_[i]);
      decor_(cv_, static_cast<int>(i) + 1, total);
      ecrivain_.terminer_differe();
    }
    finir();
  }

 private:
  Canevas& cv_;
  const DecorPage& decor_;
  bool differe_;
  std::vector<int> decors_;  // by page, the number of its decoration
  EcrivainDirect ecrivain_;
};

cairo_status_t ecrire_ostream(void* ferme, const unsigned char* data, unsigned int longueur) {
  auto* o = static_cast<std::ostream*>(ferme);
  o->write(reinterpret_cast<const char*>(data), longueur);
  return *o ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Whether our own writer takes the document, once it is laid out: nothing in it that only cairo
// draws, decorations included (drawn once on a probing canevas).
bool ecriture_directe(Canevas& cv, const MiseEnPage& mp, const DecorPage& decor, const DecorPage& fond, int total) {
  if (!mp.ecriture_directe || fond || !cv.direct_possible) return false;
  if (decor) {
    cv.largeur_page = mp.largeur_page;
    cv.hauteur_page = mp.hauteur_page;
    decor(cv, total, total);
  }
  return cv.direct_possible;
}

// The writer of a document of `total` pages laid out on `cv`, writing to `sortie`.
std::unique_ptr<Ecriture> ecriture_vers(Canevas& cv, const MiseEnPage& mp, std::ostream& sortie, const DecorPage& decor,
                                        const DecorPage& fond, int total) {
  if (ecriture_directe(cv, mp, decor, fond, total))
    return std::make_unique<EcritureDirecte>(cv, mp, [&sortie](const char* d, size_t n) {
      sortie.write(d, static_cast<std::streamsize>(n));
      return static_cast<bool>(sortie);
    }, decor);
  return std::make_unique<EcriturePdf>(cv, mp, ecrire_ostream, &sortie, decor, fond);
}

}  // namespace

std::string construire_pdf(const MiseEnPage& mp, Story story, const DecorPage& decor, const DecorPage& fond) {
  Canevas cv;
  cv.verifier_direct = mp.ecriture_directe;
  // Layout first: the number of pages must be known before the first footer is drawn.
  std::vector<std::vector<Place>> pages;
  Pagination pagination(cv, mp, [&](std::vector<Place>& page) { pages.push_back(std::move(page)); });
  for (auto& f : story) pagination.placer(std::move(f));
  story.clear();
  const int total = pagination.finir();
  cv.verifier_direct = false;

  std::string sortie;
  std::unique_ptr<Ecriture> ecriture;
  if (ecriture_directe(cv, mp, decor, fond, total))
    ecriture = std::make_unique<EcritureDirecte>(cv, mp, [&](const char* d, size_t n) {
      sortie.append(d, n);
      return true;
    }, decor);
  else
    ecriture = std::make_unique<EcriturePdf>(cv, mp, ecrire_flux, &sortie, decor, fond);
  for (int p = 0; p < total; ++p) ecriture->page(pages[static_cast<size_t>(p)], p + 1, total);
  ecriture->finir();
  return sortie;
}

namespace {

// Thrown out of the layout when the document read once turns out to be one our own writer cannot
// draw: it is then laid out again, in two passes.
struct AutreEcriture {};

// An unnamed file, gone when closed: the pages our own writer writes before it is known that it
// can write them all.
struct FichierAnonyme {
  std::FILE* f = std::tmpfile();
  ~FichierAnonyme() {
    if (f) std::fclose(f);
  }
};

// The document read once: its pages are laid out and written as they come, the footers' page
// count drawn at the end, in a form each page names (our own writer); a short document is held
// whole, then written knowing its count. Returns false, having written nothing, for a document
// that needs its count before its first page (cairo draws it or it has a background).
bool construire_en_une_passe(const MiseEnPage& mp, const ProducteurStory& produire, std::ostream& sortie,
                             const DecorPage& decor, const DecorPage& fond) {
  if (!mp.ecriture_directe || fond) return false;
  Canevas cv;
  cv.verifier_direct = true;
  std::vector<std::vector<Place>> tenues;
  FichierAnonyme fichier;
  std::unique_ptr<EcritureDirecte> ecriture;
  int p = 0;
  Pagination pagination(cv, mp, [&](std::vector<Place>& page) {
    if (ecriture) {
      if (!cv.direct_possible) throw AutreEcriture{};
      ecriture->page(page, ++p, 0);
      return;
    }
    tenues.push_back(std::move(page));
    if (tenues.size() < static_cast<size_t>(PAGES_ECRITURE_DIRECTE)) return;
    if (!fichier.f || !ecriture_directe(cv, mp, decor, fond, PAGES_ECRITURE_DIRECTE)) throw AutreEcriture{};
    ecriture = std::make_unique<EcritureDirecte>(cv, mp, [f = fichier.f](const char* d, size_t n) {
      return std::fwrite(d, 1, n, f) == n;
    }, decor, true);
    for (auto& t : tenues) ecriture->page(t, ++p, 0);
    tenues = {};
  });
  try {
    produire([&](std::shared_ptr<Flowable> f) { pagination.placer(std::move(f)); });
    pagination.finir();
  } catch (const AutreEcriture&) {
    return false;
  }
  cv.verifier_direct = false;
  if (!ecriture) {
    // Short enough to be held whole: written with its count known, by our own writer when it can
    // draw it all, by cairo otherwise.
    const int total = static_cast<int>(tenues.size());
    const std::unique_ptr<Ecriture> courte = ecriture_vers(cv, mp, sortie, decor, fond, total);
    for (int i = 0; i < total; ++i) courte->page(tenues[static_cast<size_t>(i)], i + 1, total);
    courte->finir();
  } else {
    ecriture->finir_avec_total(p);
    ecriture.reset();
    if (std::fflush(fichier.f) != 0 || std::fseek(fichier.f, 0, SEEK_SET) != 0)
      throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
    constexpr size_t TAMPON = 1 << 16;
    const std::unique_ptr<char[]> tampon(new char[TAMPON]);
    for (size_t n; (n = std::fread(tampon.get(), 1, TAMPON, fichier.f)) > 0;)
      sortie.write(tampon.get(), static_cast<std::streamsize>(n));
    if (std::ferror(fichier.f)) throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
  }
  sortie.flush();
  if (!sortie) throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
  return true;
}

}  // namespace

void construire_pdf_en_flux(const MiseEnPage& mp, const ProducteurStory& produire, std::ostream& sortie,
                            const DecorPage& decor, const DecorPage& fond) {
  if (construire_en_une_passe(mp, produire, sortie, decor, fond)) return;
  Canevas cv;
  // First pass: the page count only, each page forgotten as soon as it is full, and whether our
  // own writer can draw the document.
  int total = 0;
  {
    cv.verifier_direct = mp.ecriture_directe;
    Pagination comptage(cv, mp, [](std::vector<Place>& page) { page.clear(); });
    produire([&](std::shared_ptr<Flowable> f) { comptage.placer(std::move(f)); });
    total = comptage.finir();
    cv.verifier_direct = false;
  }
  const std::unique_ptr<Ecriture> ecriture = ecriture_vers(cv, mp, sortie, decor, fond, total);
  int p = 0;
  Pagination pagination(cv, mp, [&](std::vector<Place>& page) {
    if (++p > total) throw std::runtime_error("Écriture du PDF impossible : la mise en page a changé en cours d'écriture.");
    ecriture->page(page, p, total);
  });
  produire([&](std::shared_ptr<Flowable> f) { pagination.placer(std::move(f)); });
  if (pagination.finir() != total)
    throw std::runtime_error("Écriture du PDF impossible : la mise en page a changé en cours d'écriture.");
  ecriture->finir();
  sortie.flush();
  if (!sortie) throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
}

}  // namespace sorvane::pdf
