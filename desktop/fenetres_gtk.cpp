#include "desktop/fenetres_gtk.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "app/cadre/application.hpp"
#include "app/socle/journal.hpp"
#include "desktop/demarrage.hpp"
#include "desktop/ecrans.hpp"
#include "desktop/version.hpp"

namespace sorvane::bureau {

namespace fs = std::filesystem;

namespace {

std::thread::id fil_principal;

// Runs `f` on the GTK main thread and waits for its result (at once when already there).
template <class F>
auto sur_principal(F f) -> decltype(f()) {
  using R = decltype(f());
  if (std::this_thread::get_id() == fil_principal) return f();
  auto* tache = new std::packaged_task<R()>(std::move(f));
  auto futur = tache->get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::packaged_task<R()>*>(p);
        (*t)();
        delete t;
        return G_SOURCE_REMOVE;
      },
      tache, nullptr);
  return futur.get();
}

// Hands `f` to the GTK main thread without waiting.
void plus_tard(std::function<void()> f) {
  auto* t = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::function<void()>*>(p);
        try {
          (*t)();
        } catch (...) {
        }
        delete t;
        return G_SOURCE_REMOVE;
      },
      t, nullptr);
}

// A message dialog on `parent`, waited for. On the main thread.
void message_erreur(GtkWindow* parent, const std::string& titre, const std::string& texte) {
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", texte.c_str());
  gtk_window_set_title(GTK_WINDOW(d), titre.c_str());
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

// Runs the chooser `d` until a path is chosen whose folder can be written (`le_dossier` of the
// path: the path itself, or its parent for a file) or it is cancelled; a folder that cannot be
// written is said under `titre_refus`, then the choice is asked again. Destroys `d`.
std::optional<std::string> choix_ecrivable(GtkWidget* d, bool le_dossier, const std::string& titre_refus) {
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  std::optional<std::string> r;
  while (!r && gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    gchar* chemin = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (!chemin) continue;
    std::string choisi = chemin;
    g_free(chemin);
    if (auto obstacle = obstacle_ecriture_dossier(le_dossier ? choisi : fs::path(choisi).parent_path().string()))
      message_erreur(GTK_WINDOW(d), titre_refus, *obstacle);
    else
      r = choisi;
  }
  gtk_widget_destroy(d);
  return r;
}

// The folder chooser, opened in `depart`: the chosen folder, or none when cancelled. On the main
// thread.
std::optional<std::string> choisir_un_dossier(GtkWindow* parent, const std::string& titre, const std::string& depart) {
  GtkWidget* d = gtk_file_chooser_dialog_new(titre.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Annuler",
                                             GTK_RESPONSE_CANCEL, "_Choisir", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), depart.c_str());
  return choix_ecrivable(d, true, "Sorvane — dossier impossible");
}

// The save dialog, opened in `dossier` with `nom` proposed: the chosen path, or none when
// cancelled. On the main thread.
std::optional<std::string> choisir_fichier(GtkWindow* parent, const std::string& nom, const std::string& dossier) {
  GtkWidget* d = gtk_file_chooser_dialog_new("Enregistrer", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Annuler",
                                             GTK_RESPONSE_CANCEL, "_Enregistrer", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dossier.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), nom.c_str());
  return choix_ecrivable(d, false, TITRE_ENREGISTREMENT_IMPOSSIBLE);
}

// `annoncer(texte)`: says at the bottom of the page where a file was written (text only, never
// markup), with « Ouvrir le dossier » when the bridge has it; gone after 20 s or on « Fermer ».
std::string script_annonce() {
  return "function annoncer(texte){var d=document.getElementById('sorvane-annonce');if(d)d.remove();"
         "d=document.createElement('div');d.id='sorvane-annonce';d.setAttribute('role','status');"
         "d.style.cssText='position:fixed;right:1rem;bottom:1rem;z-index:2147483647;max-width:36rem;padding:.75rem 1rem;"
         "background:#1a365d;color:#fff;border-radius:.375rem;box-shadow:0 .25rem 1rem rgba(0,0,0,.3);"
         "font:14px system-ui,sans-serif;display:flex;gap:.75rem;align-items:center;';"
         "var t=document.createElement('span');t.textContent=texte;d.appendChild(t);"
         "function bouton(nom,action){var b=document.createElement('button');b.type='button';b.textContent=nom;"
         "b.style.cssText='font:inherit;padding:.25rem .75rem;border:1px solid #fff;border-radius:.25rem;"
         "background:transparent;color:#fff;cursor:pointer;white-space:nowrap;';b.onclick=action;d.appendChild(b);return b;}"
         "if(api.ouvrir_dossier_enregistre)bouton('Ouvrir le dossier',function(){api.ouvrir_dossier_enregistre();})"
         ".className='sorvane-ouvrir-dossier';"
         "bouton('Fermer',function(){d.remove();});"
         "(document.body||document.documentElement).appendChild(d);setTimeout(function(){d.remove();},20000);}"
         // `proposerRedemarrage(version)`: the band that offers to restart on a version installed
         // over the running program, at the top of every page until the restart.
         "function proposerRedemarrage(v){if(!api.redemarrer_pour_mise_a_jour||document.getElementById('sorvane-mise-a-jour'))return;"
         "var d=document.createElement('div');d.id='sorvane-mise-a-jour';d.setAttribute('role','alert');"
         "d.style.cssText='position:fixed;left:0;right:0;top:0;z-index:2147483647;padding:.5rem 1rem;background:#fefcbf;"
         "color:#1a202c;border-bottom:1px solid #d69e2e;font:14px system-ui,sans-serif;display:flex;gap:.75rem;"
         "align-items:center;justify-content:center;';"
         "var t=document.createElement('span');t.textContent='Une nouvelle version de Sorvane est installée ('+v+').';"
         "d.appendChild(t);var b=document.createElement('button');b.type='button';"
         "b.textContent='Redémarrer pour utiliser la version '+v;b.style.cssText='font:inherit;padding:.25rem .75rem;"
         "border:1px solid #2c5282;border-radius:.25rem;background:#2c5282;color:#fff;cursor:pointer;';"
         "b.onclick=function(){api.redemarrer_pour_mise_a_jour();};d.appendChild(b);"
         "(document.body||document.documentElement).appendChild(d);}";
}

