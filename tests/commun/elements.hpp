// The first or the last element of a result a test reads (flashes, rows, requests a peer
// received). On an empty result the test fails at the caller's line and goes on with a
// value-initialised element, where indexing the result would crash the test binary and lose
// every later test of it.
#pragma once

#include <iterator>
#include <source_location>
#include <type_traits>

#include <gtest/gtest.h>

namespace sorvane::test {

template <class Liste>
using ElementDe = std::decay_t<decltype(*std::begin(std::declval<const Liste&>()))>;

template <class Liste>
ElementDe<Liste> element_aux_bords(const Liste& l, bool dernier, const std::source_location& ou) {
  if (std::empty(l)) {
    ADD_FAILURE_AT(ou.file_name(), static_cast<int>(ou.line()))
        << "résultat vide : aucun " << (dernier ? "dernier" : "premier") << " élément";
    return {};
  }
  return dernier ? *std::prev(std::end(l)) : *std::begin(l);
}

template <class Liste>
ElementDe<Liste> premier_de(const Liste& l, std::source_location ou = std::source_location::current()) {
  return element_aux_bords(l, false, ou);
}

template <class Liste>
ElementDe<Liste> dernier_de(const Liste& l, std::source_location ou = std::source_location::current()) {
  return element_aux_bords(l, true, ou);
}

}  // namespace sorvane::test
