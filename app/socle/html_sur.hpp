// Sanitising of user-written rich text for display: an allow-list of elements and attributes,
// applied to the tree that an HTML5 parser (gumbo) builds from the text, and serialised again.
// What survives cannot run anything: no script or style element (dropped with their content),
// no event-handler attribute, no URL outside http, https and mailto (data: only in an image
// source), no style declaration that positions the element or loads an address, no comment;
// every link carries rel="noopener noreferrer". Elements outside the list are dropped while
// their text stays (escaped). A relative image address is kept only under "/static/" or
// "/uploads/" (without dot segments), so that a stored document cannot make the browser fire
// a request at an action of the application; an image over plain http is dropped for the same
// reason (the desktop application itself is served over http).
//
// The parser library is loaded on first use. Thread safety: pure function, any thread.
// Invalid UTF-8 is replaced by U+FFFD. Throws std::runtime_error only when the parser library
// cannot be loaded.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::securite {

std::string nettoyer_html(std::string_view html);

}  // namespace sorvane::securite
