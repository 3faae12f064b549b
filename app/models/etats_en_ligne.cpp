/*
 * Describes two tables, each built once on the first table() call and handed out by the same
 * reference afterwards, both scoped to a cabinet through cabinet_id.
 */
#include "app/models/etats_en_ligne.hpp"

namespace sorvane {

const db::Table<NotificationEtat>& NotificationEtat::table() {
  using N = NotificationEtat;
  // The unique key allows one state per user and notice.
  static const db::Table<N> t{"notifications_etat", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &N::id),
      db::colonne("cabinet_id", &N::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("utilisateur_id", &N::utilisateur_id).non_nul().reference("utilisateurs").en_cascade(),
      db::colonne("notification_id", &N::notification_id).non_nul(),
      db::colonne("lue", &N::lue).non_nul(),
      db::colonne("flash_fermee", &N::flash_fermee).non_nul(),
  }, {}, {{"uq_notifications_etat", {"utilisateur_id", "notification_id"}}}};
  return t;
}

const db::Table<RetourLocal>& RetourLocal::table() {
  using R = RetourLocal;
  // The unique cabinet_id allows one proof per cabinet; 64 characters hold a SHA-256 in hex (32
  // bytes, two digits each).
  static const db::Table<R> t{"retours_local", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &R::id),
      db::colonne("cabinet_id", &R::cabinet_id).non_nul().reference("cabinets").unique(),
      db::colonne("preuve", &R::preuve).texte(64).non_nul(),
  }};
  return t;
}

}  // namespace sorvane
