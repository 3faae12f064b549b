// What a test needs from outside (a program, a Python module, the PostgreSQL server of the
// tests): under CI, where script/bootstrap installs all of them, a missing one fails the test
// and names it; elsewhere the test says which check it did not make.
#pragma once

#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace sorvane::test {

// Whether the suite runs under CI (CI set), where every tool a test needs is installed by
// script/bootstrap.
inline bool sous_ci() {
  const char* v = std::getenv("CI");
  return v && *v;
}

// Whether a tool a check needs is there. When it is not, the check cannot be made: under CI that
// is a failure of the test naming the tool; elsewhere the test's output says which check was not
// made. `nom` names the tool as the user knows it, and its package.
inline bool outil_disponible(bool present, const std::string& nom) {
  if (present) return true;
  if (sous_ci())
    ADD_FAILURE() << "outil absent : " << nom << " (script/bootstrap l'installe) : vérification impossible";
  else
    std::cout << "outil absent : " << nom << " : vérification non faite\n";
  return false;
}

// The PostgreSQL server of the tests (SORVANE_TEST_PG_URL), reported the same way.
inline bool pg_de_test_disponible() {
  const char* v = std::getenv("SORVANE_TEST_PG_URL");
  return outil_disponible(v && *v, "PostgreSQL de test (SORVANE_TEST_PG_URL, que script/test démarre)");
}

// Skips the test when a tool is absent, or fails it under CI (outil_disponible says which).
#define SORVANE_EXIGER(disponible) \
  if (!(disponible)) GTEST_SKIP() << "outil absent"

}  // namespace sorvane::test
