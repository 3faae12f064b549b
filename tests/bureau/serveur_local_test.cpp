// The desktop program's local server as the program starts it: its answers carry the proof the
// windows check, and it serves the account running the program alone, so that another account
// of the computer, which knows the port, reads a French refusal and never a page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "app/web/application.hpp"
#include "desktop/demarrage.hpp"
#include "desktop/pont.hpp"
#include "tests/commun/autre_compte.hpp"

using namespace sorvane;

TEST(ServeurLocal, NeSertQueLeCompteDuProgramme) {
  ASSERT_EQ(test::preparer_compte_etranger(), "");
  web::Application app;
  app.route("/page", "page", [](web::Contexte&) { return web::Reponse::texte("page"); });
  web::Serveur serveur(app, "127.0.0.1", 0, bureau::reglages_serveur_local(false, "preuve-du-test"));
  serveur.demarrer();

  // The user's window and browser: served, with the proof, on one kept-alive connection.
  Poco::Net::HTTPClientSession session("127.0.0.1", serveur.port());
  for (int i = 0; i < 2; ++i) {
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, "/page", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(req);
    Poco::Net::HTTPResponse rep;
    std::string corps;
    Poco::StreamCopier::copyToString(session.receiveResponse(rep), corps);
    EXPECT_EQ(rep.getStatus(), 200);
    EXPECT_EQ(corps, "page");
    EXPECT_EQ(rep.get(bureau::ENTETE_PREUVE, ""), "preuve-du-test");
  }

  auto etranger = test::get_d_un_autre_compte("http://127.0.0.1:" + std::to_string(serveur.port()) + "/page");
  ASSERT_EQ(etranger.probleme, "");
  EXPECT_EQ(etranger.statut, 403);
  EXPECT_NE(etranger.corps.find("Accès refusé"), std::string::npos) << etranger.corps;
  EXPECT_EQ(etranger.corps.find("page"), std::string::npos) << etranger.corps;

  // Started as the on-line service, the program keeps no such rule: its proxy is another account.
  EXPECT_EQ(bureau::reglages_serveur_local(true, "p").compte_seul, std::nullopt);
  EXPECT_EQ(bureau::reglages_serveur_local(false, "p").compte_seul, ::geteuid());
}