// A window without the bridge (a document, a printable version) still says where its files
// went: the announcement alone, under a name of its own, since pages take `window.pywebview`
// for the bridge.
std::string script_annonce_seule() {
  return "(function(){if(window.sorvaneAnnoncer)return;var api={};" + script_annonce() +
         "Object.defineProperty(window,'sorvaneAnnoncer',{value:annoncer});})();";
}

// The page side of the bridge: `window.pywebview.api.<méthode>(...)` posts the call and returns
// a promise that the program settles through `window.pywebview._resoudre`.
std::string script_pont(const std::vector<std::string>& methodes) {
  std::string liste;
  for (const auto& m : methodes) liste += (liste.empty() ? "" : ",") + ("'" + m + "'");
  return "(function(){if(window.pywebview&&window.pywebview._sorvane)return;var attente={},n=0;" + script_annonce() +
         "function appel(m,a){return new Promise(function(ok,ko){var id=++n;attente[id]=[ok,ko];"
         "window.webkit.messageHandlers.sorvane.postMessage(JSON.stringify({id:id,methode:m,args:a}));});}"
         "var api={};[" + liste + "].forEach(function(m){api[m]=function(){return appel(m,Array.prototype.slice.call(arguments));};});"
         "window.pywebview={api:api,_sorvane:true,_resoudre:function(id,ok,v){var p=attente[id];delete attente[id];"
         "if(!p)return;if(ok)p[0](v);else p[1](new Error(v));},_annoncer:annoncer,_proposer_redemarrage:proposerRedemarrage};"
         "function pret(){window.dispatchEvent(new Event('pywebviewready'));}"
         "if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',pret);else pret();})();";
}

}  // namespace

struct FenetresGtk::Etat {
  struct Fen {
    IdFenetre id = 0;
    GtkWidget* fenetre = nullptr;
    WebKitWebView* vue = nullptr;
    std::shared_ptr<Pont> pont;
    bool interne = false;  // showing an inline page of the program
    bool prouvee = false;  // the last local page's answer carried this process's proof
    std::function<void()> sur_fermeture;
  };
  Bureau& b;
  WebKitWebContext* contexte = nullptr;
  WebKitCookieManager* cookies = nullptr;
  bool debug = false;
  IdFenetre prochain = 1;
  std::map<IdFenetre, Fen> fenetres;
  std::vector<IdFenetre> ordre;
  FenetresGtk* soi = nullptr;
  bool quitte = false;

  explicit Etat(Bureau& bureau) : b(bureau) {}
  Fen* trouver(IdFenetre id) {
    auto it = fenetres.find(id);
    return it == fenetres.end() ? nullptr : &it->second;
  }
};

