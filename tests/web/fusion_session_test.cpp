// The merge of a request's session writes with another request's, one line per case: what is
// stored now, what this request loaded, what it leaves, and what must be stored afterwards.
#include <gtest/gtest.h>

#include "app/web/fusion_session.hpp"

using nlohmann::json;
using sorvane::web::fusionner_session;

namespace {

json f(std::initializer_list<const char*> messages) {
  json l = json::array();
  for (const char* m : messages) l.push_back(json::array({"info", m}));
  return {{"_flashes", l}};
}

TEST(FusionSession, ChaqueRequeteGardeCeQueLAutreAEcrit) {
  struct Cas {
    const char* nom;
    json stockee, avant, apres, attendu;
  };
  const Cas cas[] = {
      {"deux messages ajoutés à la fois", f({"B"}), json::object(), f({"A"}), f({"B", "A"})},
      {"pris ici, un autre ajouté là", f({"X", "Y"}), f({"X"}), json::object(), f({"Y"})},
      {"pris là, un autre ajouté ici", json::object(), f({"X"}), f({"X", "Y"}), f({"Y"})},
      {"pris des deux côtés", json::object(), f({"X"}), json::object(), json::object()},
      {"le même message laissé deux fois", f({"A"}), json::object(), f({"A"}), f({"A"})},
      {"pris, puis laissé de nouveau", f({"X", "Y"}), f({"X"}), f({"X"}), f({"X", "Y"})},
      {"une clé changée de chaque côté", {{"societe_id", 1}, {"exercice_id", 3}}, {{"societe_id", 1}},
       {{"societe_id", 2}}, {{"societe_id", 2}, {"exercice_id", 3}}},
      {"une clé retirée ici", {{"code", "x"}, {"b", 1}}, {{"code", "x"}}, json::object(), {{"b", 1}}},
      {"une clé que cette requête n'a pas touchée", {{"a", 2}}, {{"a", 1}}, {{"a", 1}}, {{"a", 2}}},
      {"session effacée entre-temps", json::object(), {{"a", 1}, {"_user_id", "7"}}, {{"a", 1}, {"_user_id", "7"}, {"b", 2}},
       {{"b", 2}}},
  };
  for (const auto& c : cas) EXPECT_EQ(fusionner_session(c.stockee, c.avant, c.apres), c.attendu) << c.nom;
}

}  // namespace
