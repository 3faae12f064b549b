// The page of a form sent again while its first send is still being saved: the same form, same
// key, goes again after a pause, until the server gives the first send's answer.
(function () {
  'use strict';
  var f = document.getElementById('sv-verification-formulaire');
  if (f) setTimeout(function () { f.submit(); }, 1000);
})();