namespace {

using Etat = FenetresGtk::Etat;

struct RefFen {
  Etat* e;
  IdFenetre id;
};

// Whether the bridge may answer this view: a page of this process's own server (its answer
// carried the proof), or an inline page of the program (splash, error page).
bool page_du_programme(Etat::Fen& f) {
  const char* u = webkit_web_view_get_uri(f.vue);
  std::string uri = u ? u : "";
  if (adresse_locale(uri)) return f.prouvee;
  return f.interne && (uri.empty() || uri == "about:blank");
}

// Shows, instead of a local page that this process's server did not answer, the page that says so.
void refuser_page_locale(Etat* e, IdFenetre id) {
  journal::warning("sorvane", "Page refusée : le port " + std::to_string(port_local()) +
                                  " n'est pas tenu par le serveur de ce Sorvane.");
  plus_tard([e, id] {
    if (auto* f = e->trouver(id)) {
      f->interne = true;
      f->prouvee = false;
      webkit_web_view_load_html(f->vue, construire_html_serveur_etranger(e->b.base_dir).c_str(), nullptr);
    }
  });
}

void sur_message(WebKitUserContentManager*, WebKitJavascriptResult* res, gpointer p) {
  auto* r = static_cast<RefFen*>(p);
  Etat::Fen* f = r->e->trouver(r->id);
  if (!f || !f->pont || !page_du_programme(*f)) return;
  JSCValue* v = webkit_javascript_result_get_js_value(res);
  gchar* s = jsc_value_to_string(v);
  std::string texte = s ? s : "";
  g_free(s);
  nlohmann::json appel;
  try {
    appel = nlohmann::json::parse(texte);
  } catch (const std::exception&) {
    return;
  }
  if (!appel.is_object() || !appel["id"].is_number_integer() || !appel["methode"].is_string()) return;
  auto pont = f->pont;
  Etat* e = r->e;
  IdFenetre id = r->id;
  // Each call runs on a thread of its own, so that a dialog or a download never blocks the loop.
  std::thread([e, id, pont, appel] {
    bool ok = true;
    nlohmann::json resultat;
    try {
      resultat = pont->appeler(appel["methode"].get<std::string>(), appel.value("args", nlohmann::json::array()));
    } catch (const std::exception& ex) {
      ok = false;
      resultat = journal::nom_classe(ex) + ": " + ex.what();
    }
    std::string js = "window.pywebview&&window.pywebview._resoudre(" + std::to_string(appel["id"].get<int64_t>()) + "," +
                     (ok ? "true" : "false") + "," + resultat.dump() + ");";
    plus_tard([e, id, js] {
      if (auto* f = e->trouver(id))
        webkit_web_view_evaluate_javascript(f->vue, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }).detach();
}

// Windows of the program load only the local server's pages; other web and mail addresses go
// to the system, anything else is refused.
gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
  auto* r = static_cast<RefFen*>(p);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A local answer is shown (or saved) only when it carries the proof: whatever else holds the
    // port never gets its page into a window of the program, nor the bridge.
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    WebKitURIResponse* reponse = webkit_response_policy_decision_get_response(rd);
    const char* u = reponse ? webkit_uri_response_get_uri(reponse) : nullptr;
    if (!u || !adresse_locale(u)) return FALSE;
    SoupMessageHeaders* entetes = webkit_uri_response_get_http_headers(reponse);
    const bool prouvee = entetes && preuve_valide(r->e->b, soup_message_headers_get_one(entetes, ENTETE_PREUVE));
    const bool principale = webkit_response_policy_decision_is_main_frame_main_resource(rd);
    if (principale)
      if (auto* f = r->e->trouver(r->id)) f->prouvee = prouvee;
    if (prouvee) return FALSE;
    webkit_policy_decision_ignore(d);
    if (principale) refuser_page_locale(r->e, r->id);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    Bureau& b = r->e->b;
    std::thread([&b, uri] {
      if (adresse_locale(uri)) ouvrir_fenetre_document(b, uri);
      else ouvrir_dans_le_systeme(uri);
    }).detach();
    return TRUE;
  }
  if (adresse_locale(uri)) {
    if (r->e->b.serveur_actif) return FALSE;
    // Without this process's server on the port, a request there would hand the window's cookies
    // and forms to whatever holds it: none is sent.
    webkit_policy_decision_ignore(d);
    refuser_page_locale(r->e, r->id);
    return TRUE;
  }
  if (uri == "about:blank" || uri.rfind("data:", 0) == 0) return FALSE;
  webkit_policy_decision_ignore(d);
  ouvrir_dans_le_systeme(uri);
  return TRUE;
}

void sur_chargement(WebKitWebView* vue, WebKitLoadEvent ev, gpointer p) {
  auto* r = static_cast<RefFen*>(p);
  if (ev == WEBKIT_LOAD_FINISHED) {
    // A new page of the main window's kind shows again the offer to restart on a new version.
    if (auto* f = r->e->trouver(r->id); f && std::dynamic_pointer_cast<Api>(f->pont)) rappeler_proposition_redemarrage(r->e->b, r->id);
    return;
  }
  if (ev != WEBKIT_LOAD_COMMITTED) return;
  const char* u = webkit_web_view_get_uri(vue);
  if (auto* f = r->e->trouver(r->id); f && u && std::string(u) != "about:blank") {
    f->interne = false;
    if (!adresse_locale(u)) f->prouvee = false;
  }
}

gboolean sur_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* r = static_cast<RefFen*>(p);
  if (auto* f = r->e->trouver(r->id); f && f->sur_fermeture) {
    try {
      f->sur_fermeture();
    } catch (...) {
    }
  }
  return FALSE;  // never cancels the close
}

void sur_destroy(GtkWidget*, gpointer p) {
  auto* r = static_cast<RefFen*>(p);
  Etat* e = r->e;
  e->fenetres.erase(r->id);
  std::erase(e->ordre, r->id);
  if (e->fenetres.empty()) gtk_main_quit();
}

// ---------------------------------------------------------------- menus

struct ActionMenu {
  Etat* e;
  std::function<void(Etat&)> f;
};

void activer_action(GtkMenuItem*, gpointer p) {
  auto* a = static_cast<ActionMenu*>(p);
  a->f(*a->e);
}

void ajouter(GtkWidget* menu, GtkAccelGroup* acc, Etat* e, const char* titre, guint touche, GdkModifierType mods,
             std::function<void(Etat&)> f) {
  GtkWidget* item = gtk_menu_item_new_with_label(titre);
  if (touche) gtk_widget_add_accelerator(item, "activate", acc, touche, mods, GTK_ACCEL_VISIBLE);
  auto* a = new ActionMenu{e, std::move(f)};
  g_signal_connect_data(item, "activate", G_CALLBACK(activer_action), a,
                        [](gpointer p, GClosure*) { delete static_cast<ActionMenu*>(p); }, GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void separateur(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GtkWidget* sous_menu(GtkWidget* barre, const char* titre) {
  GtkWidget* item = gtk_menu_item_new_with_label(titre);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(barre), item);
  return menu;
}

// The window a menu action applies to: the focused one, else the first open one.
Etat::Fen* cible(Etat& e) {
  auto id = fenetre_active(e.b);
  return id ? e.trouver(*id) : nullptr;
}

std::function<void(Etat&)> script(const char* code) {
  std::string c = code;
  return [c](Etat& e) {
    if (auto* f = cible(e)) webkit_web_view_evaluate_javascript(f->vue, c.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
}

std::function<void(Etat&)> edition(const char* commande) {
  std::string c = commande;
  return [c](Etat& e) {
    if (auto* f = cible(e)) webkit_web_view_execute_editing_command(f->vue, c.c_str());
  };
}

GtkWidget* barre_de_menus(Etat* e, GtkAccelGroup* acc) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto maj = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  GtkWidget* barre = gtk_menu_bar_new();

  GtkWidget* app = sous_menu(barre, "Sorvane");
  ajouter(app, acc, e, "À propos de Sorvane", 0, GdkModifierType(0), [](Etat& e) {
    auto* f = cible(e);
    gtk_show_about_dialog(f ? GTK_WINDOW(f->fenetre) : nullptr, "program-name", "Sorvane", "version",
                          version_programme().c_str(), nullptr);
  });
  separateur(app);
  // As the page's own print button: the print dialog of the focused window (sur_impression).
  ajouter(app, acc, e, "Imprimer…", GDK_KEY_p, ctrl, script("window.print()"));
  separateur(app);
  ajouter(app, acc, e, "Quitter Sorvane", GDK_KEY_q, ctrl, [](Etat& e) { e.soi->quitter_application(); });

  GtkWidget* ed = sous_menu(barre, "Édition");
  ajouter(ed, acc, e, "Annuler", GDK_KEY_z, ctrl, edition(WEBKIT_EDITING_COMMAND_UNDO));
  ajouter(ed, acc, e, "Rétablir", GDK_KEY_z, maj, edition(WEBKIT_EDITING_COMMAND_REDO));
  separateur(ed);
  ajouter(ed, acc, e, "Couper", GDK_KEY_x, ctrl, edition(WEBKIT_EDITING_COMMAND_CUT));
  ajouter(ed, acc, e, "Copier", GDK_KEY_c, ctrl, edition(WEBKIT_EDITING_COMMAND_COPY));
  ajouter(ed, acc, e, "Coller", GDK_KEY_v, ctrl, edition(WEBKIT_EDITING_COMMAND_PASTE));
  ajouter(ed, acc, e, "Tout sélectionner", GDK_KEY_a, ctrl, edition(WEBKIT_EDITING_COMMAND_SELECT_ALL));

  GtkWidget* vue = sous_menu(barre, "Présentation");
  ajouter(vue, acc, e, "Passer en plein écran", GDK_KEY_f, maj, [](Etat& e) {
    auto* f = cible(e);
    if (!f) return;
    GdkWindow* w = gtk_widget_get_window(f->fenetre);
    if (w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(GTK_WINDOW(f->fenetre));
    else gtk_window_fullscreen(GTK_WINDOW(f->fenetre));
  });
  separateur(vue);
  ajouter(vue, acc, e, "Actualiser", GDK_KEY_r, ctrl, script("location.reload()"));
  separateur(vue);
  ajouter(vue, acc, e, "Taille réelle", GDK_KEY_0, ctrl, script("window.sorvaneZoom && sorvaneZoom('reset')"));
  ajouter(vue, acc, e, "Agrandir", GDK_KEY_plus, ctrl, script("window.sorvaneZoom && sorvaneZoom(0.1)"));
  ajouter(vue, acc, e, "Réduire", GDK_KEY_minus, ctrl, script("window.sorvaneZoom && sorvaneZoom(-0.1)"));

  GtkWidget* aller = sous_menu(barre, "Aller");
  ajouter(aller, acc, e, "Retour", GDK_KEY_bracketleft, ctrl, script("history.back()"));
  ajouter(aller, acc, e, "Avancer", GDK_KEY_bracketright, ctrl, script("history.forward()"));
  separateur(aller);
  ajouter(aller, acc, e, "Accueil", GDK_KEY_h, maj, [](Etat& e) {
    if (auto* f = cible(e)) {
      f->interne = false;
      webkit_web_view_load_uri(f->vue, url_locale().c_str());
    }
  });

  GtkWidget* fen = sous_menu(barre, "Fenêtre");
  ajouter(fen, acc, e, "Réduire la fenêtre", GDK_KEY_m, ctrl, [](Etat& e) {
    if (auto* f = cible(e)) gtk_window_iconify(GTK_WINDOW(f->fenetre));
  });
  ajouter(fen, acc, e, "Fermer la fenêtre", GDK_KEY_w, ctrl, [](Etat& e) {
    // A close ordered by the program: no closing event, so no clean exit.
    if (auto* f = cible(e)) gtk_widget_destroy(f->fenetre);
  });
  return barre;
}

// A download the page did not hand to the bridge (a plain link to a file) is saved where the
// user chooses, never silently into a folder of the system's choice; the window then says where.
struct RefTelechargement {
  Etat* e;
  std::string chemin;
};

gboolean sur_destination(WebKitDownload* download, gchar* nom_propose, gpointer p) {
  auto* r = static_cast<RefTelechargement*>(p);
  auto id = fenetre_active(r->e->b);
  auto* f = id ? r->e->trouver(*id) : nullptr;
  auto chemin = choisir_fichier(f ? GTK_WINDOW(f->fenetre) : nullptr, nom_propose ? nom_propose : "document",
                                dossier_enregistrement(r->e->b));
  if (!chemin) {
    webkit_download_cancel(download);
    return TRUE;
  }
  r->chemin = *chemin;
  if (gchar* uri = g_filename_to_uri(chemin->c_str(), nullptr, nullptr)) {
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  }
  return TRUE;
}

void sur_telechargement_fini(WebKitDownload*, gpointer p) {
  auto* r = static_cast<RefTelechargement*>(p);
  std::error_code ec;
  if (!r->chemin.empty() && fs::exists(r->chemin, ec))
    if (auto id = fenetre_active(r->e->b)) annoncer_fichier_ecrit(r->e->b, *id, "Enregistré", r->chemin);
}

void sur_telechargement_echoue(WebKitDownload*, GError* erreur, gpointer p) {
  auto* r = static_cast<RefTelechargement*>(p);
  if (r->chemin.empty() || g_error_matches(erreur, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  auto id = fenetre_active(r->e->b);
  auto* f = id ? r->e->trouver(*id) : nullptr;
  message_erreur(f ? GTK_WINDOW(f->fenetre) : nullptr, TITRE_ENREGISTREMENT_IMPOSSIBLE,
                 "Le fichier « " + chemin_pour_l_utilisateur(r->chemin) + " » n'a pas pu être enregistré : " +
                     (erreur && erreur->message ? erreur->message : "erreur inconnue") + ".");
}

void sur_telechargement(WebKitWebContext*, WebKitDownload* download, gpointer p) {
  auto* r = new RefTelechargement{static_cast<Etat*>(p), {}};
  g_signal_connect(download, "decide-destination", G_CALLBACK(sur_destination), r);
  g_signal_connect(download, "finished", G_CALLBACK(sur_telechargement_fini), r);
  g_signal_connect(download, "failed", G_CALLBACK(sur_telechargement_echoue), r);
  g_object_set_data_full(G_OBJECT(download), "sorvane", r, [](gpointer p) { delete static_cast<RefTelechargement*>(p); });
}

// ---------------------------------------------------------------- printing

// The name GTK gives its printer to a file, in the program's language.
std::string imprimante_fichier() { return g_dgettext("gtk30", "Print to File"); }

struct RefImpression {
  Etat* e;
  IdFenetre id;
  bool echouee = false;  // already said by the failure
};

void sur_impression_echouee(WebKitPrintOperation*, GError* erreur, gpointer p) {
  auto* r = static_cast<RefImpression*>(p);
  r->echouee = true;
  auto* f = r->e->trouver(r->id);
  message_erreur(f ? GTK_WINDOW(f->fenetre) : nullptr, "Sorvane — impression impossible",
                 std::string("L'impression n'a pas pu se faire : ") + (erreur && erreur->message ? erreur->message : "erreur inconnue") +
                     ".");
}

// Printed to a file: the window says where, or that the file was not written. WebKit ends the
// operation ("finished", after "failed" when it failed) once GTK's print job is complete, the
// file written and closed: it is judged then, once.
void sur_impression_finie(WebKitPrintOperation* op, gpointer p) {
  auto* r = static_cast<RefImpression*>(p);
  if (r->echouee) return;
  GtkPrintSettings* reglages = webkit_print_operation_get_print_settings(op);
  const char* imprimante = reglages ? gtk_print_settings_get_printer(reglages) : nullptr;
  const char* uri = reglages ? gtk_print_settings_get(reglages, GTK_PRINT_SETTINGS_OUTPUT_URI) : nullptr;
  if (!imprimante || imprimante_fichier() != imprimante || !uri) return;
  gchar* nom = g_filename_from_uri(uri, nullptr, nullptr);
  if (!nom) return;
  const std::string chemin = nom;
  g_free(nom);
  std::error_code ec;
  if (fs::is_regular_file(chemin, ec) && fs::file_size(chemin, ec) > 0 && !ec) {
    annoncer_fichier_ecrit(r->e->b, r->id, "Imprimé", chemin);
    return;
  }
  auto obstacle = obstacle_ecriture_dossier(fs::path(chemin).parent_path().string());
  auto* f = r->e->trouver(r->id);
  message_erreur(f ? GTK_WINDOW(f->fenetre) : nullptr, "Sorvane — impression impossible",
                 "Le fichier « " + chemin_pour_l_utilisateur(chemin) + " » n'a pas été écrit" +
                     (obstacle ? " : " + *obstacle : std::string(".")));
}

// Before the print dialog: a printing to a file goes by default to the folder of the last file
// saved (else the download folder), under the page's title.
gboolean sur_impression(WebKitWebView* vue, WebKitPrintOperation* op, gpointer p) {
  auto* r = static_cast<RefFen*>(p);
  GtkPrintSettings* reglages = webkit_print_operation_get_print_settings(op);
  reglages = reglages ? gtk_print_settings_copy(reglages) : gtk_print_settings_new();
  std::string titre = webkit_web_view_get_title(vue) ? webkit_web_view_get_title(vue) : "";
  for (char& c : titre)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) c = '_';
  if (titre.empty() || titre == "." || titre == "..") titre = "Sorvane";
  const std::string chemin = (fs::path(dossier_enregistrement(r->e->b)) / (titre + ".pdf")).string();
  if (gchar* uri = g_filename_to_uri(chemin.c_str(), nullptr, nullptr)) {
    gtk_print_settings_set(reglages, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
  }
  gtk_print_settings_set(reglages, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(op, reglages);
  g_object_unref(reglages);
  auto* ref = new RefImpression{r->e, r->id};
  g_signal_connect(op, "failed", G_CALLBACK(sur_impression_echouee), ref);
  g_signal_connect(op, "finished", G_CALLBACK(sur_impression_finie), ref);
  g_object_set_data_full(G_OBJECT(op), "sorvane", ref, [](gpointer p) { delete static_cast<RefImpression*>(p); });
  return FALSE;  // the print dialog follows, with these settings
}

}  // namespace

// ---------------------------------------------------------------- FenetresGtk

FenetresGtk::FenetresGtk(Bureau& b, const std::string& dossier_stockage, const std::string& dossier_cache, bool debug)
    : e_(std::make_unique<Etat>(b)) {
  fil_principal = std::this_thread::get_id();
  e_->soi = this;
  e_->debug = debug;
  fs::create_directories(dossier_stockage);
  fs::create_directories(dossier_cache);
  std::string donnees = (fs::path(dossier_stockage) / "donnees").string();
  const std::string& cache = dossier_cache;
  WebKitWebsiteDataManager* dm =
      webkit_website_data_manager_new("base-data-directory", donnees.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  e_->contexte = webkit_web_context_new_with_website_data_manager(dm);
  // The pages' own widgets (date fields, their format and messages) and Accept-Language follow
  // these languages, not the system's.
  const gchar* const langues[] = {"fr-FR", "fr", nullptr};
  webkit_web_context_set_preferred_languages(e_->contexte, langues);
  e_->cookies = webkit_website_data_manager_get_cookie_manager(dm);
  g_signal_connect(e_->contexte, "download-started", G_CALLBACK(sur_telechargement), e_.get());
  std::string fichier_cookies = (fs::path(dossier_stockage) / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(e_->cookies, fichier_cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(dm);
}

FenetresGtk::~FenetresGtk() = default;

IdFenetre FenetresGtk::creer(const OptionsFenetre& o) {
  return sur_principal([this, o]() -> IdFenetre {
    Etat& e = *e_;
    IdFenetre id = e.prochain++;
    Etat::Fen f;
    f.id = id;
    f.pont = o.pont;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto* ref = new RefFen{&e, id};
    if (o.pont) {
      std::vector<std::string> methodes;
      if (dynamic_cast<ApiConsultationExterne*>(o.pont.get())) methodes = {"ouvrir_fichier", "fermer_fenetre_courante"};
      else methodes = {"ouvrir_fichier", "ouvrir_consultation_externe", "enregistrer_fichier", "reessayer_demarrage", "quitter",
                       "ouvrir_lien_externe", "ouvrir_dossier_enregistre", "redemarrer_pour_mise_a_jour", "choisir_dossier"};
      std::string source = script_pont(methodes);
      WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, s);
      webkit_user_script_unref(s);
      webkit_user_content_manager_register_script_message_handler(ucm, "sorvane");
      g_signal_connect(ucm, "script-message-received::sorvane", G_CALLBACK(sur_message), ref);
    } else {
      const std::string source = script_annonce_seule();
      WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, s);
      webkit_user_script_unref(s);
    }
    f.vue = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", e.contexte, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* reglages = webkit_web_view_get_settings(f.vue);
    webkit_settings_set_enable_developer_extras(reglages, e.debug);
    webkit_settings_set_javascript_can_open_windows_automatically(reglages, FALSE);
    g_signal_connect(f.vue, "decide-policy", G_CALLBACK(sur_decision), ref);
    g_signal_connect(f.vue, "load-changed", G_CALLBACK(sur_chargement), ref);
    g_signal_connect(f.vue, "print", G_CALLBACK(sur_impression), ref);

    f.fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(f.fenetre), o.titre.c_str());
    // On a screen smaller than the size asked for (a 1024×600 netbook), the window opens
    // maximised in the work area instead of running past its bottom edge.
    int largeur = o.largeur, hauteur = o.hauteur;
    GdkDisplay* ecran = gdk_display_get_default();
    GdkMonitor* moniteur = ecran ? gdk_display_get_primary_monitor(ecran) : nullptr;
    if (!moniteur && ecran && gdk_display_get_n_monitors(ecran) > 0) moniteur = gdk_display_get_monitor(ecran, 0);
    if (moniteur) {
      GdkRectangle zone{};
      gdk_monitor_get_workarea(moniteur, &zone);
      if (zone.width > 0 && zone.height > 0 && (largeur > zone.width || hauteur > zone.height)) {
        largeur = std::max(std::min(largeur, zone.width), o.largeur_min);
        hauteur = std::max(std::min(hauteur, zone.height), o.hauteur_min);
        gtk_window_maximize(GTK_WINDOW(f.fenetre));
      }
    }
    gtk_window_set_default_size(GTK_WINDOW(f.fenetre), largeur, hauteur);
    if (o.largeur_min > 0 && o.hauteur_min > 0) {
      GdkGeometry g{};
      g.min_width = o.largeur_min;
      g.min_height = o.hauteur_min;
      gtk_window_set_geometry_hints(GTK_WINDOW(f.fenetre), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    GtkAccelGroup* acc = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(f.fenetre), acc);
    GtkWidget* boite = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(boite), barre_de_menus(&e, acc), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(boite), GTK_WIDGET(f.vue), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(f.fenetre), boite);
    g_object_unref(acc);
    g_signal_connect(f.fenetre, "delete-event", G_CALLBACK(sur_delete), ref);
    g_signal_connect_data(f.fenetre, "destroy", G_CALLBACK(sur_destroy), ref,
                          [](gpointer p, GClosure*) { delete static_cast<RefFen*>(p); }, GConnectFlags(0));
    if (!o.html.empty()) {
      f.interne = true;
      webkit_web_view_load_html(f.vue, o.html.c_str(), nullptr);
    } else {
      webkit_web_view_load_uri(f.vue, o.url.c_str());
    }
    e.fenetres[id] = f;
    e.ordre.push_back(id);
    gtk_widget_show_all(f.fenetre);
    return id;
  });
}

void FenetresGtk::detruire(IdFenetre id) {
  sur_principal([this, id] {
    if (auto* f = e_->trouver(id)) gtk_widget_destroy(f->fenetre);
  });
}

void FenetresGtk::charger_url(IdFenetre id, const std::string& url) {
  sur_principal([this, id, url] {
    if (auto* f = e_->trouver(id)) {
      f->interne = false;
      webkit_web_view_load_uri(f->vue, url.c_str());
    }
  });
}

void FenetresGtk::charger_html(IdFenetre id, const std::string& html) {
  sur_principal([this, id, html] {
    if (auto* f = e_->trouver(id)) {
      f->interne = true;
      webkit_web_view_load_html(f->vue, html.c_str(), nullptr);
    }
  });
}

void FenetresGtk::evaluer_js(IdFenetre id, const std::string& code) {
  sur_principal([this, id, code] {
    if (auto* f = e_->trouver(id))
      webkit_web_view_evaluate_javascript(f->vue, code.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void FenetresGtk::minimiser(IdFenetre id) {
  sur_principal([this, id] {
    if (auto* f = e_->trouver(id)) gtk_window_iconify(GTK_WINDOW(f->fenetre));
  });
}

void FenetresGtk::presenter(IdFenetre id) {
  sur_principal([this, id] {
    if (auto* f = e_->trouver(id)) gtk_window_present(GTK_WINDOW(f->fenetre));
  });
}

std::vector<IdFenetre> FenetresGtk::liste() {
  return sur_principal([this] { return e_->ordre; });
}

std::optional<IdFenetre> FenetresGtk::active() {
  return sur_principal([this]() -> std::optional<IdFenetre> {
    for (auto id : e_->ordre)
      if (auto* f = e_->trouver(id); f && gtk_window_is_active(GTK_WINDOW(f->fenetre))) return id;
    return std::nullopt;
  });
}

std::optional<std::vector<std::string>> FenetresGtk::dialogue_enregistrer(IdFenetre id, const std::string& nom,
                                                                          const std::string& dossier) {
  return sur_principal([this, id, nom, dossier]() -> std::optional<std::vector<std::string>> {
    auto* f = e_->trouver(id);
    auto chemin = choisir_fichier(f ? GTK_WINDOW(f->fenetre) : nullptr, nom, dossier);
    if (!chemin) return std::nullopt;
    return std::vector<std::string>{*chemin};
  });
}

std::optional<std::string> FenetresGtk::dialogue_dossier(IdFenetre id, const std::string& titre,
                                                         const std::string& depart) {
  return sur_principal([this, id, titre, depart]() -> std::optional<std::string> {
    auto* f = e_->trouver(id);
    return choisir_un_dossier(f ? GTK_WINDOW(f->fenetre) : nullptr, titre, depart);
  });
}

void FenetresGtk::avertir(IdFenetre id, const std::string& titre, const std::string& texte) {
  sur_principal([this, id, titre, texte] {
    auto* f = e_->trouver(id);
    message_erreur(f ? GTK_WINDOW(f->fenetre) : nullptr, titre, texte);
  });
}

std::vector<std::pair<std::string, std::string>> FenetresGtk::cookies_serveur_local() {
  struct Attente {
    std::promise<std::vector<std::pair<std::string, std::string>>> promesse;
  };
  auto attente = std::make_shared<Attente>();
  auto futur = attente->promesse.get_future();
  plus_tard([this, attente] {
    auto* porteur = new std::shared_ptr<Attente>(attente);
    webkit_cookie_manager_get_cookies(
        e_->cookies, url_locale().c_str(), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer p) {
          auto* porteur = static_cast<std::shared_ptr<Attente>*>(p);
          std::vector<std::pair<std::string, std::string>> r;
          GList* liste = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), res, nullptr);
          for (GList* l = liste; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            r.emplace_back(soup_cookie_get_name(c), soup_cookie_get_value(c));
          }
          g_list_free_full(liste, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*porteur)->promesse.set_value(std::move(r));
          delete porteur;
        },
        porteur);
  });
  if (futur.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    throw std::runtime_error("magasin de cookies illisible");
  return futur.get();
}

void FenetresGtk::sur_fermeture_utilisateur(IdFenetre id, std::function<void()> f) {
  sur_principal([this, id, f] {
    if (auto* fen = e_->trouver(id)) fen->sur_fermeture = f;
  });
}

void FenetresGtk::quitter_application() {
  plus_tard([this] {
    if (e_->quitte) return;
    e_->quitte = true;
    if (sur_quitter) {
      try {
        sur_quitter();
      } catch (...) {
      }
    }
    auto ordre = e_->ordre;
    for (auto id : ordre)
      if (auto* f = e_->trouver(id)) gtk_widget_destroy(f->fenetre);
  });
}

void FenetresGtk::boucle() {
  if (!e_->fenetres.empty()) gtk_main();
}

// ---------------------------------------------------------------- dialogs in their own process

int dialogue_natif(int argc, char** argv) {
  if (argc < 4 || !gtk_init_check(&argc, &argv)) return 2;
  std::string mode = argv[2];
  if (mode == "erreur" && argc >= 5) {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", argv[4]);
    gtk_window_set_title(GTK_WINDOW(d), argv[3]);
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return 0;
  }
  if (mode == "emplacement") {
    // The suggested folder, a folder chosen, or « Quitter » (the dialog closed too): « Annuler »
    // in the folder chooser comes back to this question, never to a folder nobody chose.
    std::string texte = std::string("Choisissez maintenant le dossier où Sorvane conservera vos données (cabinet, sociétés, "
                                    "documents).\n\nEmplacement conseillé : ") + argv[3];
    for (;;) {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", texte.c_str());
      gtk_window_set_title(GTK_WINDOW(d), "Sorvane — Emplacement des données");
      gtk_dialog_add_button(GTK_DIALOG(d), "_Quitter", 3);
      gtk_dialog_add_button(GTK_DIALOG(d), "_Choisir…", 2);
      gtk_dialog_add_button(GTK_DIALOG(d), "_Utiliser l'emplacement conseillé", 1);
      gtk_dialog_set_default_response(GTK_DIALOG(d), 1);
      int reponse = gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      if (reponse == 1) return 0;
      if (reponse != 2) return STATUT_PREMIER_LANCEMENT_QUITTE;
      GtkWidget* c = gtk_file_chooser_dialog_new("Dossier parent pour les données Sorvane", nullptr,
                                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Annuler", GTK_RESPONSE_CANCEL,
                                                 "_Choisir", GTK_RESPONSE_ACCEPT, nullptr);
      gchar* chemin = gtk_dialog_run(GTK_DIALOG(c)) == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(c)) : nullptr;
      gtk_widget_destroy(c);
      if (chemin) {
        std::cout << chemin << std::endl;
        g_free(chemin);
        return 0;
      }
    }
  }
  return 2;
}

}  // namespace sorvane::bureau
